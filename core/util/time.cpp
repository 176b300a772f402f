/*
 * Turns instants into fixed-width UTC stamps and reads RFC 3339 text back into instants. Unless
 * arithmetic overflows first, the writing functions end in the sys_seconds overload of
 * format_rfc3339_utc, so its range check and epoch fallback cover them too. Both parsers share
 * read_rfc3339_fields, which applies the offset but keeps the fraction apart, so one can drop it
 * and the other can turn it into milliseconds. Apart from constants there is no shared state; only
 * the functions that need the present moment read the system clock.
 */
#include "core/util/time.h"

#include <optional>
#include <string_view>

namespace pv {
namespace {

// Being constexpr, it lets the limits below come from calendar arithmetic at compile time, where
// the static_assert can check them.
constexpr auto unix_seconds(std::chrono::year_month_day date) -> std::int64_t {
    return std::chrono::sys_seconds{std::chrono::sys_days{date}}.time_since_epoch().count();
}

using std::chrono::year;
// The years a time stamp can be written in: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr std::int64_t k_first_writable = unix_seconds(year{0} / 1 / 1);
// One second before year 10000 begins, so both writable bounds are inclusive.
constexpr std::int64_t k_last_writable = unix_seconds(year{10000} / 1 / 1) - 1;
// Millisecond times are taken from -9999-01-01 on; earlier ones count as unknown.
constexpr std::int64_t k_first_calendar = unix_seconds(year{-9999} / 1 / 1);
static_assert(k_first_writable == -62167219200 && k_last_writable == 253402300799);

// Needs exactly `count` digits: a sign, a blank or text that ends too early gives nullopt, so
// success also proves that the text reaches `at + count`.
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
    // Floor, not truncation, keeps the time of day non-negative before the epoch: -1 s falls on
    // day -1 with clock 23:59:59, giving 1969-12-31T23:59:59Z.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    // Every part has its fixed width within the writable years; a scan writes
    // one stamp per file, so no formatting library is asked.
    std::string text = "0000-00-00T00:00:00Z";
    // Fills a field from its last digit backwards, so leading zeros appear by themselves: 7 with
    // width 2 writes '7', then '0'. A value wider than the field would lose its high digits; the
    // range check above rules that out for the year.
    const auto put = [&](std::size_t at, std::size_t width, unsigned value) {
        for (std::size_t i = at + width; i > at; value /= 10) text[--i] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, static_cast<unsigned>(static_cast<int>(date.year())));
    put(5, 2, static_cast<unsigned>(date.month()));
    put(8, 2, static_cast<unsigned>(date.day()));
    put(11, 2, static_cast<unsigned>(clock.hours().count()));
    put(14, 2, static_cast<unsigned>(clock.minutes().count()));
    put(17, 2, static_cast<unsigned>(clock.seconds().count()));
    return text;
}

auto format_rfc3339_utc(std::chrono::local_seconds local, std::chrono::seconds utc_offset) -> std::string {
    std::int64_t utc = 0;
    // The offset counts east of UTC and so is subtracted: 10:00 at +01:00 is 09:00Z. Extreme
    // inputs could overflow the signed subtraction, hence the checked form with the usual epoch
    // fallback.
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

namespace {

struct Rfc3339Fields {
    std::int64_t seconds = 0;  // since the epoch, the offset applied
    __int128 fraction_ns = 0;
};

// One reader for every RFC 3339 text the program takes in; `space_separator`
// also accepts a blank between date and time, as older records wrote it.
auto read_rfc3339_fields(std::string_view text, bool space_separator) -> std::optional<Rfc3339Fields> {
    const auto year = rfc3339_digits(text, 0, 4), month = rfc3339_digits(text, 5, 2), day = rfc3339_digits(text, 8, 2);
    const auto hour = rfc3339_digits(text, 11, 2), minute = rfc3339_digits(text, 14, 2),
               second = rfc3339_digits(text, 17, 2);
    // The digit checks come first in this chain: `second` succeeds only if the text has at least
    // 19 characters, which makes the fixed indexes after it valid.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && !(space_separator && text[10] == ' ')) || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() rejects days such as 2023-02-29. Second 60 is let through for leap seconds and
    // simply carries: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t at = 19;
    __int128 fraction_ns = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        // The first fraction digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine
        // digits the scale has reached 0, and further digits are consumed without effect.
        __int128 scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction_ns += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    std::int64_t offset_s = 0;
    const auto rest = text.substr(at);
    // Nothing to do here: the offset stays 0. Text without any zone ends in the last branch and is
    // refused.
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        const auto oh = rfc3339_digits(rest, 1, 2), om = rfc3339_digits(rest, 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset_s = (*oh * 3600 + *om * 60) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return Rfc3339Fields{days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s, fraction_ns};
}

}  // namespace

auto parse_rfc3339(std::string_view text) -> std::optional<std::chrono::sys_seconds> {
    auto fields = read_rfc3339_fields(text, true);
    if (!fields) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(fields->seconds));
}

auto parse_rfc3339_millis(std::string_view text) -> std::optional<std::int64_t> {
    auto fields = read_rfc3339_fields(text, false);
    if (!fields) return std::nullopt;
    // Nanoseconds for year 9999 are about 2.5e20, beyond 64 bits, so the product is formed in 128
    // bits; the millisecond result fits again. 1969-12-31T23:59:59.5Z has seconds -1 and fraction
    // 500,000,000, which makes -500 ms.
    const __int128 ns = static_cast<__int128>(fields->seconds) * 1'000'000'000 + fields->fraction_ns;
    return static_cast<std::int64_t>(ns / 1'000'000);  // integer division truncates toward zero
}

}  // namespace pv
