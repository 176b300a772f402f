/*
 * Turns print findings into JSON and back. Reading takes two steps, because the type of the
 * parameters depends on the rule id beside them: the finding is first read with its parameters as
 * raw JSON, then the rule id picks the decoder from a table. Writing needs no table, since the
 * variant already knows its active type.
 */
#include "core/printcheck/report.h"
#include "core/util/try.h"

#include <array>
#include <utility>

namespace pv {
namespace {

// The finding as read before its parameters are known to belong to its rule.
struct FindingParts {
    PrintRuleId rule_id = PrintRuleId::FormatUnreadable;
    Severity severity = Severity::Info;
    // Stays undecoded until rule_id is known.
    json::Value params;
    std::optional<Rect> region;
    std::optional<PrintFix> fix;
};

using ParamsDecoder = std::expected<PrintParams, json::Error> (*)(const json::Value&, const json::DecodeOptions&);

template <std::size_t I>
auto decode_params(const json::Value& v, const json::DecodeOptions& o) -> std::expected<PrintParams, json::Error> {
    auto params = PV_TRY(json::decode<std::variant_alternative_t<I, PrintParams>>(v, o));
    return PrintParams(std::in_place_index<I>, std::move(params));
}

// Entry i decodes alternative i: entry 15 is decode_params<15>, which reads PrintAreaParams.
constexpr auto k_params_decoders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ParamsDecoder, sizeof...(I)>{&decode_params<I>...};
}(std::make_index_sequence<std::variant_size_v<PrintParams>>{});

}  // namespace

void serialize_print_report(json::Writer& writer, const PrintReport& report) { json::write(writer, report); }

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::FindingParts> = pv::json::fields(
    pv::json::field("ruleId", &pv::FindingParts::rule_id), pv::json::field("severity", &pv::FindingParts::severity),
    pv::json::field("params", &pv::FindingParts::params), pv::json::field("region", &pv::FindingParts::region),
    pv::json::field("fix", &pv::FindingParts::fix));

namespace pv::json {

auto Codec<PrintFinding>::decode(const Value& v, const DecodeOptions& o) -> std::expected<PrintFinding, Error> {
    auto parts = PV_TRY(json::decode<FindingParts>(v, o));
    // The id's value is the table index; a failed decode returns its error here.
    auto params = PV_TRY(k_params_decoders.at(std::size_t(parts.rule_id))(parts.params, o));
    // The rule id is not copied, as the index of params carries it.
    return PrintFinding{parts.severity, std::move(params), parts.region, parts.fix};
}

auto Codec<PrintFinding>::encode(const PrintFinding& f) -> Value {
    Value out = Value::object();
    out.push("ruleId", json::encode(f.rule_id()));
    out.push("severity", json::encode(f.severity));
    out.push("params", std::visit([](const auto& p) { return json::encode(p); }, f.params));
    out.push("region", json::encode(f.region));
    out.push("fix", json::encode(f.fix));
    return out;
}

// Must emit the same keys in the same order as encode above.
void Codec<PrintFinding>::write(Writer& w, const PrintFinding& f) {
    w.begin_object();
    w.key("ruleId");
    json::write(w, f.rule_id());
    w.key("severity");
    json::write(w, f.severity);
    w.key("params");
    std::visit([&](const auto& p) { json::write(w, p); }, f.params);
    w.key("region");
    json::write(w, f.region);
    w.key("fix");
    json::write(w, f.fix);
    w.end_object();
}

}  // namespace pv::json
