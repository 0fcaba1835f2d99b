// The flat interface: each function checks its arguments, then hands over to the view state
// or the device.
#include "context.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dwrp.h"
#include "lens.h"
#include "log.h"
#include "sampler.h"

namespace {

// The state a new context starts with. dwrpCreate gives the same sizes to the view state and to
// the device, so the two agree before the caller has set any size of its own.
constexpr int kStartImageSide = 1536;
constexpr int kStartViewWidth = 1920;
constexpr int kStartViewHeight = 1080;
constexpr int kStartInsetHeight = 120;
constexpr int kStartMode = 1;
// Largest picture or inset side accepted, so that a stray value cannot ask for gigabytes.
constexpr int kMaxOutputSide = 16384;

// The limit itself is accepted: with 16384 a side of 16384 passes and 16385 does not. Zero and
// negative sides fail, so callers can multiply or divide by a checked side.
bool validSize(int w, int h, int limit) {
    return w >= 1 && h >= 1 && w <= limit && h <= limit;
}

// Nothing may be thrown through the C interface: a frame or view too large for the memory
// left fails its call, and the next call tries again, instead of ending the program.
template <typename F>
int unlessOutOfMemory(const char* call, F&& f) noexcept {
    // Only std::bad_alloc is turned into a return value. The function is noexcept, so any other
    // exception leaving the callable ends the program.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        dwrp::logWrite(dwrp::kLogError, "%s: out of memory\n", call);
        return 0;
    }
}

// Saved views hold the ten values in the internal order.
dwrpViewParams paramsFrom(const float* t) {
    // The values are assigned by position, so the member order of dwrpViewParams has to match the
    // list in paramsTo; otherwise a saved view would come back with its values swapped. The
    // pointer must have ten readable floats behind it.
    return dwrpViewParams{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]};
}

// Members are picked by name here, which makes this list the one that fixes the saved order. The
// target needs room for ten floats.
void paramsTo(const dwrpViewParams& p, float* t) {
    const float v[10] = {p.pan,  p.tilt, p.zoom, p.roll,  p.posX,
                         p.posY, p.rotX, p.rotY, p.scale, p.radius};
    std::memcpy(t, v, sizeof v);
}

// The inset shows the whole fisheye picture: the image circle fills the square; in the
// raw-frame mode the whole frame does.
bool insetProject(const void* user, float x, float y, int w, int h, float* sx, float* sy) {
    // The pointer is the context itself, as render() hands it over. The constants are read as they
    // stand, so contextPrepareView must have filled them before the device calls this.
    const auto& ctx = *static_cast<const dwrpContext*>(user);
    const dwrpShaderConstants& c = ctx.constants;
    const float iw = static_cast<float>(c.imageWidth), ih = static_cast<float>(c.imageHeight);
    const float u = x / static_cast<float>(w), v = y / static_cast<float>(h);
    if (ctx.view.mode == 11) {
        *sx = u * iw;
        *sy = v * ih;
        return true;
    }
    // Moves 0..1 to -1..1, so that the middle of the inset falls on the circle's centre. In an
    // inset 200 wide, x = 150 gives u = 0.75 and nu = 0.5, half a radius to the right of centreX.
    const float nu = 2.0f * u - 1.0f, nv = 2.0f * v - 1.0f;
    *sx = c.centreX + nu * c.radiusPx;
    *sy = c.centreY + nv * c.radiusPx;
    // The first test leaves out the corners of the square: nu = nv = 0.8 gives 1.28, which is
    // outside. The others matter when the circle runs past the frame, where a point inside the
    // circle has no pixel. The position is written even when the result is false.
    return nu * nu + nv * nv <= 1.0f && *sx >= 0.0f && *sy >= 0.0f && *sx <= iw && *sy <= ih;
}

// The size arguments go unused because the projector was built from constants that already hold
// the view size. The user pointer must be a Projector here, not the context that insetProject
// expects.
bool viewProject(const void* user, float x, float y, int, int, float* sx, float* sy) {
    return static_cast<const dwrp::Projector*>(user)->map(x, y, *sx, *sy);
}

