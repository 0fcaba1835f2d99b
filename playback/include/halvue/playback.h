// Playback of recorded video in a panel: a camera's Matroska segments (in time order, one
// following the other without a gap) or any video file, decoded into the panel's frame store
// exactly as live frames are, so every view mode, steering, snapshot and recording works on
// them. Several panels can follow one PlaybackClock and stay in step.
//
// Threading: every public member is thread-safe and returns at once; the GUI thread may call
// them. Decoding runs on one worker thread per ArchivePlayback, which reports through the
// PlaybackListener (on the worker; post to the GUI from there) and the panel core (frame,
// frame time, speed and notice for the overlay, invalidate). Dropping an ArchivePlayback asks
// its worker to end and never waits for it, only for a listener call in progress: none
// follows once the destructor returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace halvue {

class PanelCore;
class RecordedFileList;
struct Camera;
struct CameraExtra;

// Speeds a playback offers, slowest backward first. Negative: backward.
inline constexpr double kPlaybackSpeeds[] = {-8, -4, -2, -1, 0.5, 1, 2, 4, 8, 16};
// The offered speed nearest to `speed` (0 and NaN give 1).
double NearestPlaybackSpeed(double speed);
// The ">>" (+1) and "<<" (-1) buttons, as for a recorder: forward 2x, doubling to 16x and
// round to 2x again; backward 2x, doubling to 8x and round to 2x again. From any other speed
// the first press gives 2x in its direction.
double NextPlaybackSpeed(double speed, int step);

// What a playback shows: a camera's archive (its stream segments from the list) or a file.
struct PlaybackSource {
    // Camera slot 1..32; 0 for a file.
    int camera = 0;
    // The list whose segments of `camera` are played (kept alive by the playback).
    std::shared_ptr<const RecordedFileList> recordings;
    // A video file libavformat reads; used when camera is 0.
    std::filesystem::path file;
};

// The media position shared by the panels that play in step: a position that runs at a
// speed, or stands while paused. Seeks, speed changes, pause and single steps made on it
// reach every follower. Thread-safe; shared through std::shared_ptr.
class PlaybackClock {
public:
    PlaybackClock();
    PlaybackClock(const PlaybackClock&) = delete;
    PlaybackClock& operator=(const PlaybackClock&) = delete;

    // Wall time (microseconds since 1970 UTC) the followers should show now.
    int64_t position() const;
    double speed() const;
    bool paused() const;

    // Every follower seeks to `us`; the clock stands there until the followers have their
    // frame (they are each at most one frame off afterwards).
    void seek(int64_t us);
    // One of kPlaybackSpeeds (others are taken to the nearest); the position goes on from
    // where it is.
    void setSpeed(double speed);
    void setPaused(bool paused);
    // Paused: every follower shows its next (+1) or previous (-1) frame; the clock then
    // stands at the first follower's new frame time.
    void step(int direction);

    // A change number: bumped by every seek and step, so a follower sees each one once.
    struct Command {
        uint64_t seekNumber = 0;
        int64_t seekUs = 0;
        uint64_t stepNumber = 0;
        int stepDirection = 0;
        // Steps asked for so far, +1 on and -1 back each: steps asked faster than they are
        // shown are all made.
        int64_t stepSum = 0;
    };
    Command command() const;

    // Follower side: the frame at `us` is shown after seek `seekNumber`; the first follower
    // to report restarts the running position there. Worker threads.
    void reportSeekDone(uint64_t seekNumber, int64_t us);
    void reportStepDone(uint64_t stepNumber, int64_t us);

private:
    int64_t positionLocked() const;

    mutable std::mutex lock_;
    int64_t anchorUs_ = 0;  // position at anchorSteadyUs_
    int64_t anchorSteadyUs_ = 0;
    double speed_ = 1;
    bool paused_ = false;
    bool holding_ = false;  // a seek or step waits for its first frame
    Command command_;
};

// What a playback reports. Plain value.
struct PlaybackReport {
    enum class Kind {
        kOpened,    // the source is open; `us` is the first time that can be shown
        kPosition,  // a frame was shown; `us` its wall time (at most ~10 a second)
        kJumped,    // the time asked has no recording; moved on to `us`; `text` says so
        kEnded,     // the end (or, backward, the start) of the recordings was reached
        kFailed,    // could not open or read; `text` says why (also set as the panel notice)
    };
    Kind kind = Kind::kPosition;
    int panel = 0;
    int64_t us = 0;
    std::string text;
};
using PlaybackListener = std::function<void(const PlaybackReport&)>;

// The state of a playback as the controls show it. Plain value.
struct PlaybackStatus {
    bool open = false;
    bool paused = false;
    double speed = 1;
    int64_t positionUs = 0;  // wall time of the frame shown (0: none yet)
    int64_t firstUs = 0;     // span of the source (a camera: its recordings now)
    int64_t lastUs = 0;
    int mount = -1;  // HALVUE_MOUNT of the first recording opened; -1 when absent
};

// One panel's playback of recordings or a file.
class ArchivePlayback {
public:
    ArchivePlayback(std::shared_ptr<PanelCore> panel, PlaybackListener listener = {});
    ~ArchivePlayback();
    ArchivePlayback(const ArchivePlayback&) = delete;
    ArchivePlayback& operator=(const ArchivePlayback&) = delete;

    // Starts playing `source` from `startUs` (wall time; 0: its beginning) paused or not.
    // A camera's lens and circle come from the segment tags, else from the panel's camera
    // entry; the mount tag is in status() for the owner, whose view mode holds the mount.
    // Owner thread of the panel (it begins a panel session), as stop(). Replaces what played
    // before. The answer comes as kOpened or kFailed.
    void open(PlaybackSource source, int64_t startUs, bool paused = false);
    // Ends the playback; the panel keeps no picture of it.
    void stop();

    void play();
    void pause();
    // One of kPlaybackSpeeds (nearest taken).
    void setSpeed(double speed);
    // Paused only: shows the next (+1) or previous (-1) frame.
    void step(int direction);
    // Shows the frame at `us` (the keyframe before it is decoded from, unpainted frames up
    // to it): within the recordings, else the next recorded moment (kJumped).
    void seek(int64_t us);

    // Follows `clock` (null: its own): speed, pause, seeks and steps then come from it, and
    // the calls above act on the clock.
    void follow(std::shared_ptr<PlaybackClock> clock);
    std::shared_ptr<PlaybackClock> clock() const;

    PlaybackStatus status() const;
    // Wall time of the frame shown, 0 when none. Lock-free.
    int64_t position() const;
    bool isOpen() const;

    struct Shared;  // worker state

private:
    std::shared_ptr<Shared> shared_;
};

// The rendering facts a recording carries in its tags. Plain value.
struct RecordingTags {
    int camera = 0;
    std::string title;
    int lens = -1;   // -1: absent
    int mount = -1;  // -1: absent
    bool hasCircle = false;
    float cx = 0, cy = 0, r = 0;
    int circleWidth = 0, circleHeight = 0;
    int64_t startUs = 0;  // HALVUE_START, else creation_time; 0 when absent
    bool tagged = false;  // HALVUE_START present: pts 0 is the first frame's wall time
};
// Reads the format-level tags of a video file. False when it cannot be opened.
bool ReadRecordingTags(const std::filesystem::path& path, RecordingTags& tags);

}  // namespace halvue
