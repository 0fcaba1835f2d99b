// C++ helpers over dwrp.h: owners for a context and a saved view, and the one rule that turns
// a pointer, wheel or button step into a view change; at the end, what tools read of the
// renderer beyond the C interface (the lens model, memory held, the kernel). The C interface
// stays as it is. Like the contexts they act on, none of these is thread-safe: the caller
// serialises every call on one context.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "dwrp.h"

struct dwrpLensModel;

namespace dwrp {

// Owns one context: destroys it when it goes. Converts to the raw handle for the C calls.
class Context {
public:
    Context() = default;
    // Takes ownership of `context` (null is fine).
    explicit Context(dwrpContext* context) : context_(context) {}
    ~Context() { reset(); }
    Context(Context&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
    Context& operator=(Context&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.context_, nullptr));
        return *this;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // A new context as dwrpCreate makes it; empty when the device could not be made.
    static Context create(void* window, int imageSlots, int lensNumber) {
        return Context(dwrpCreate(window, imageSlots, lensNumber));
    }

    // Destroys the owned context and takes `context` instead.
    void reset(dwrpContext* context = nullptr) {
        if (context_ != nullptr && context_ != context)
            dwrpDestroy(context_);
        context_ = context;
    }
    // Gives up ownership without destroying.
    dwrpContext* release() { return std::exchange(context_, nullptr); }

    dwrpContext* get() const { return context_; }
    operator dwrpContext*() const { return context_; }
    // For code that sees the context's definition (the renderer's own tests and tools).
    dwrpContext* operator->() const { return context_; }
    dwrpContext& operator*() const { return *context_; }

private:
    dwrpContext* context_ = nullptr;
};

// A copy of a context's current view (dwrpSaveView), freed with dwrpFreeView when it goes.
class SavedView {
public:
    explicit SavedView(dwrpContext* context) { dwrpSaveView(context, &values_); }
    ~SavedView() { dwrpFreeView(&values_); }
    SavedView(const SavedView&) = delete;
    SavedView& operator=(const SavedView&) = delete;

    // Null when the copy could not be allocated.
    const float* get() const { return values_; }
    float* get() { return values_; }
    explicit operator bool() const { return values_ != nullptr; }

private:
    float* values_ = nullptr;
};

// One steering input as the user made it: the pointer's movement in window pixels (right and
// down positive; the held direction buttons move as a pointer would) and wheel steps
// (positive zooms in).
struct Step {
    int dx = 0;
    int dy = 0;
    int zoom = 0;
};

// Modes in which a step moves the picture (dwrpMovePosition) instead of turning the view.
inline bool stepMovesPosition(int mode) {
    return mode == 5 || mode == 11;
}

// Modes whose renderer takes a downward pointer movement as a positive dy. In the others the
// renderer's dy is positive upwards.
inline bool stepKeepsDownward(int mode) {
    return mode == 1 || mode == 2 || mode == 4 || mode == 11;
}

// Applies one step to the context's current view in its current mode: the movement from a
// saved copy of the view, then the zoom. A step that moves nothing changes nothing.
inline void steer(dwrpContext* context, const Step& step) {
    if (context == nullptr)
        return;
    int mode = 0;
    dwrpGetMode(context, &mode);
    const int dy = stepKeepsDownward(mode) ? step.dy : -step.dy;
    if (step.dx != 0 || dy != 0) {
        SavedView saved(context);
        if (!saved)
            return;
        if (stepMovesPosition(mode))
            dwrpMovePosition(context, saved.get(), step.dx, dy);
        else
            dwrpDrag(context, saved.get(), step.dx, dy, 0);
    }
    if (step.zoom != 0)
        dwrpZoom(context, static_cast<float>(step.zoom));
}

// --- For tools and reports (defined in the library) --------------------------------------

// Memory the context holds, device included; 0 for null.
std::size_t bytesHeld(const dwrpContext* context);

// The sampling kernel the renderer draws with: "avx512", "avx2" or "scalar".
const char* kernelName();

// The image-circle radius the renderer assumes for a new width x height source.
float defaultCircleRadius(int width, int height);

// A lens profile's forward model, as the renderer inverts it: where a ray lands in a fisheye
// picture whose image circle has `circleRadius` pixels. For tools that make such pictures.
// Immutable; copies share the model and may be used from any thread.
class LensCurve {
public:
    LensCurve(int lensNumber, float circleRadius);
    // The widest field angle the profile covers, in radians off the axis.
    double maxAngle() const;
    // Pixels from the image centre of a ray `angle` radians off the axis.
    double pixelRadius(double angle) const;

private:
    std::shared_ptr<const dwrpLensModel> model_;
};

}  // namespace dwrp
