#include "core/error/app_error.h"

#include "core/detect/setup_reason_json.h"
#include "core/error/detail/app_error_desc.h"
#include "core/error/stored.h"
#include "core/state/os_json.h"

namespace pv {
namespace {

using detail::KindDesc;
using detail::ValueSet;

void write_value(json::Writer& w, const std::string& s) { w.value(s); }
void write_value(json::Writer& w, const std::optional<std::string>& s) {
    if (s) w.value(*s);
    else w.null();
}
void write_value(json::Writer& w, uint64_t v) { w.value(v); }
void write_value(json::Writer& w, uint32_t v) { w.value(v); }
void write_value(json::Writer& w, uint16_t v) { w.value(v); }
void write_value(json::Writer& w, bool v) { w.value(v); }
template <detail::IsValueSet E>
void write_value(json::Writer& w, E v) {
    w.value(ValueSet<E>::id(v));
}

template <class V>
void write_member(json::Writer& w, std::string_view name, const V& v) {
    w.key(name);
    write_value(w, v);
}
// The platform and setup-reason members go through the writers of their own
// modules, which other records share.
void write_member(json::Writer& w, std::string_view, Os os) {
    if (w.style() == json::Style::Indented) json_field_os_pretty(w, os);
    else json_field_os(w, os);
}
void write_member(json::Writer& w, std::string_view, HostArch arch) { json_field_arch(w, arch); }
void write_member(json::Writer& w, std::string_view name, SetupUnsupportedReason reason) {
    if (w.style() == json::Style::Compact) {
        json_field_setup_unsupported_reason(w, reason);
    } else {
        w.key(name);
        write_value(w, reason);
    }
}
void write_member(json::Writer& w, std::string_view name, const std::vector<std::string>& list) {
    json_field_string_list(w, name, list);
}

void write_object(json::Writer& w, const AppError& e) {
    std::visit(
        [&](const auto& kind) {
            using Desc = KindDesc<std::remove_cvref_t<decltype(kind)>>;
            w.begin_object();
            w.key("kind");
            w.value(Desc::text);
            std::apply([&](const auto&... m) { (write_member(w, m.name, kind.*(m.field)), ...); }, Desc::members);
            w.end_object();
        },
        e.value);
}

auto to_value(const std::string& s) -> json::Value { return json::Value(s); }
auto to_value(const std::optional<std::string>& s) -> json::Value { return s ? json::Value(*s) : json::Value(); }
auto to_value(uint64_t v) -> json::Value { return json::Value(v); }
auto to_value(uint32_t v) -> json::Value { return json::Value(v); }
auto to_value(uint16_t v) -> json::Value { return json::Value(v); }
auto to_value(bool v) -> json::Value { return json::Value(v); }
auto to_value(const std::vector<std::string>& list) -> json::Value {
    auto array = json::Value::array();
    for (const auto& s : list) array.push(json::Value(s));
    return array;
}
template <detail::IsValueSet E>
auto to_value(E v) -> json::Value {
    return json::Value(ValueSet<E>::id(v));
}

}  // namespace

auto AppError::kind() const -> std::string_view {
    return std::visit([](const auto& k) { return KindDesc<std::remove_cvref_t<decltype(k)>>::text; }, value);
}

auto signature_subject_id(SignatureSubject v) -> std::string_view {
    switch (v) {
    case SignatureSubject::Catalog: return "catalog";
    case SignatureSubject::Artifact: return "artifact";
    case SignatureSubject::AppUpdate: return "appUpdate";
    }
    return "catalog";
}

auto io_op_id(IoOp op) -> std::string_view {
    switch (op) {
    case IoOp::Read: return "read";
    case IoOp::Write: return "write";
    case IoOp::Rename: return "rename";
    case IoOp::Remove: return "remove";
    case IoOp::CreateDir: return "createDir";
    case IoOp::Copy: return "copy";
    case IoOp::Metadata: return "metadata";
    case IoOp::Spawn: return "spawn";
    case IoOp::Mount: return "mount";
    }
    return "read";
}

void serialize_app_error(json::Writer& w, const AppError& e) { write_object(w, e); }

// The indented layout follows from the writer: it stands after a member name at
// depth k, so members land at k+1 and the closing brace at k.
void serialize_app_error_pretty(json::Writer& w, const AppError& e) { write_object(w, e); }

auto app_error_to_ordered_value(const AppError& e) -> json::Value {
    return std::visit(
        [](const auto& kind) {
            using Desc = KindDesc<std::remove_cvref_t<decltype(kind)>>;
            auto object = json::Value::object();
            object.push("kind", json::Value(Desc::text));
            std::apply([&](const auto&... m) { (object.push(std::string(m.name), to_value(kind.*(m.field))), ...); },
                       Desc::members);
            return object;
        },
        e.value);
}

auto app_error_to_value(const AppError& e) -> json::Value { return json::sorted(app_error_to_ordered_value(e)); }

// Writing into memory cannot fail, so the "AppError" stand-in for a failed
// write never arises here.
void fmt_app_error_json(std::string& out, const AppError& e) {
    json::Writer w(out, json::Style::Compact);
    serialize_app_error(w, e);
}

auto app_error_compact_text(const AppError& e) -> std::string {
    std::string out;
    fmt_app_error_json(out, e);
    return out;
}

auto app_error_pretty_text(const AppError& e) -> std::string {
    json::Writer w(json::Style::Indented);
    serialize_app_error_pretty(w, e);
    return w.take();
}

void json_field_opt_app_error(json::Writer& w, std::string_view name, const std::optional<AppError>& e) {
    w.key(name);
    if (e) serialize_app_error(w, *e);
    else w.null();
}

void json_field_opt_app_error_pretty(json::Writer& w, std::string_view name, const std::optional<AppError>& e) {
    w.key(name);
    if (e) serialize_app_error_pretty(w, *e);
    else w.null();
}

void json_field_os(json::Writer& w, Os os) {
    w.key("os");
    w.value(os_id(os));
}

void json_field_arch(json::Writer& w, HostArch arch) {
    w.key("arch");
    w.value(host_arch_id(arch));
}

void json_field_string_list(json::Writer& w, std::string_view name, const std::vector<std::string>& list) {
    w.key(name);
    w.begin_array();
    for (const auto& s : list) w.value(s);
    w.end_array();
}

}  // namespace pv

auto pv::json::Codec<pv::AppError>::decode(const pv::json::Value& v, const pv::json::DecodeOptions& options)
    -> std::expected<pv::AppError, pv::json::Error> {
    auto read = pv::app_error_from_json(v, options);
    if (!read) return std::unexpected(std::move(read).error());
    if (!*read) return std::unexpected(pv::json::invalid_type(v, "AppError", options));
    return std::move(**read);
}

auto pv::json::Codec<pv::AppError>::encode(const pv::AppError& e) -> pv::json::Value {
    return pv::app_error_to_ordered_value(e);
}

void pv::json::Codec<pv::AppError>::write(pv::json::Writer& w, const pv::AppError& e) {
    pv::serialize_app_error(w, e);
}
