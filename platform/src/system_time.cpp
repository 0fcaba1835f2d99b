/*
 * Converts between seconds since 1970 and broken-down local time, and checks calendar fields.
 * Reading the clock goes through the same conversion as any stored second count, so both share its
 * range check. The two reverse conversions differ only in the daylight-saving flag they hand to
 * mktime, and both drop the milliseconds.
 */
#include "halvue/platform/system_time.h"

#include <ctime>

namespace halvue::platform {

namespace {

SystemTime fromTm(const std::tm& tm, uint16_t milliseconds) {
    SystemTime t;
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    t.second = static_cast<uint16_t>(tm.tm_sec);
    t.milliseconds = milliseconds;
    return t;
}

// Weekday and milliseconds are not passed on. mktime normalizes out-of-range fields instead of
// refusing them, so April 31 becomes May 1; a time it cannot represent gives -1.
int64_t toSeconds(const SystemTime& local, int isDst) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(local.year) - 1900;
    tm.tm_mon = static_cast<int>(local.month) - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = isDst;
    return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace

SystemTime localNow() {
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return localFromSeconds(ts.tv_sec, static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

SystemTime localFromSeconds(int64_t secondsSince1970, uint16_t milliseconds) {
    const auto t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    // The year must fit the 16-bit field; otherwise a default-constructed value is returned.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 0xFFFF) {
        return SystemTime{};
    }
    return fromTm(tm, milliseconds);
}

int64_t localToSeconds(const SystemTime& local) {
    // A negative flag lets mktime decide whether daylight saving applies on that date.
    return toSeconds(local, -1);
}

// mktime with tm_isdst = 0 applies the standard offset even on a summer date.
int64_t localToSecondsNoDst(const SystemTime& local) {
    return toSeconds(local, 0);
}

bool isValid(const SystemTime& time) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes kDays below.
    if (time.year < 1601 || time.month < 1 || time.month > 12 || time.day < 1)
        return false;
    // 2000 is a leap year, 1900 is not.
    const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
    const int days = kDays[time.month - 1] + (time.month == 2 && leap ? 1 : 0);
    return time.day <= days && time.hour < 24 && time.minute < 60 && time.second < 60 &&
           time.milliseconds < 1000 && time.dayOfWeek < 7;
}

}  // namespace halvue::platform