// Row form of viewProject for the same projector. contextPrepareView calls prepareRows on each new
// projector before a draw can reach this.
void viewProjectRow(const void* user, int xStart, int xStep, float xOffset, float y, int count, int,
                    int, float* sx, float* sy, unsigned char* drawn) {
    static_cast<const dwrp::Projector*>(user)->mapRow(xStart, xStep, xOffset, y, count, sx, sy,
                                                      drawn);
}

// std::clamp hands a NaN straight back, so callers must turn away non-finite values first, as the
// colour setters below do.
float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Bit-for-bit equality: equal bits map every pixel alike, and -0 against 0 or a NaN only
// costs a rebuild.
template <typename T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Whether two sets of constants map every output pixel alike. The outline (drawn from the
// same values) and its change mark do not take part.
bool sameMapping(const dwrpShaderConstants& a, const dwrpShaderConstants& b) {
    // Every member below is listed by hand: a new member must join the comparison.
    static_assert(sizeof(dwrpViewBlock) == 324, "compare new members of dwrpViewBlock");
    // Two blocks of 324 bytes plus 104 bytes of single members. A new member that changes the size
    // stops the build here, as a reminder to extend the comparison below; one that fits into
    // existing padding would not.
    static_assert(sizeof(dwrpShaderConstants) == 2 * 324 + 104,
                  "compare new members of dwrpShaderConstants");
    return sameBits(a.block, b.block) && sameBits(a.insetBlock, b.insetBlock) && a.mode == b.mode &&
           sameBits(a.r90Px, b.r90Px) && sameBits(a.radiusPx, b.radiusPx) &&
           sameBits(a.centreX, b.centreX) && sameBits(a.centreY, b.centreY) &&
           sameBits(a.imageToView, b.imageToView) && sameBits(a.subRect, b.subRect) &&
           sameBits(a.fit, b.fit) && a.viewWidth == b.viewWidth && a.viewHeight == b.viewHeight &&
           a.imageWidth == b.imageWidth && a.imageHeight == b.imageHeight && a.flipX == b.flipX &&
           a.flipY == b.flipY;
}

// Needed beside sameMapping because the projector is built from the lens as well as from the
// constants. The table lengths are compared before the contents, so memcmp never reads past the
// shorter one, and empty tables skip memcmp altogether.
bool sameLens(const dwrpLensModel& a, const dwrpLensModel& b) {
    return a.lensNumber == b.lensNumber && a.lutLength == b.lutLength && a.table == b.table &&
           sameBits(a.R90, b.R90) && sameBits(a.radiusPx, b.radiusPx) &&
           sameBits(a.maxDeg, b.maxDeg) && a.lut.size() == b.lut.size() &&
           (a.lut.empty() ||
            std::memcmp(a.lut.data(), b.lut.data(), a.lut.size() * sizeof(float)) == 0);
}

// The key of the constants just built: the key they had before when they are among the two
// met last, else a new one in place of the older.
uint64_t keyFor(dwrpContext& ctx) {
    // A running count serves as the clock for deciding which of the two entries is older.
    const uint64_t use = ++ctx.viewKeyUses;
    // With fresh counters, views A, B, A, C get keys 1, 2, 1, 3: the second A is found again, and
    // C replaces B, whose last use is older. Switching back and forth between two views therefore
    // keeps both keys. An entry with key 0 has not been filled yet and is passed over.
    for (auto& k : ctx.knownViews)
        if (k.key != 0 && sameMapping(k.constants, ctx.constants) &&
            sameLens(k.lens, ctx.view.lens)) {
            k.lastUse = use;
            return k.key;
        }
    // On a tie the first entry is taken.
    auto& slot = ctx.knownViews[0].lastUse <= ctx.knownViews[1].lastUse ? ctx.knownViews[0]
                                                                        : ctx.knownViews[1];
    slot.constants = ctx.constants;
    // The stored copy does not own the outline points, so it must not keep a pointer that could
    // outlast them. sameMapping does not look at this member.
    slot.constants.outlinePoints = nullptr;
    slot.lens = ctx.view.lens;
    // Keys are counted up and not handed out again: a view that was pushed out and comes back gets
    // a new key, so an old key cannot come to mean a different mapping.
    slot.key = ++ctx.viewKeysIssued;
    slot.lastUse = use;
    return slot.key;
}

}  // namespace

