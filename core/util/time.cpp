#include "core/util/time.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace pv {
namespace {

constexpr auto unix_seconds(std::chrono::year_month_day date) -> std::int64_t {
    return std::chrono::sys_seconds{std::chrono::sys_days{date}}.time_since_epoch().count();
}

using std::chrono::year;
// The years a time stamp can be written in: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr std::int64_t k_first_writable = unix_seconds(year{0} / 1 / 1);
constexpr std::int64_t k_last_writable = unix_seconds(year{10000} / 1 / 1) - 1;
// Millisecond times are taken from -9999-01-01 on; earlier ones count as unknown.
constexpr std::int64_t k_first_calendar = unix_seconds(year{-9999} / 1 / 1);
static_assert(k_first_writable == -62167219200 && k_last_writable == 253402300799);

auto rfc3339_digits(std::string_view s, std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

}  // namespace

auto format_rfc3339_utc(std::chrono::sys_seconds time) -> std::string {
    using namespace std::chrono;
    const std::int64_t seconds = time.time_since_epoch().count();
    if (seconds < k_first_writable || seconds > k_last_writable) return std::string(k_epoch_rfc3339);
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

auto format_rfc3339_utc(std::chrono::local_seconds local, std::chrono::seconds utc_offset) -> std::string {
    std::int64_t utc = 0;
    if (__builtin_sub_overflow(local.time_since_epoch().count(), utc_offset.count(), &utc)) {
        return std::string(k_epoch_rfc3339);
    }
    return format_rfc3339_utc(std::chrono::sys_seconds{std::chrono::seconds{utc}});
}

auto now_rfc3339() -> std::string { return format_rfc3339_utc(std::chrono::system_clock::now()); }

auto expiry_rfc3339() -> std::string {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::int64_t later = 0;
    if (__builtin_add_overflow(now.time_since_epoch().count(), std::int64_t{600}, &later)) {
        return std::string(k_epoch_rfc3339);
    }
    return format_rfc3339_utc(std::chrono::sys_seconds{std::chrono::seconds{later}});
}

auto format_rfc3339_from_millis(std::int64_t millis) -> std::string {
    // Floor division: -1 ms is still in the second before the epoch.
    std::int64_t seconds = millis / 1000;
    if (millis % 1000 < 0) --seconds;
    if (seconds < k_first_calendar || seconds > k_last_writable) seconds = 0;
    return format_rfc3339_utc(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
}

auto now_ignoring_error(std::error_code) -> std::chrono::system_clock::time_point {
    return std::chrono::system_clock::now();
}

auto parse_rfc3339(std::string_view s) -> std::optional<std::chrono::sys_seconds> {
    using namespace std::chrono;
    auto year = rfc3339_digits(s, 0, 4), month = rfc3339_digits(s, 5, 2), day = rfc3339_digits(s, 8, 2);
    auto hour = rfc3339_digits(s, 11, 2), minute = rfc3339_digits(s, 14, 2), second = rfc3339_digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s.size() < 20) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                        std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    std::size_t i = 19;
    if (s[i] == '.') {
        std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
    }
    seconds offset{0};
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto off_hour = rfc3339_digits(s, i + 1, 2), off_minute = rfc3339_digits(s, i + 4, 2);
        if (!off_hour || !off_minute || s.size() < i + 6 || s[i + 3] != ':' || *off_hour > 23 || *off_minute > 59)
            return std::nullopt;
        offset = hours{*off_hour} + minutes{*off_minute};
        if (s[i] == '-') offset = -offset;
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
}

}  // namespace pv
