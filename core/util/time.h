#pragma once
// Time stamps as every record writes them: "YYYY-MM-DDTHH:MM:SSZ", always UTC,
// never a fraction, never an offset. A time that cannot be written in that form
// (a year outside 0..9999) is written as the Unix epoch instead.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pv {

inline constexpr std::string_view k_epoch_rfc3339 = "1970-01-01T00:00:00Z";

auto format_rfc3339_utc(std::chrono::sys_seconds time) -> std::string;

// Any finer UTC time: the fraction is dropped (towards the past, never rounded up).
template <class Duration>
auto format_rfc3339_utc(std::chrono::sys_time<Duration> time) -> std::string {
    return format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(time));
}

// A local date-time at `utc_offset` east of UTC (+01:00 is one hour).
auto format_rfc3339_utc(std::chrono::local_seconds local, std::chrono::seconds utc_offset) -> std::string;

template <class Duration>
auto format_rfc3339_utc(std::chrono::local_time<Duration> local, std::chrono::seconds utc_offset) -> std::string {
    return format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(local), utc_offset);
}

auto now_rfc3339() -> std::string;

// "YYYY-MM-DDTHH:MM:SS" ('t' or a space also separate), an optional fraction
// (dropped), then "Z" or "+hh:mm"/"-hh:mm": the instant it names, whatever the offset.
auto parse_rfc3339(std::string_view text) -> std::optional<std::chrono::sys_seconds>;

// Now plus 600 seconds: when a previewed plan expires.
auto expiry_rfc3339() -> std::string;

// Unix time in milliseconds; the milliseconds never appear.
auto format_rfc3339_from_millis(std::int64_t millis) -> std::string;

// An RFC 3339 date-time ("2024-05-01T10:00:00.5+02:00"; "T" or "t", "Z" or
// "z" or an offset, any number of fraction digits) as milliseconds since the
// Unix epoch, the nanosecond instant divided toward zero; nullopt for any
// other text.
auto parse_rfc3339_millis(std::string_view text) -> std::optional<std::int64_t>;

// For a modification time that could not be read: the error is dropped and the
// current time stands in for it.
auto now_ignoring_error(std::error_code error) -> std::chrono::system_clock::time_point;

}  // namespace pv