namespace dwrp {

// Brings everything that depends on the view up to date before a draw. True means that the
// projector, key and inset outline were made anew; false leaves them as the last build made them.
bool contextPrepareView(dwrpContext& ctx) {
    // Until a projector exists the view is marked as changed. The ready flag is set only after the
    // projector and its rows are done, so if the first build runs out of memory, the next call
    // marks the view again.
    if (!ctx.projectorReady)
        ctx.view.changed = 1;
    if (!buildConstants(ctx.view, ctx.constants))
        return false;
    // The order counts: the projector needs the new constants, and its rows must be prepared after
    // the assignment, which replaces the whole object.
    ctx.projector = Projector(ctx.constants, ctx.view.lens);
    ctx.projector.prepareRows();
    ctx.projectorReady = true;
    // keyFor compares the constants and lens held in the context, so it can only run once
    // buildConstants has filled them.
    ctx.viewKey = keyFor(ctx);
    // A missing point array counts as no points, whatever outlineCount says, so the copy loop
    // below never reads through null.
    const int n = ctx.constants.outlinePoints ? ctx.constants.outlineCount : 0;
    // Two floats for each point. Without the lower bound a negative count would turn into a huge
    // unsigned size.
    ctx.insetOutline.resize(static_cast<std::size_t>(2 * std::max(n, 0)));
    // Dividing by the circle's radius frees the outline from the image size: with a radius of 700,
    // a value of 350 becomes 0.5. A radius that is not positive is replaced by 1 to avoid a
    // division by zero.
    const float r = ctx.constants.radiusPx > 0.0f ? ctx.constants.radiusPx : 1.0f;
    for (int i = 0; i < 2 * n; ++i)
        ctx.insetOutline[static_cast<std::size_t>(i)] = ctx.constants.outlinePoints[i] / r;
    return true;
}

std::size_t contextBytesHeld(const dwrpContext& ctx) {
    // Vectors are counted by capacity, not size, since that is the memory they hold on to after
    // shrinking. The device adds its own share, so it must exist.
    return sizeof(dwrpContext) + ctx.view.outline.capacity() * sizeof(float) +
           ctx.view.lens.lut.capacity() * sizeof(float) * 2 +
           ctx.insetOutline.capacity() * sizeof(float) + ctx.fns->bytesHeld(ctx.device);
}

const char* contextSampler() {
    return bestSampleRowName();
}

}  // namespace dwrp

namespace {

// One frame drawn into `pixelsOut`.
int render(dwrpContext& context, int slot, uint32_t* pixelsOut) {
    dwrpContext* ctx = &context;
    // The result is not needed: when nothing was rebuilt, the projector, key and outline of the
    // last build are still valid for this draw.
    const bool rebuilt = dwrp::contextPrepareView(*ctx);
    (void)rebuilt;
    dwrp::DrawRequest r;
    r.slot = slot;
    r.pixels = pixelsOut;
    r.capture = ctx->capture;
    r.viewKey = ctx->viewKey;
    // The request only borrows the projector, which lives in the context and so stays in place for
    // the whole draw.
    r.view = dwrp::ExactMap{&viewProject, &ctx->projector, &viewProjectRow};
    r.filterLevel = ctx->filterLevel;
    r.levels = ctx->levels;
    r.colours = ctx->colours;
    r.inset = ctx->inset;
    r.insetX = ctx->insetX;
    r.insetY = ctx->insetY;
    r.insetSize = ctx->insetSize;
    r.insetOpacity = ctx->insetOpacity;
    std::copy(std::begin(ctx->border), std::end(ctx->border), r.border);
    // The view's key serves the inset too, because the centre, radius, image size and mode that
    // shape the inset all take part in sameMapping.
    r.insetKey = ctx->viewKey;
    r.insetView = dwrp::ExactMap{&insetProject, ctx};
    r.outline = ctx->insetOutline.data();
    // The outline is stored as x, y pairs, so ten floats make five points.
    r.outlineCount = static_cast<int>(ctx->insetOutline.size() / 2);
    return ctx->fns->draw(ctx->device, r) ? 1 : 0;
}

}  // namespace

