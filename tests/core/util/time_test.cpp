#include "core/util/time.h"

#include <gtest/gtest.h>

#include <limits>
#include <ctime>
#include <iomanip>
#include <regex>
#include <sstream>

namespace pv {
namespace {

using namespace std::chrono;

auto unix_seconds(const std::string& stamp) -> std::int64_t {
    std::tm fields{};
    std::istringstream in(stamp);
    in >> std::get_time(&fields, "%Y-%m-%dT%H:%M:%SZ");
    return static_cast<std::int64_t>(::timegm(&fields));
}

TEST(Rfc3339, WritesUtcWithoutFractionOrOffset) {
    struct Case {
        sys_time<microseconds> time;
        std::string_view expected;
    };
    const Case cases[] = {
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999999us, "2024-02-29T23:59:59Z"},
        {sys_days{year{0} / 1 / 1}, "0000-01-01T00:00:00Z"},
        {sys_days{year{9999} / 12 / 31} + 23h + 59min + 59s + 999999us, "9999-12-31T23:59:59Z"},
        {sys_days{year{10000} / 1 / 1}, "1970-01-01T00:00:00Z"},
        {sys_days{year{-1} / 12 / 31}, "1970-01-01T00:00:00Z"},
        // Before 1970 the fraction still goes towards the past.
        {sys_days{1970y / 1 / 1} - 500ms, "1969-12-31T23:59:59Z"},
        {sys_days{2001y / 9 / 9} + 1h + 46min + 40s, "2001-09-09T01:46:40Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.time), c.expected);
}

TEST(Rfc3339, ConvertsAnOffsetToUtc) {
    EXPECT_EQ(format_rfc3339_utc(local_days{2024y / 3 / 1} + 30min, hours{1}), "2024-02-29T23:30:00Z");
    EXPECT_EQ(format_rfc3339_utc(local_days{2023y / 12 / 31} + 20h, -hours{5}), "2024-01-01T01:00:00Z");
    // At the far end of the range the conversion overflows and gives the fallback.
    EXPECT_EQ(format_rfc3339_utc(local_seconds{seconds{std::numeric_limits<std::int64_t>::min()}}, hours{1}),
              "1970-01-01T00:00:00Z");
}

TEST(Rfc3339, FromMillisRoundsTowardsThePast) {
    struct Case {
        std::int64_t millis;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {999, "1970-01-01T00:00:00Z"},
        {1500, "1970-01-01T00:00:01Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1001, "1969-12-31T23:59:58Z"},
        {253402300799999, "9999-12-31T23:59:59Z"},
        {253402300800000, "1970-01-01T00:00:00Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219200001, "1970-01-01T00:00:00Z"},
        {std::numeric_limits<std::int64_t>::max(), "1970-01-01T00:00:00Z"},
        {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_from_millis(c.millis), c.expected) << c.millis;
}

TEST(Rfc3339, NowAndExpiryAreTenMinutesApart) {
    const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    // Retried when the clock crosses a second between the two readings.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string now = now_rfc3339();
        const std::string expiry = expiry_rfc3339();
        ASSERT_TRUE(std::regex_match(now, shape)) << now;
        ASSERT_TRUE(std::regex_match(expiry, shape)) << expiry;
        if (unix_seconds(expiry) - unix_seconds(now) == 600) return;
    }
    FAIL() << "expiry is not now plus 600 seconds";
}

}  // namespace
}  // namespace pv
