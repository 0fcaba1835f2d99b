// Calendar time in the eight-field record that snapshots, recordings and NVR playback share.
#pragma once

#include <cstdint>

namespace halvue::platform {

// Local wall-clock time. Field order and widths match the 16-byte record stored in JPEG
// comments and recordings, so it may be copied byte for byte (little-endian hosts).
// Plain value; no ownership, thread-safe to copy.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;      // 1..12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;        // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;

    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};
static_assert(sizeof(SystemTime) == 16);

// The current local time with milliseconds and day of week. Thread-safe.
SystemTime localNow();

// Seconds since 1970 (UTC) shown as local time, with day of week; `milliseconds` is copied in.
// Thread-safe. Times the C library cannot represent give a zeroed record.
SystemTime localFromSeconds(int64_t secondsSince1970, uint16_t milliseconds = 0);

// Seconds since 1970 (UTC) of a local time, daylight saving applied where the zone has it at
// that date. Out-of-range fields are carried over (minute 60 is the next hour). Day of week
// and milliseconds are ignored. Thread-safe.
int64_t localToSeconds(const SystemTime& local);

// Seconds since 1970 (UTC) of a local time read as standard time, daylight saving taken as
// not in effect even in summer: the value recorders expect for a playback start time.
// Same rules as localToSeconds otherwise. Thread-safe.
int64_t localToSecondsNoDst(const SystemTime& local);

// True when the fields form a real calendar date and time (day of week is not checked).
bool isValid(const SystemTime& time);

}  // namespace halvue::platform
