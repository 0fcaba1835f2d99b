// The read pacing: a pause only after a read that waited, never while data is waiting.
#include <gtest/gtest.h>

#include "media.h"

namespace halvue::stream {
namespace {

using std::chrono::milliseconds;

// Each row gives how long the last read blocked and how long ago it began, against a 20 ms period.
TEST(ReadPacing, PausesOnlyWhenTheLastReadHadToWait) {
    struct Case {
        const char* what;
        int lastReadTookMs;
        int sinceReadBeganMs;
        int expectedPauseMs;
    };
    // In the third row 6 of the 20 ms are gone, so 14 remain; in the last, all 20 are used up.
    const Case cases[] = {
        {"first read", 0, 0, 0},
        {"data was waiting: drain the backlog", 0, 1, 0},
        {"waited a little: fill up the period", 5, 6, 14},
        {"waited the whole period already", 25, 30, 0},
        {"waited, then decoding took the rest", 5, 20, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PauseBeforeRead(milliseconds(20), milliseconds(c.lastReadTookMs),
                                  milliseconds(c.sinceReadBeganMs)),
                  milliseconds(c.expectedPauseMs))
            << c.what;
    }
}

TEST(ReadPacing, PauseEndsEarlyOnStop) {
    // The stop condition holds from the start, so a minute-long pause must return false without
    // sleeping it out.
    EXPECT_FALSE(PauseFor(milliseconds(60000), [] { return true; }));
    EXPECT_TRUE(PauseFor(milliseconds(0), [] { return false; }));
}

}  // namespace
}  // namespace halvue::stream
