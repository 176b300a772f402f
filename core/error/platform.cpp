/*
 * Looks platform names up in the header's enum tables: to_name gives the JSON spelling,
 * to_type_name the declared one, and decoding reads the JSON spelling back.
 */
#include "core/error/platform.h"

namespace pv {

auto os_id(Os os) -> std::string_view { return json::to_name(os); }

auto host_arch_id(HostArch arch) -> std::string_view { return json::to_name(arch); }

auto deserialize_os(const json::Value& v) -> std::expected<Os, json::Error> { return json::decode<Os>(v); }

auto os_name(Os os) -> std::string_view { return json::to_type_name(os); }

auto host_arch_name(HostArch arch) -> std::string_view { return json::to_type_name(arch); }

}  // namespace pv
