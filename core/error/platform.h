#pragma once
// The operating system and processor of a platform, as errors, the application
// information and the folder guards name them.

#include <expected>
#include <string_view>

#include "core/json/record.h"

namespace pv {

enum class Os { Windows, Macos, Linux };

// Only the architectures the application itself runs on; the catalog's package
// architectures are a different, larger set.
enum class HostArch { X86_64, Aarch64 };

// The lower-case platform spellings used in JSON and in messages
// ("windows", "macos", "linux"; "x86_64", "aarch64").
auto os_id(Os os) -> std::string_view;
auto host_arch_id(HostArch arch) -> std::string_view;

// The value names as declared ("Windows", "X86_64"), used by debug texts.
// Exact, case-sensitive read of one value: "unknown variant `x`, expected one
// of `windows`, `macos`, `linux`" for another string, an invalid-type error for
// anything else.
auto deserialize_os(const json::Value& v) -> std::expected<Os, json::Error>;

auto os_name(Os os) -> std::string_view;
auto host_arch_name(HostArch arch) -> std::string_view;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::Os> = pv::json::names(
    pv::json::name(pv::Os::Windows, "windows"), pv::json::name(pv::Os::Macos, "macos"),
    pv::json::name(pv::Os::Linux, "linux"));
template <>
inline constexpr auto pv::json::enum_names<pv::HostArch> = pv::json::names(
    pv::json::name(pv::HostArch::X86_64, "x86_64"), pv::json::name(pv::HostArch::Aarch64, "aarch64"));
