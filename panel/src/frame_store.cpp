#include "halvue/panel/frame_store.h"

#include <algorithm>
#include <utility>

namespace halvue {

void ApplyFittedCircle(dwrpContext* renderer, const FittedCircle& circle, int width, int height) {
    if (renderer == nullptr || !circle.valid() || width < 1 || height < 1)
        return;
    // The camera may stream another resolution than the frame the circle was fitted on.
    const float sx = static_cast<float>(width) / static_cast<float>(circle.frameWidth);
    const float sy = static_cast<float>(height) / static_cast<float>(circle.frameHeight);
    const float sr = static_cast<float>(std::min(width, height)) /
                     static_cast<float>(std::min(circle.frameWidth, circle.frameHeight));
    dwrpSetImageCircle(renderer, circle.cx * sx, circle.cy * sy, circle.radius * sr);
}

std::shared_ptr<PanelFrame> MakeBgrxFrame(std::vector<uint8_t> pixels, int width, int height) {
    auto held = std::make_shared<std::vector<uint8_t>>(std::move(pixels));
    auto frame = std::make_shared<PanelFrame>();
    frame->layout = kPanelImageLayout;
    frame->width = width;
    frame->height = height;
    frame->planes[0] = held->data();
    frame->pitches[0] = width * 4;
    frame->owner = std::move(held);
    return frame;
}

RendererAccess::RendererAccess(PanelFrameStore& store) : store_(store), lock_(store.renderLock_) {}

dwrpContext* RendererAccess::context() const {
    return store_.renderer_;
}

RendererState& RendererAccess::state() {
    return store_.render_;
}

bool RendererAccess::uploadFrame(std::shared_ptr<const PanelFrame> frame) {
    return store_.uploadFrame(std::move(frame));
}

PanelFrameStore::PanelFrameStore(std::function<FittedCircle()> fittedCircle)
    : fittedCircle_(std::move(fittedCircle)) {}

void PanelFrameStore::attachRenderer(dwrpContext* context) {
    std::lock_guard lock(renderLock_);
    renderer_.reset(context);
    lentFrame_.reset();
    render_.imageFormatWidth = 0;
    render_.imageFormatHeight = 0;
    render_.uploadedSequence = 0;
}

RendererAccess PanelFrameStore::lockRenderer() {
    return RendererAccess(*this);
}

PixelSize PanelFrameStore::frameSize() const {
    std::lock_guard lock(frameLock_);
    return {frameWidth_, frameHeight_};
}

std::shared_ptr<const PanelFrame> PanelFrameStore::currentFrame() const {
    std::lock_guard lock(frameLock_);
    return frame_;
}

void PanelFrameStore::ensureFrameBuffer(int width, int height, int layout) {
    {
        std::lock_guard lock(frameLock_);
        if (width == frameWidth_ && height == frameHeight_ && layout == frameLayout_)
            return;
        frameWidth_ = width;
        frameHeight_ = height;
        frameLayout_ = layout;
    }
    const FittedCircle circle = fittedCircle_ ? fittedCircle_() : FittedCircle{};
    std::lock_guard lock(renderLock_);
    if (renderer_ != nullptr) {
        dwrpSetImageFormat(renderer_, layout, width, height);
        ApplyFittedCircle(renderer_, circle, width, height);
    }
    render_.imageFormatLayout = layout;
    render_.imageFormatWidth = width;
    render_.imageFormatHeight = height;
    render_.uploadedSequence = 0;
}

void PanelFrameStore::storeFrame(std::shared_ptr<PanelFrame> frame) {
    ensureFrameBuffer(frame->width, frame->height, frame->layout);
    const std::shared_ptr<const PanelFrame> stored = frame;
    // Numbered once in the process: several panels may store the same frame, and each
    // renderer tells by the number whether it already holds it.
    static std::atomic<uint64_t> lastSequence{0};
    if (frame->sequence == 0)
        frame->sequence = lastSequence.fetch_add(1) + 1;
    {
        std::lock_guard lock(frameLock_);
        frame_ = std::move(frame);
    }
    // The renderer takes the frame here and copies what its views read, on the stream's thread
    // while the decoded planes are still in its cache, so a paint on the GUI thread only samples.
    if (!uploadOnStore_.load())
        return;
    std::lock_guard lock(renderLock_);
    uploadFrame(stored);
}

bool PanelFrameStore::uploadFrame(std::shared_ptr<const PanelFrame> held) {
    if (renderer_ == nullptr || held == nullptr)
        return false;
    const PanelFrame& frame = *held;
    if (frame.sequence != 0 && frame.sequence == render_.uploadedSequence)
        return true;
    // A frame taken before a change of size is drawn in its own format; the next one puts the
    // new format back (the image circle scales both ways).
    if (frame.layout != render_.imageFormatLayout || frame.width != render_.imageFormatWidth ||
        frame.height != render_.imageFormatHeight) {
        if (dwrpSetImageFormat(renderer_, frame.layout, frame.width, frame.height) == 0)
            return false;
        render_.imageFormatLayout = frame.layout;
        render_.imageFormatWidth = frame.width;
        render_.imageFormatHeight = frame.height;
    }
    const int fullRange = frame.fullRange ? 1 : 0;
    if (fullRange != render_.imageFullRange) {
        dwrpSetFullRangeYuv(renderer_, fullRange);
        render_.imageFullRange = fullRange;
    }
    const void* planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
    render_.uploadedSequence = 0;
    // The decoder's planes are read where they lie; the renderer copies them only for the
    // draws that need a copy.
    const bool lend = dwrpColourClass(frame.layout) == 3;
    if ((lend ? dwrpSetImageRef(renderer_, 0, planes, frame.pitches)
              : dwrpSetImage(renderer_, 0, planes, frame.pitches)) == 0)
        return false;  // the renderer may still read the frame lent before: kept
    lentFrame_ = lend ? std::move(held) : nullptr;
    render_.uploadedSequence = frame.sequence;
    return true;
}

}  // namespace halvue
