// Playback sessions of the simulated recorders: where each one is in the recording and how
// fast it moves, changed by the recorder's commands while its stream connection reads it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace halvue::camsim {

// One playback position. All members are guarded by `mutex`.
struct PlaybackControl {
    std::mutex mutex;
    std::condition_variable changed;
    double position = 0;  // seconds since 1970 of the next frame
    int direction = 1;    // 1 forward, -1 backward
    int speed = 1;
    bool paused = false;
    bool playing = false;  // false until the recorder is told to play
    bool streaming = false;
    int streamGeneration = 0;  // a new stream on the same session retires the old one
    std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();
};

// Sessions by identifier. Thread-safe.
class PlaybackRegistry {
public:
    // A new NVR-E stream identifier with its (not yet playing) session.
    std::string registerStream();
    // The session for `id`, or null when it was never registered.
    std::shared_ptr<PlaybackControl> find(const std::string& id);
    // The session for `id`, created on first use (NVR-A sessions are named by the client).
    std::shared_ptr<PlaybackControl> findOrCreate(const std::string& id);

private:
    void prune();  // caller holds mutex_

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<PlaybackControl>> sessions_;
    unsigned next_ = 0;
};

}  // namespace halvue::camsim