extern "C" {

// Sets up the view state first, then the device, then tells the device its sizes. A null return
// means there were no image slots, no memory or no device.
dwrpContext* dwrpCreate(void* window, int imageSlots, int lensNumber) {
    if (imageSlots < 1)
        return nullptr;
    auto* ctx = new (std::nothrow) dwrpContext;
    if (!ctx)
        return nullptr;
    dwrp::logOpen(3);
    ctx->window = window;
    ctx->imageSlots = imageSlots;
    dwrp::viewInit(ctx->view, lensNumber, kStartImageSide, kStartImageSide, kStartMode,
                   kStartViewWidth, kStartViewHeight, kStartInsetHeight);
    ctx->fns = &dwrp::softwareDevice();
    // The return value is ignored on purpose: the device pointer checked below covers both a
    // refusal by the device and running out of memory.
    unlessOutOfMemory("dwrpCreate", [&] {
        ctx->device = ctx->fns->create(window, imageSlots, kStartViewWidth, kStartViewHeight);
        return 1;
    });
    if (!ctx->device) {
        dwrp::logWrite(dwrp::kLogError, "device creation failed\n");
        delete ctx;
        return nullptr;
    }
    ctx->fns->setOutputSize(ctx->device, kStartViewWidth, kStartViewHeight);
    ctx->fns->setSourceFormat(ctx->device, 2, kStartImageSide, kStartImageSide);
    return ctx;
}

// A null context counts as done. The device goes first, because its function table and pointer are
// read from the context that is deleted next.
int dwrpDestroy(dwrpContext* ctx) {
    if (!ctx)
        return 1;
    ctx->fns->destroy(ctx->device);
    delete ctx;
    dwrp::logClose();
    return 1;
}

int dwrpSetImageFormat(dwrpContext* ctx, int layout, int width, int height) {
    // Both checks come before any state is touched, so a refused format leaves the view and the
    // device as they were.
    if (layout < 0 || layout >= dwrp::kLayoutCount ||
        !validSize(width, height, dwrp::kMaxSourceSide))
        return 0;
    return unlessOutOfMemory("dwrpSetImageFormat", [&] {
        dwrp::viewSetImageSize(ctx->view, width, height);
        ctx->layout = layout;
        ctx->fns->setSourceFormat(ctx->device, layout, width, height);
        return 1;
    });
}

// Sets the size that pointer positions refer to and the device's output size; the view's own size
// comes from dwrpSetRenderSize. The last argument is ignored.
int dwrpResizeOutput(dwrpContext* ctx, int width, int height, int) {
    if (!validSize(width, height, kMaxOutputSide))
        return 0;
    return unlessOutOfMemory("dwrpResizeOutput", [&] {
        dwrp::viewSetPointerSize(ctx->view, width, height);
        ctx->fns->setOutputSize(ctx->device, width, height);
        return 1;
    });
}

// Returns whether capture was on before, not whether the size was accepted. A size out of range,
// such as 0 x 0, leaves the sizes alone while the capture switch still takes effect.
int dwrpSetRenderSize(dwrpContext* ctx, int captureOn, int width, int height) {
    const int previous = ctx->capture ? 1 : 0;
    if (validSize(width, height, kMaxOutputSide)) {
        dwrp::viewSetViewSize(ctx->view, width, height);
        unlessOutOfMemory("dwrpSetRenderSize", [&] {
            ctx->fns->setCaptureSize(ctx->device, width, height);
            return 1;
        });
    }
    ctx->capture = captureOn != 0;
    return previous;
}

int dwrpSetInset(dwrpContext* ctx, int show, int size) {
    const int previous = ctx->inset ? 1 : 0;
    ctx->inset = show != 0;
    // Sizes are pulled into range instead of refused: -5 becomes 0 and 20000 becomes 16384.
    ctx->insetSize = std::clamp(size, 0, kMaxOutputSide);
    return previous;
}

int dwrpShowInset(dwrpContext* ctx, int show) {
    const int previous = ctx->inset ? 1 : 0;
    ctx->inset = show != 0;
    return previous;
}

int dwrpSetInsetPosition(dwrpContext* ctx, int x, int y) {
    // Negative positions are allowed. With both position and size bounded by 16384, their sum
    // stays far from the limits of int.
    ctx->insetX = std::clamp(x, -kMaxOutputSide, kMaxOutputSide);
    ctx->insetY = std::clamp(y, -kMaxOutputSide, kMaxOutputSide);
    return 1;
}

int dwrpSetLens(dwrpContext* ctx, int lensNumber) {
    dwrp::viewSetLens(ctx->view, lensNumber);
    return 1;
}

int dwrpGetLensInfo(int lensNumber, float* maxAngleDeg, int* equidistant) {
    // A number that resolves to a different one has no table of its own, so it is refused rather
    // than answered with another lens's data.
    if (dwrp::resolveLensNumber(lensNumber) != lensNumber)
        return 0;
    const dwrp::LensTable& t = dwrp::lensTable(lensNumber);
    if (maxAngleDeg)
        *maxAngleDeg = t.angle(0) * dwrp::kRadToDeg;
    if (equidistant) {
        // Height over angle the same on every row, to table accuracy.
        const float ratio = t.height(0) / t.angle(0);
        bool linear = true;
        // Row 0 supplies the reference ratio, so the check starts at row 1; it leaves out the last
        // row and stops at the first miss. The tolerance is relative: a ratio of 0.6 allows a
        // difference of 0.0006.
        for (int i = 1; i + 1 < t.rowCount && linear; ++i)
            linear = std::fabs(t.height(i) / t.angle(i) - ratio) <= 1e-3f * ratio;
        *equidistant = linear ? 1 : 0;
    }
    return 1;
}

int dwrpSetImage(dwrpContext* ctx, int slot, const void* const planes[3], const int pitches[3]) {
    return unlessOutOfMemory("dwrpSetImage", [&] {
        // The upload receives the colour settings as they are at this moment; render() passes the
        // current ones again with each draw.
        return ctx->fns->upload(ctx->device, slot, planes, pitches, ctx->colours) ? 1 : 0;
    });
}

int dwrpSetImageRef(dwrpContext* ctx, int slot, const void* const planes[3], const int pitches[3]) {
    return unlessOutOfMemory("dwrpSetImageRef", [&] {
        return ctx->fns->bind(ctx->device, slot, planes, pitches) ? 1 : 0;
    });
}

// The two trailing arguments are ignored: the picture size is the one set earlier through the size
// calls, and pixelsOut has to suit that.
int dwrpRender(dwrpContext* ctx, int slot, uint32_t* pixelsOut, int, int) {
    return unlessOutOfMemory("dwrpRender", [&] { return render(*ctx, slot, pixelsOut); });
}
int dwrpSetMode(dwrpContext* ctx, int mode) {
    return dwrp::viewSetMode(ctx->view, mode);
}

int dwrpGetMode(dwrpContext* ctx, int* mode) {
    if (mode)
        *mode = ctx->view.mode;
    return 1;
}

int dwrpSaveView(dwrpContext* ctx, float** copyOut) {
    if (!copyOut)
        return 0;
    // Allocated with malloc to match the free in dwrpFreeView. When memory runs out the call still
    // returns 1, and the null pointer in copyOut is what tells the caller.
    auto* copy = static_cast<float*>(std::malloc(10 * sizeof(float)));
    if (copy)
        paramsTo(ctx->view.current, copy);
    *copyOut = copy;
    return 1;
}

int dwrpCopyView(dwrpContext* ctx, float* tenFloats) {
    if (!tenFloats)
        return 0;
    paramsTo(ctx->view.current, tenFloats);
    return 1;
}

// Clearing the caller's pointer makes a second call with the same variable harmless.
int dwrpFreeView(float** copy) {
    if (copy && *copy) {
        std::free(*copy);
        *copy = nullptr;
    }
    return 1;
}

// Returns 0 whether or not the zoom was applied, so the result says nothing about success. A
// non-finite step is dropped.
int dwrpZoom(dwrpContext* ctx, float steps) {
    if (std::isfinite(steps))
        dwrp::viewZoom(ctx->view, steps);
    return 0;
}

int dwrpDrag(dwrpContext* ctx, const float* saved, int dx, int dy, int dRot) {
    // With a saved view the movement counts from that view, so a caller can pass the total
    // distance since the drag began; without one it adds to the current view. The start is copied
    // because viewDrag works on the state it would otherwise point into.
    const dwrpViewParams s = saved ? paramsFrom(saved) : ctx->view.current;
    dwrp::viewDrag(ctx->view, s, dx, dy, dRot);
    return 0;
}

int dwrpMovePosition(dwrpContext* ctx, const float* saved, int dx, int dy) {
    const dwrpViewParams s = saved ? paramsFrom(saved) : ctx->view.current;
    dwrp::viewMovePosition(ctx->view, s, dx, dy);
    return 0;
}

int dwrpSetPosition(dwrpContext* ctx, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return 0;
    return dwrp::viewSetPosition(ctx->view, x, y);
}

int dwrpGetPosition(dwrpContext* ctx, float* x, float* y) {
    if (x)
        *x = ctx->view.current.posX;
    if (y)
        *y = ctx->view.current.posY;
    return 1;
}

int dwrpSetPanoramaAspect(dwrpContext* ctx, float aspect) {
    dwrp::viewSetPanoramaAspect(ctx->view, aspect);
    return 1;
}

int dwrpSetViewRecord(dwrpContext* ctx, const dwrpViewRecord* rec) {
    if (!rec)
        return 0;
    dwrp::viewSetRecord(ctx->view, *rec);
    return 1;
}

int dwrpGetViewRecord(dwrpContext* ctx, dwrpViewRecord* rec) {
    if (!rec)
        return 0;
    *rec = dwrp::viewGetRecord(ctx->view);
    return 1;
}

int dwrpResetView(dwrpContext* ctx) {
    dwrp::viewResetCurrent(ctx->view);
    return 1;
}

int dwrpResetAllViews(dwrpContext* ctx) {
    dwrp::viewResetAll(ctx->view);
    return 1;
}

int dwrpSetFlip(dwrpContext* ctx, int bits) {
    // Only the two lowest bits are kept: 7 acts as 3, and 4 as no flip at all.
    dwrp::viewSetFlip(ctx->view, bits & 3);
    return 1;
}

int dwrpGetFlip(dwrpContext* ctx, int* bits) {
    if (bits)
        *bits = dwrp::viewGetFlip(ctx->view);
    return 1;
}

int dwrpSetZoom(dwrpContext* ctx, float zoom) {
    if (!std::isfinite(zoom))
        return 0;
    // The value is written straight into the current view, so viewRenormalise has to follow before
    // anything else uses it.
    ctx->view.current.zoom = zoom;
    dwrp::viewRenormalise(ctx->view);
    return 1;
}

int dwrpGetAngles(dwrpContext* ctx, float* pan, float* tilt, float* zoom, float* roll) {
    const dwrpViewParams& p = ctx->view.current;
    if (pan)
        *pan = p.pan;
    if (tilt)
        *tilt = p.tilt;
    if (zoom)
        *zoom = p.zoom;
    if (roll)
        *roll = p.roll;
    return 1;
}

int dwrpPointAt(dwrpContext* ctx, float x, float y) {
    if (std::isfinite(x) && std::isfinite(y))
        dwrp::viewPointAt(ctx->view, x, y);
    return 0;
}

int dwrpGetPointing(dwrpContext* ctx, float* x, float* y) {
    // Read into locals first, so the caller's variables stay untouched when there is no pointing
    // to report.
    float px = 0, py = 0;
    if (!dwrp::viewGetPointing(ctx->view, &px, &py))
        return 0;
    if (x)
        *x = px;
    if (y)
        *y = py;
    return 1;
}

int dwrpGetImageCircle(dwrpContext* ctx, float* centreX, float* centreY, float* radius) {
    if (centreX)
        *centreX = ctx->view.centreX;
    if (centreY)
        *centreY = ctx->view.centreY;
    // The radius is kept with the lens and the centre with the view, which is why the two come
    // from different places.
    if (radius)
        *radius = ctx->view.lens.radiusPx;
    return 1;
}

int dwrpSetImageCircle(dwrpContext* ctx, float centreX, float centreY, float radius) {
    // Rejecting a radius below one pixel also keeps zero and negative values away from the code
    // that divides by it.
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(radius) ||
        radius < 1.0f)
        return 0;
    dwrp::viewSetImageCircle(ctx->view, centreX, centreY, radius);
    return 1;
}

