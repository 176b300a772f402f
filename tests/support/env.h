#pragma once
// Environment variables changed for one test and put back afterwards.

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace pv::test {

// Every variable it sets or clears gets back the value it had before the first
// change, when the override goes away; nullopt stands for "not set".
class EnvOverride {
public:
    using Vars = std::map<std::string, std::optional<std::string>>;

    EnvOverride() = default;
    explicit EnvOverride(const Vars& vars) {
        for (const auto& [name, value] : vars) set(name, value);
    }
    EnvOverride(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride() {
        for (const auto& [name, value] : saved_) apply(name, value);
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        apply(name, value);
    }
    // A null pointer clears the variable.
    void set(const std::string& name, const char* value) {
        set(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    Vars saved_;
};

}  // namespace pv::test
