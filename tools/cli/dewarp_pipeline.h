// What dewarp-video and export share after decoding: a panel with a renderer without a window in
// the chosen view, the output the file name asks for (Motion-JPEG AVI like a recording, or H.264
// in MP4 or Matroska), the progress line and Ctrl-C.
//
// One thread uses a pipeline; the renderer may run threads of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli_panel.h"
#include "halvue/platform.h"
#include "video_output.h"

namespace halvue::cli {

// The progress line on standard error, redrawn at most four times a second when shown.
class Progress {
public:
    Progress(bool shown, int64_t total);
    void update(int64_t frames, bool last = false);

private:
    bool shown_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

// Makes SIGINT and SIGTERM end the command's loop (interrupted() turns true) instead of the
// process, so the output can still be finished.
void CatchInterrupt();
bool Interrupted();

class DewarpPipeline {
public:
    // Empty when OUT ends in .avi, .mp4 or .mkv, else the message.
    static std::string checkOutputName(const std::string& command, const std::string& out);

    // The panel and its renderer in the view's mode, with `lens` and `threads` render threads.
    bool create(const ViewChoice& view, int lens, int threads);
    PanelCore& panel() { return *panel_; }

    // Opens OUT (an empty name renders without writing) for pictures of the view's size, else
    // sourceWidth x sourceHeight. Empty on success, else what went wrong; a file this call made
    // is then removed again.
    std::string open(const std::string& out, int sourceWidth, int sourceHeight, double frameRate,
                     int threads);

    // Renders the picture last stored in the panel and appends it, stamped `captured` in an
    // AVI. False on a failure: `renderError` (the renderer refused) or `writeError` is set.
    bool writeFrame(const platform::SystemTime& captured, std::string& renderError,
                    std::string& writeError);

    // Finishes the file, also after a failure, so that what was written plays; a file without
    // a frame that this run made is removed. Empty, or what went wrong.
    std::string finish(double frameRate);

    int64_t frames() const { return frames_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool writesAvi() const { return writeAvi_; }
    double uploadSeconds() const { return uploadSeconds_; }
    double renderSeconds() const { return renderSeconds_; }

private:
    ViewChoice view_;
    std::shared_ptr<PanelCore> panel_;
    std::string out_;
    bool writeAvi_ = false;
    bool existed_ = false;
    AviVideoOutput avi_;
    H264VideoOutput h264_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
    int64_t frames_ = 0;
    double uploadSeconds_ = 0;
    double renderSeconds_ = 0;
};

}  // namespace halvue::cli
