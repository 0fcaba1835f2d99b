// Video files (anything libavformat reads: our AVI recordings, MP4, MKV) decoded into panel
// frames by the decoder and frame conversion the live sessions use, one picture at a time.
//
// Threading: one thread uses an object at a time; the decoder may run threads of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "halvue/panel_core.h"

namespace halvue {

// Largest picture accepted: the renderer's side limit and an area that keeps a frame's planes
// within a few hundred megabytes.
inline constexpr int kMaxVideoSide = 16384;
inline constexpr int64_t kMaxVideoPixels = 64LL * 1024 * 1024;

// What the file says about its video stream. Plain value.
struct VideoFileInfo {
    int width = 0;
    int height = 0;
    int64_t frames = 0;    // counted by the container; 0 when it does not say
    double frameRate = 0;  // frames a second; 0 when unknown
    double seconds = 0;    // duration; 0 when unknown
    std::string codec;     // decoder name
    int audioStreams = 0;  // audio tracks beside the video, which are not decoded
    // Seconds of one tick of the video stream's presentation times.
    double secondsPerTick = 0;
};

class VideoFileSource {
public:
    VideoFileSource();
    ~VideoFileSource();
    VideoFileSource(const VideoFileSource&) = delete;
    VideoFileSource& operator=(const VideoFileSource&) = delete;

    // Opens `path` and its first video stream. `threads` decoder threads: 0 lets the picture
    // size decide (frame and slice threads for 4 megapixels and more), 1 decodes on the
    // caller's thread. Empty on success, else one line saying what is wrong.
    std::string open(const std::string& path, int threads);
    const VideoFileInfo& info() const { return info_; }

    // Before the first next(): starts the reading at the keyframe at or before `pts` (stream
    // ticks). False when the file cannot seek there; the reading then starts at the beginning.
    bool seekBefore(int64_t pts);

    // Sees every video packet (bytes and presentation time in stream ticks) before it is
    // decoded; a Motion-JPEG packet is a whole picture with its comment segment.
    void setPacketObserver(std::function<void(std::span<const uint8_t>, int64_t pts)> observer);

    // Decodes until the next picture is stored in `panel` (storeFrame) or the file ends.
    // 1 stored (`pts` in stream ticks, `seconds` from the start), 0 end of the file, -1 error
    // (error() says what).
    int next(PanelCore& panel, int64_t& pts, double& seconds);
    const std::string& error() const { return error_; }

    // The reading ended on a read error instead of the end of the file, or the decoder
    // refused packets: the file is damaged or cut short.
    bool damaged() const;
    int64_t damagedPackets() const;

    // CPU seconds of the calling thread spent so far reading and decoding, and turning
    // pictures into panel frames (decoder threads of their own are not counted).
    double decodeSeconds() const { return decodeSeconds_; }
    double convertSeconds() const { return convertSeconds_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    VideoFileInfo info_;
    std::string error_;
    double decodeSeconds_ = 0;
    double convertSeconds_ = 0;
};

}  // namespace halvue
