/*
 * Checks the conversion between local calendar time and seconds since 1970, with and without
 * daylight saving, and the test for valid dates. Tests that depend on the zone use the
 * CentralEurope fixture, which sets TZ for the whole process and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "halvue/platform/system_time.h"

using namespace halvue::platform;

namespace {
// Central European time with its daylight-saving rule, without needing zone files.
class CentralEurope : public ::testing::Test {
protected:
    // The old value is copied before setenv() replaces it, and hadTz_ keeps an unset TZ apart from
    // an empty one.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz, hadTz_ = true;
        // One hour ahead of UTC in winter and two in summer, from the last Sunday in March at
        // 02:00 to the last Sunday in October at 03:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take up the changed TZ.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

SystemTime at(int y, int mo, int d, int h, int mi, int s) {
    SystemTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    return t;
}

// std::time() reads the coarse clock, which can trail CLOCK_REALTIME by a tick across a
// second boundary; compare against the clock localNow() itself reads.
std::time_t realtimeSeconds() {
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}
}  // namespace

TEST_F(CentralEurope, LocalToSecondsWithAndWithoutDaylightSaving) {
    struct Case {
        SystemTime local;
        int64_t seconds;       // with the zone's rules
        int64_t secondsNoDst;  // as standard time
    };
    // Noon on 1 July is 10:00 UTC by the zone's rules but 11:00 UTC as standard time, hence the
    // 3600 seconds between the columns. In the spring rows, 01:59:59 and 03:00:00 are one second
    // apart.
    const Case cases[] = {
        {at(2016, 1, 1, 0, 0, 0), 1451602800, 1451602800},
        {at(2016, 7, 1, 12, 0, 0), 1467367200, 1467370800},
        {at(2016, 3, 27, 1, 59, 59), 1459040399, 1459040399},  // last second of winter time
        {at(2016, 3, 27, 3, 0, 0), 1459040400, 1459044000},    // first of summer time
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localToSeconds(c.local), c.seconds) << c.local.month << "/" << c.local.hour;
        EXPECT_EQ(localToSecondsNoDst(c.local), c.secondsNoDst)
            << c.local.month << "/" << c.local.hour;
    }
}

TEST_F(CentralEurope, SecondsToLocalAcrossTheSpringChange) {
    const SystemTime before = localFromSeconds(1459040399, 250);
    // The third field is the day of the week, with 0 for Sunday.
    EXPECT_EQ(before, (SystemTime{2016, 3, 0, 27, 1, 59, 59, 250}));
    const SystemTime after = localFromSeconds(1459040400);
    EXPECT_EQ(after, (SystemTime{2016, 3, 0, 27, 3, 0, 0, 0}));
    EXPECT_EQ(localFromSeconds(1467367200).dayOfWeek, 5);  // a Friday
    EXPECT_EQ(localToSeconds(localFromSeconds(1467367200)), 1467367200);
}

TEST_F(CentralEurope, NowIsTheClockInLocalTime) {
    const std::time_t before = realtimeSeconds();
    const SystemTime now = localNow();
    const std::time_t after = realtimeSeconds();
    EXPECT_TRUE(isValid(now));
    const int64_t s = localToSeconds(now);
    // Reading the clock before and after brackets the result, so a second that passes meanwhile
    // does no harm.
    EXPECT_GE(s, before);
    EXPECT_LE(s, after);
}

TEST(SystemTime, Validity) {
    EXPECT_TRUE(isValid(at(2016, 2, 29, 23, 59, 59)));
    // 2015 is not a leap year, unlike 2016 above.
    EXPECT_FALSE(isValid(at(2015, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(isValid(at(2016, 13, 1, 0, 0, 0)));
    EXPECT_FALSE(isValid(at(2016, 4, 31, 0, 0, 0)));
    EXPECT_FALSE(isValid(at(2016, 1, 1, 24, 0, 0)));
    EXPECT_FALSE(isValid(SystemTime{}));
}
