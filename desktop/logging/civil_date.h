#pragma once
// Days since 1970-01-01 to a civil (proleptic Gregorian) date. Plain arithmetic
// with no allocation and no lock, so that the crash signal handler can use it
// as well as the line formatter.

namespace pv::logging::detail {

struct CivilDate {
    long long year;
    unsigned month, day;
};

constexpr auto civil_from_days(long long z) -> CivilDate {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

}  // namespace pv::logging::detail