int dwrpSetFilter(dwrpContext* ctx, int level) {
    // An unknown level is refused, not clamped, and the old level stays in force.
    if (level < 0 || level > 8)
        return 0;
    ctx->filterLevel = level;
    return 1;
}

int dwrpGetFilter(dwrpContext* ctx, int* level) {
    if (level)
        *level = ctx->filterLevel;
    return 1;
}

int dwrpShowCapture(dwrpContext* ctx, int on) {
    const int previous = ctx->capture ? 1 : 0;
    ctx->capture = on != 0;
    return previous;
}

int dwrpSetBorderColour(dwrpContext* ctx, float red, float green, float blue, float alpha) {
    const float c[4] = {red, green, blue, alpha};
    // All four values are checked before one is stored, so a bad value cannot leave the colour
    // half changed.
    for (float v : c)
        if (!std::isfinite(v))
            return 0;
    for (int i = 0; i < 4; ++i) ctx->border[i] = clamp01(c[i]);
    return 1;
}

int dwrpSetInsetColours(dwrpContext* ctx, float red, float green, float blue, float alpha,
                        float opacity) {
    const float c[5] = {red, green, blue, alpha, opacity};
    for (float v : c)
        if (!std::isfinite(v))
            return 0;
    for (int i = 0; i < 4; ++i) ctx->secondColour[i] = clamp01(c[i]);
    ctx->insetOpacity = clamp01(opacity);
    return 1;
}

