// The shared playback clock and the offered speeds.
#include <chrono>
#include <cmath>
#include <iterator>

#include "halvue/playback.h"

namespace halvue {

namespace {

// The steady clock does not follow changes to the system time, so a wall-clock correction cannot
// move playback. Its epoch is arbitrary, so only differences between two readings mean anything.
int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kSpeedCount = static_cast<int>(std::size(kPlaybackSpeeds));

// The strict comparison keeps the earlier table entry on a tie. NaN would give entry 0, because
// its comparisons are false, so the caller filters it first.
int SpeedIndex(double speed) {
    int best = 0;
    for (int i = 1; i < kSpeedCount; ++i)
        if (std::fabs(kPlaybackSpeeds[i] - speed) < std::fabs(kPlaybackSpeeds[best] - speed))
            best = i;
    return best;
}

}  // namespace

double NearestPlaybackSpeed(double speed) {
    // Only NaN differs from itself, so NaN and zero both become normal speed.
    if (!(speed == speed) || speed == 0)
        return 1;
    // Between -1 and 1/2 the direction decides, not the distance.
    if (speed < 0 && speed > -1)
        return -1;
    if (speed > 0 && speed < 0.5)
        return 0.5;
    return kPlaybackSpeeds[SpeedIndex(speed)];
}

// Forward steps double from 2 and fall back to 2 once 16 is reached; backward steps do the same
// between -2 and -8. A step against the current direction starts at 2 or -2.
double NextPlaybackSpeed(double speed, int step) {
    const double now = NearestPlaybackSpeed(speed);
    if (step > 0)
        return now >= 2 && now < 16 ? now * 2 : 2;
    if (step < 0)
        return now <= -2 && now > -8 ? now * 2 : -2;
    return now;
}

PlaybackClock::PlaybackClock() : anchorSteadyUs_(SteadyMicroseconds()) {}

// The caller must hold lock_. With the anchor at 10,000,000 and 500,000 us elapsed, speed 2 gives
// 11,000,000 and speed -2 gives 9,000,000.
int64_t PlaybackClock::positionLocked() const {
    if (paused_ || holding_)
        return anchorUs_;
    const double elapsed = static_cast<double>(SteadyMicroseconds() - anchorSteadyUs_);
    return anchorUs_ + static_cast<int64_t>(std::llround(elapsed * speed_));
}

int64_t PlaybackClock::position() const {
    std::lock_guard guard(lock_);
    return positionLocked();
}

double PlaybackClock::speed() const {
    std::lock_guard guard(lock_);
    return speed_;
}

bool PlaybackClock::paused() const {
    std::lock_guard guard(lock_);
    return paused_;
}

void PlaybackClock::seek(int64_t us) {
    std::lock_guard guard(lock_);
    anchorUs_ = us;
    anchorSteadyUs_ = SteadyMicroseconds();
    // Freezes the position at the target until reportSeekDone() brings this seek's number.
    holding_ = true;
    ++command_.seekNumber;
    command_.seekUs = us;
}

void PlaybackClock::setSpeed(double speed) {
    std::lock_guard guard(lock_);
    // Must come before speed_ changes, or the time already played would be rescaled: 3 s played at
    // 1 would jump to 6 s on switching to 2.
    anchorUs_ = positionLocked();
    anchorSteadyUs_ = SteadyMicroseconds();
    speed_ = NearestPlaybackSpeed(speed);
}

void PlaybackClock::setPaused(bool paused) {
    std::lock_guard guard(lock_);
    anchorUs_ = positionLocked();
    // On resuming, this fresh reading keeps the length of the pause out of the position.
    anchorSteadyUs_ = SteadyMicroseconds();
    paused_ = paused;
}

void PlaybackClock::step(int direction) {
    std::lock_guard guard(lock_);
    if (direction == 0)
        return;
    anchorUs_ = positionLocked();
    anchorSteadyUs_ = SteadyMicroseconds();
    paused_ = true;
    holding_ = true;
    ++command_.stepNumber;
    command_.stepDirection = direction > 0 ? 1 : -1;
    // The sum is the net movement: three steps forward and one back add 2 here but 4 to
    // stepNumber.
    command_.stepSum += command_.stepDirection;
}

PlaybackClock::Command PlaybackClock::command() const {
    std::lock_guard guard(lock_);
    return command_;
}

void PlaybackClock::reportSeekDone(uint64_t seekNumber, int64_t us) {
    std::lock_guard guard(lock_);
    // A report for a superseded seek is dropped, so it cannot pull the clock back to an older
    // target.
    if (seekNumber != command_.seekNumber || !holding_)
        return;
    anchorUs_ = us;
    anchorSteadyUs_ = SteadyMicroseconds();
    holding_ = false;
}

void PlaybackClock::reportStepDone(uint64_t stepNumber, int64_t us) {
    std::lock_guard guard(lock_);
    if (stepNumber != command_.stepNumber || !holding_)
        return;
    anchorUs_ = us;
    anchorSteadyUs_ = SteadyMicroseconds();
    // step() also set paused_, so the clock stays on the reported picture until playback is
    // resumed.
    holding_ = false;
}

}  // namespace halvue
