// A panel's newest picture and its renderer: the frame lock, the render lock, the frame the
// renderer reads in place, and the renderer's context and state.
//
// Threading: safe from any thread. The frame lock and the render lock are never held together
// (see PanelCore for the panel's whole lock order); a stream worker stores frames, the owner
// and snapshot or recording hooks lock the renderer to draw.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dwrp.hpp"
#include "halvue/config.h"

namespace halvue {

class PanelFrameStore;

// Decoded pictures larger than this are refused before anything is allocated for them.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = int64_t{kMaxPictureSide} * kMaxPictureSide;
// True when a picture of that size may be decoded and stored.
inline bool PictureSizeAllowed(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// Pixel layout passed to the renderer for the panel's BGRX frames.
inline constexpr int kPanelImageLayout = 2;

// One stored picture in a layout the renderer reads: DWRP_LAYOUT_RGBX (one plane of B, G, R,
// X) or a YUV layout straight from the decoder, so only the drawn pixels are converted.
// Immutable once stored; `owner` keeps the planes alive, so readers hold a reference instead
// of copying the pixels.
struct PanelFrame {
    int layout = kPanelImageLayout;
    int width = 0;
    int height = 0;
    bool fullRange = false;  // YUV layouts: 0..255 levels instead of 16..235
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    std::shared_ptr<const void> owner;
    // Given by the first PanelFrameStore::storeFrame, unique in the process (a frame shown in
    // several panels keeps one number).
    uint64_t sequence = 0;
    // The decoder that made the picture ("software", "vaapi", ...); null for pictures that
    // were not decoded from a stream.
    const char* decoder = nullptr;
};

// A BGRX frame that owns `pixels` (width x height x 4 bytes, rows top-down, no padding).
// Thread-safe.
std::shared_ptr<PanelFrame> MakeBgrxFrame(std::vector<uint8_t> pixels, int width, int height);

struct PixelSize {
    int width = 0;
    int height = 0;
};
using ViewSize = PixelSize;

// What the panel keeps beside its renderer context; reachable only through RendererAccess.
struct RendererState {
    int viewMode = 0;
    int flipBits = 0;
    int insetVisible = 0;
    int sizeChanged = 1;
    // Source format last given to dwrpSetImageFormat and the full-range switch.
    int imageFormatLayout = kPanelImageLayout;
    int imageFormatWidth = 0;
    int imageFormatHeight = 0;
    int imageFullRange = 0;
    // Sequence of the frame the renderer holds (0: none), so a render for a view change
    // alone does not copy the same frame into the renderer again.
    uint64_t uploadedSequence = 0;
};

// The panel's renderer, locked while this object lives (PanelFrameStore::lockRenderer).
class RendererAccess {
public:
    RendererAccess(const RendererAccess&) = delete;
    RendererAccess& operator=(const RendererAccess&) = delete;

    // Null when the panel has no renderer (CLI without one, tests).
    dwrpContext* context() const;
    RendererState& state();
    // Gives `frame` to the renderer unless it already holds it: the source format (and the
    // image circle with it) follows the frame's layout and size. Planar YUV frames are lent,
    // not copied: the panel keeps them until the renderer has the next one. False when there
    // is no renderer or it refused the frame.
    bool uploadFrame(std::shared_ptr<const PanelFrame> frame);

private:
    friend class PanelFrameStore;
    explicit RendererAccess(PanelFrameStore& store);
    PanelFrameStore& store_;
    std::unique_lock<std::mutex> lock_;
};

class PanelFrameStore {
public:
    // `fittedCircle` gives the camera's fitted circle when the source size changes; called
    // with neither lock held.
    explicit PanelFrameStore(std::function<FittedCircle()> fittedCircle);
    PanelFrameStore(const PanelFrameStore&) = delete;
    PanelFrameStore& operator=(const PanelFrameStore&) = delete;

    // Hands the renderer context to the store, which destroys it with itself (a worker that
    // was given up may still hold the panel). Null is allowed (CLI, tests). Takes the render
    // lock.
    void attachRenderer(dwrpContext* context);
    // Whether storeFrame hands every frame to the renderer at once (the default: a panel's
    // paint then only samples). A panel without a window draws only for its snapshots and
    // recorded frames, which upload the frame they take themselves, so it need not copy
    // every frame, however large.
    void setUploadOnStore(bool on) { uploadOnStore_.store(on); }

    // The renderer context and its state, held locked for the life of the returned object:
    //   auto r = frames.lockRenderer();  if (r.context() != nullptr) dwrpRender(r.context(), ...)
    // Never held together with the frame lock.
    RendererAccess lockRenderer();

    // Size of the newest frame (0 until the first frame).
    PixelSize frameSize() const;
    // The newest frame, taken under the frame lock; null while none is stored. The holder
    // reads it without a lock: stored frames never change.
    std::shared_ptr<const PanelFrame> currentFrame() const;

    // On a change of size or layout, stores the new size under the frame lock, releases it,
    // then sets the renderer's source format under the render lock. Stream worker thread.
    void ensureFrameBuffer(int width, int height, int layout = kPanelImageLayout);
    // ensureFrameBuffer for the frame, then makes it the newest frame. Stream worker thread.
    // A frame may be stored in several panels (one camera shown in each): it is the same
    // object in all of them, never copied.
    void storeFrame(std::shared_ptr<PanelFrame> frame);

private:
    friend class RendererAccess;

    // Caller holds renderLock_.
    bool uploadFrame(std::shared_ptr<const PanelFrame> frame);

    const std::function<FittedCircle()> fittedCircle_;
    std::atomic<bool> uploadOnStore_{true};

    std::mutex renderLock_;
    // The frame whose planes the renderer reads (declared first: it outlives the renderer).
    std::shared_ptr<const PanelFrame> lentFrame_;  // renderLock_
    // Owned: destroyed with the store or when another context is attached.
    dwrp::Context renderer_;  // renderLock_
    RendererState render_;    // renderLock_

    // The newest frame and its size; no queue.
    mutable std::mutex frameLock_;
    int frameWidth_ = 0;                       // frameLock_
    int frameHeight_ = 0;                      // frameLock_
    int frameLayout_ = kPanelImageLayout;      // frameLock_
    std::shared_ptr<const PanelFrame> frame_;  // frameLock_
};

// Gives the renderer the fitted circle, scaled from the frame it was fitted on to a source of
// width x height. Does nothing without a circle or renderer. Call under the render lock.
void ApplyFittedCircle(dwrpContext* renderer, const FittedCircle& circle, int width, int height);

}  // namespace halvue
