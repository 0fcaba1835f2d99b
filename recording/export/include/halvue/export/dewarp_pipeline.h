// What dewarp-video, export and the window's export share after decoding: a panel with a
// renderer without a window in the chosen view, and the output the file name asks for
// (Motion-JPEG AVI like a recording, or H.264 in MP4 or Matroska).
//
// One thread uses a pipeline; the renderer may run threads of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwrp.h"
#include "halvue/export/video_output.h"
#include "halvue/panel_core.h"
#include "halvue/platform.h"

namespace halvue {

// A projection (0..11), optionally a view record, and the picture size (0: the frame's size).
struct ViewChoice {
    int mode = 0;
    std::optional<dwrpViewRecord> view;
    int width = 0;
    int height = 0;
};

// A renderer without a window, set up as a panel's createRenderer does, in projection `mode`.
bool AttachHeadlessRenderer(PanelCore& panel, int mode);

// Applies the chosen view once the frame's size is known (the source size rescales the image
// circle), and gives the panel its picture size: the one chosen, else `fallback`.
void ApplyView(PanelCore& panel, const ViewChoice& view, int fallbackWidth, int fallbackHeight);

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
    // OUT was not there before open().
    bool created() const { return !out_.empty() && !existed_; }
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

}  // namespace halvue
