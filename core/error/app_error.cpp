/*
 * Turns an AppError into JSON text or a JSON value and back. Each form works on the wrapped
 * variant through the tables in the header, so tags and member order are settled there;
 * app_error_to_value alone sorts the members afterwards.
 */
#include "core/error/app_error.h"

#include "core/error/stored.h"
#include "core/util/try.h"

namespace pv {

auto AppError::kind() const -> std::string_view {
    return std::visit(
        [](const auto& k) {
            using K = std::remove_cvref_t<decltype(k)>;
            std::string_view text;
            // Goes through the union's alternatives until one has the held type, then takes its
            // tag and stops: an Io error gives "io". With no match the text would stay empty.
            std::apply([&](const auto&... alt) { (void)((std::is_same_v<typename std::remove_cvref_t<decltype(alt)>::type, K>
                                                            ? (text = alt.name, true)
                                                            : false) ||
                                                        ...); },
                       json::union_of<AppError::Value>.alts);
            return text;
        },
        value);
}

auto signature_subject_id(SignatureSubject v) -> std::string_view { return json::to_name(v); }

auto io_op_id(IoOp op) -> std::string_view { return json::to_name(op); }

// Indented, the layout follows from the writer: after a member name at depth k
// the members land at k+1 and the closing brace at k.
void serialize_app_error(json::Writer& w, const AppError& e) { json::write(w, e.value); }

// Encodes the variant and not the AppError itself, because the codec below sends an AppError back
// to this function and the calls would never end.
auto app_error_to_ordered_value(const AppError& e) -> json::Value { return json::encode(e.value); }

auto app_error_to_value(const AppError& e) -> json::Value { return json::sorted(app_error_to_ordered_value(e)); }

// Writing into memory cannot fail, so the "AppError" stand-in for a failed
// write never arises here.
void fmt_app_error_json(std::string& out, const AppError& e) {
    json::Writer w(out, json::Style::Compact);
    serialize_app_error(w, e);
}

auto app_error_compact_text(const AppError& e) -> std::string { return json::to_text(e.value); }

auto app_error_pretty_text(const AppError& e) -> std::string { return json::to_text(e.value, json::Style::Indented); }

void json_field_opt_app_error(json::Writer& w, std::string_view name, const std::optional<AppError>& e) {
    // The name is written in both cases, so an absent error appears as an explicit null and the
    // record keeps its shape.
    w.key(name);
    if (e) serialize_app_error(w, *e);
    else w.null();
}

void json_field_opt_app_error_pretty(json::Writer& w, std::string_view name, const std::optional<AppError>& e) {
    // Chooses no style of its own: given a compact writer, it writes compact text.
    json_field_opt_app_error(w, name, e);
}

}  // namespace pv

auto pv::json::Codec<pv::AppError>::decode(const pv::json::Value& v, const pv::json::DecodeOptions& options)
    -> std::expected<pv::AppError, pv::json::Error> {
    // A value that does not decode leaves the function here with the toolkit's error.
    auto read = PV_TRY(pv::json::decode<pv::AppError::Value>(v, options));
    return pv::AppError(std::move(read));
}

auto pv::json::Codec<pv::AppError>::encode(const pv::AppError& e) -> pv::json::Value {
    return pv::app_error_to_ordered_value(e);
}

void pv::json::Codec<pv::AppError>::write(pv::json::Writer& w, const pv::AppError& e) {
    pv::serialize_app_error(w, e);
}
