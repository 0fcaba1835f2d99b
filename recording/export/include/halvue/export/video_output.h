// Writers of dewarped video for exports and dewarp-video: Motion-JPEG AVI files laid out like
// the recordings, and H.264 in MP4 or Matroska through libavcodec and libavformat.
//
// Each writer is used by one thread; pictures are 32-bit B, G, R, X, rows top-down, no padding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halvue/platform.h"
#include "halvue/recording.h"

namespace halvue {

// A recording-like AVI file: every picture a stamped JPEG with its capture time.
class AviVideoOutput {
public:
    // Creates (or replaces) `path` for width x height pictures (at most kMaxJpegSide a side).
    // Empty on success, else what went wrong.
    std::string open(const std::string& path, int width, int height);
    // Encodes, stamps and appends one picture.
    std::string write(const uint32_t* pixels, const platform::SystemTime& captured);
    // Writes the index and the final header with `periodUs` between frames, and closes. On a
    // full disk the frames are kept playable without the index (indexed() is then false).
    std::string finish(uint32_t periodUs);
    int64_t frames() const { return static_cast<int64_t>(index_.entries.size()); }
    bool indexed() const { return indexed_; }

private:
    RawFile file_;
    FrameIndex index_;
    int width_ = 0;
    int height_ = 0;
    bool indexed_ = false;
    std::vector<uint8_t> jpeg_;
};

// H.264 (libx264 where FFmpeg has it) in the container the file name asks for.
class H264VideoOutput {
public:
    H264VideoOutput();
    ~H264VideoOutput();
    H264VideoOutput(const H264VideoOutput&) = delete;
    H264VideoOutput& operator=(const H264VideoOutput&) = delete;

    // Width and height must be even (4:2:0). `threads` encoder threads, 0 for automatic.
    std::string open(const std::string& path, int width, int height, double frameRate, int threads);
    std::string write(const uint32_t* pixels);
    // Drains the encoder, writes the trailer and closes the file.
    std::string finish();
    int64_t frames() const { return frames_; }

private:
    std::string drain();

    struct State;
    std::unique_ptr<State> state_;
    int64_t frames_ = 0;
};

}  // namespace halvue