namespace {

int setControl(float value, float& target) {
    if (!std::isfinite(value))
        return 0;
    target = clamp01(value);
    return 1;
}

int getControl(float value, float* out) {
    if (out)
        *out = value;
    return 1;
}

}  // namespace

int dwrpSetBrightness(dwrpContext* ctx, float value) {
    return setControl(value, ctx->colours.brightness);
}
int dwrpSetContrast(dwrpContext* ctx, float value) {
    return setControl(value, ctx->colours.contrast);
}
int dwrpSetSaturation(dwrpContext* ctx, float value) {
    return setControl(value, ctx->colours.saturation);
}
int dwrpGetBrightness(dwrpContext* ctx, float* value) {
    return getControl(ctx->colours.brightness, value);
}
int dwrpGetContrast(dwrpContext* ctx, float* value) {
    return getControl(ctx->colours.contrast, value);
}
int dwrpGetSaturation(dwrpContext* ctx, float* value) {
    return getControl(ctx->colours.saturation, value);
}

int dwrpSetFullRangeYuv(dwrpContext* ctx, int on) {
    ctx->colours.fullRangeYuv = on != 0;
    return 1;
}

int dwrpSetThreadCount(dwrpContext* ctx, int threads) {
    ctx->fns->setThreads(ctx->device, std::clamp(threads, 0, 256));
    // Reports the count the device says it uses, which need not equal the request: 300 is already
    // cut to 256 before the device sees it.
    return ctx->fns->threads(ctx->device);
}

int dwrpPlaneCount(int layout) {
    return dwrp::layoutPlaneCount(layout);
}

int dwrpColourClass(int layout) {
    return dwrp::layoutColourClass(layout);
}

const void* dwrpRowAddress(const void* base, int pitch, int row) {
    // The pitch is widened before the multiplication: 65536 bytes times row 40000 is 2621440000,
    // more than a 32-bit int can hold. A negative pitch steps backwards through memory.
    return static_cast<const unsigned char*>(base) + static_cast<std::ptrdiff_t>(pitch) * row;
}

}  // extern "C"
