/*
 * Draws the panel's current frame off screen into a pixel buffer and hands the picture to an AVI
 * or H.264 writer chosen by the output suffix. The calls run create, open, writeFrame once per
 * picture, then finish, because writeFrame needs the panel made by create and the buffer sized by
 * open. Without an output name, pictures are still drawn and timed, but nothing is written.
 */
#include "halvue/export/dewarp_pipeline.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace halvue {
namespace {

// Counts only the calling thread's CPU time, so waiting and work on other threads do not show.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Looks at the file name alone, so a dot in a folder does not count: clips.v2/out gives an empty
// string, Tour.MP4 gives mp4.
std::string LowerSuffix(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    std::string suffix = name.substr(dot + 1);
    // tolower is undefined for the negative values a plain char may hold, hence the unsigned cast.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

}  // namespace

bool AttachHeadlessRenderer(PanelCore& panel, int mode) {
    dwrpContext* renderer = dwrpCreate(nullptr, 1, 2);
    if (renderer == nullptr)
        return false;
    panel.frames().attachRenderer(renderer);
    // Nothing is shown: only captures draw, and they upload the frame they take.
    panel.frames().setUploadOnStore(false);
    auto locked = panel.frames().lockRenderer();
    dwrpSetPanoramaAspect(renderer, 0.3f);
    dwrpSetMode(renderer, mode);
    // The shared state repeats what the renderer is told, so both agree on the mode and the hidden
    // inset.
    locked.state().viewMode = mode;
    locked.state().insetVisible = 0;
    dwrpSetInset(renderer, 0, 0);
    return true;
}

// Each side falls back by itself: a view of 1280x0 over a 1920x1080 fallback gives 1280x1080.
void ApplyView(PanelCore& panel, const ViewChoice& view, int fallbackWidth, int fallbackHeight) {
    const int width = view.width > 0 ? view.width : fallbackWidth;
    const int height = view.height > 0 ? view.height : fallbackHeight;
    panel.setViewSize(width, height);
    auto locked = panel.frames().lockRenderer();
    if (locked.context() == nullptr)
        return;
    dwrpSetRenderSize(locked.context(), 1, width, height);
    dwrpResizeOutput(locked.context(), width, height, 0);
    // After the resize: the record is judged against this size's zoom limits, as dewarp does.
    if (view.view)
        dwrpSetViewRecord(locked.context(), &*view.view);
}

std::string DewarpPipeline::checkOutputName(const std::string& command, const std::string& out) {
    const std::string suffix = LowerSuffix(out);
    if (suffix != "avi" && suffix != "mp4" && suffix != "mkv")
        return command + ": " + out + ": the output name must end in .avi, .mp4 or .mkv";
    return {};
}

// Only the view's mode takes effect here; its size and record wait for the first writeFrame.
bool DewarpPipeline::create(const ViewChoice& view, int lens, int threads) {
    view_ = view;
    panel_ = std::make_shared<PanelCore>(0);
    if (!AttachHeadlessRenderer(*panel_, view.mode))
        return false;
    auto locked = panel_->frames().lockRenderer();
    dwrpSetLens(locked.context(), lens);
    dwrpSetThreadCount(locked.context(), threads);
    return true;
}

std::string DewarpPipeline::open(const std::string& out, int sourceWidth, int sourceHeight,
                                 double frameRate, int threads) {
    out_ = out;
    width_ = view_.width > 0 ? view_.width : sourceWidth;
    height_ = view_.height > 0 ? view_.height : sourceHeight;
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
    if (out.empty())
        return {};
    writeAvi_ = LowerSuffix(out) == "avi";
    // Asked before the writer opens, since opening creates the file. symlink_status does not
    // follow links, so a dangling link counts as existing and is kept.
    std::error_code ec;
    // Only a file this run made is taken away again: OUT may name the user's folder or pipe.
    existed_ = std::filesystem::exists(std::filesystem::symlink_status(out, ec));
    const std::string error = writeAvi_ ? avi_.open(out, width_, height_)
                                        : h264_.open(out, width_, height_, frameRate, threads);
    if (!error.empty() && !existed_)
        std::filesystem::remove(out, ec);
    return error;
}

bool DewarpPipeline::writeFrame(const platform::SystemTime& captured, std::string& renderError,
                                std::string& writeError) {
    if (frames_ == 0) {
        // The view is applied once the source size is known: that size scales the circle.
        ApplyView(*panel_, view_, width_, height_);
    }
    const auto frame = panel_->frames().currentFrame();
    bool drawn = false;
    {
        // The block ends the renderer lock before encoding, so slow file writes do not hold it.
        auto locked = panel_->frames().lockRenderer();
        // Stage times are the CPU time of this thread: with --threads 1 all the work.
        const double started = ThreadCpuSeconds();
        const bool uploaded = locked.uploadFrame(frame);
        const double uploadedAt = ThreadCpuSeconds();
        drawn = uploaded && dwrpRender(locked.context(), 0, pixels_.data(), 0, 0) == 1;
        uploadSeconds_ += uploadedAt - started;
        renderSeconds_ += ThreadCpuSeconds() - uploadedAt;
    }
    if (!drawn) {
        renderError = "the renderer refused frame " + std::to_string(frames_ + 1);
        return false;
    }
    if (!out_.empty()) {
        const std::string error =
            writeAvi_ ? avi_.write(pixels_.data(), captured) : h264_.write(pixels_.data());
        if (!error.empty()) {
            writeError = error;
            return false;
        }
    }
    // Counts only pictures that got through every step, so after a failed first picture the next
    // call applies the view again.
    ++frames_;
    return true;
}

std::string DewarpPipeline::finish(double frameRate) {
    if (out_.empty())
        return {};
    // Microseconds per frame, rounded: 25 gives 40000 and 29.97 gives 33367. An unknown rate is
    // passed on as 0.
    const uint32_t periodUs =
        frameRate > 0 ? static_cast<uint32_t>(std::lround(1e6 / frameRate)) : 0;
    // An AVI without frames skips its finish, so that is no error here; the file is removed below
    // if this run made it.
    std::string error =
        writeAvi_ ? (frames_ > 0 ? avi_.finish(periodUs) : std::string()) : h264_.finish();
    if (error.empty() && writeAvi_ && frames_ > 0 && !avi_.indexed())
        error = "no room for the index; the " + std::to_string(frames_) +
                " frames written play without it";
    std::error_code ec;
    if (frames_ == 0 && !existed_)
        std::filesystem::remove(out_, ec);
    return error;
}

}  // namespace halvue
