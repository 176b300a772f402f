#pragma once
// Signal handlers that a C++ object of the layer connects to GObjects, owned by
// that object: every handler still connected is disconnected when the owner
// goes away, so no handler runs on the data of an object that is gone.

#include <glib-object.h>

#include <memory>
#include <vector>

namespace pv::shell::gtk {

template <class F>
auto to_callback(F* f) -> GCallback {
    return reinterpret_cast<GCallback>(f);
}

// The connections of one owner. An instance that went first (a destroyed
// window) is skipped: its handlers went with it.
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    auto operator=(const SignalConnections&) -> SignalConnections& = delete;
    ~SignalConnections() { disconnect_all(); }

    template <class F>
    void connect(gpointer instance, const char* signal, F* handler, gpointer data) {
        auto connection = std::make_unique<Connection>();
        g_weak_ref_init(&connection->instance, instance);
        connection->id = g_signal_connect(instance, signal, to_callback(handler), data);
        connections_.push_back(std::move(connection));
    }

    void disconnect_all() {
        for (auto& c : connections_) {
            if (auto* instance = g_weak_ref_get(&c->instance)) {
                if (g_signal_handler_is_connected(instance, c->id)) g_signal_handler_disconnect(instance, c->id);
                g_object_unref(instance);
            }
        }
        connections_.clear();
    }

private:
    struct Connection {
        GWeakRef instance;  // registered by address: it must not move, hence the pointer
        gulong id = 0;
        Connection() = default;
        Connection(const Connection&) = delete;
        auto operator=(const Connection&) -> Connection& = delete;
        ~Connection() { g_weak_ref_clear(&instance); }
    };
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace pv::shell::gtk
