#include "capture.h"

#include <algorithm>
#include <new>

#include "halvue/recording/jpeg.h"

namespace halvue {

CaptureSize SnapshotSize(int imageSizeMode, int manualWidth, int manualHeight, int inWidth,
                         int inHeight, int viewWidth, int viewHeight) {
    const float sx = static_cast<float>(inWidth) / static_cast<float>(viewWidth);
    const float sy = static_cast<float>(inHeight) / static_cast<float>(viewHeight);
    CaptureSize size;
    switch (imageSizeMode) {
        case kImageSizeAspect:
            if (sy > sx) {
                const float h = static_cast<float>(viewHeight) * sx;
                size = {inWidth, static_cast<int>(h)};
            } else {
                const float w = static_cast<float>(viewWidth) * sy;
                size = {static_cast<int>(w), inHeight};
            }
            break;
        case kImageSizeManual:
            size = {manualWidth, manualHeight};
            break;
        default:
            size = {inWidth, inHeight};
            break;
    }
    return size;
}

CaptureSize RecordingSize(int imageSizeMode, int manualWidth, int manualHeight, int inWidth,
                          int inHeight) {
    if (imageSizeMode == kImageSizeManual)
        return {manualWidth, manualHeight};
    return {inWidth, inHeight};
}

namespace capture {
namespace {

// Projections whose zoom is a scale per output pixel (perspective views): the same zoom on a
// taller picture shows a wider field. Every other projection fits its picture to the output.
bool ZoomPerPixel(int mode) {
    return mode == 1 || mode == 4 || mode == 6;
}

}  // namespace

Result RenderAndEncode(PanelCore& panel, Buffers& buffers,
                       const std::function<CaptureSize(int width, int height)>& sizeFor,
                       const RecordingEnvironment& environment) {
    Result result;
    // A reference to the stored frame: it never changes, so no copy is needed.
    const std::shared_ptr<const PanelFrame> frame = panel.frames().currentFrame();
    if (!frame)
        return result;
    const int inWidth = frame->width;
    const int inHeight = frame->height;
    const CaptureSize size = sizeFor(inWidth, inHeight);
    const std::size_t jpegBytes = JpegBufferSize(size.width, size.height);
    if (jpegBytes == 0) {
        // Sizes the encoder refuses fail like an encoder error; rendering them is wasted work.
        // A camera that has gone to such a size lets go of the buffers of the last one too.
        buffers.pixels = {};
        buffers.jpeg = {};
        result.status = Result::kEncodeFailed;
        return result;
    }
    const std::size_t pixelCount = static_cast<std::size_t>(size.width) * size.height;
    // Kept from frame to frame, but not at a size far above the one now needed.
    if (buffers.pixels.capacity() > 2 * pixelCount)
        buffers.pixels = {};
    if (buffers.jpeg.capacity() > 2 * jpegBytes)
        buffers.jpeg = {};
    try {
        buffers.pixels.resize(pixelCount);
        buffers.jpeg.resize(jpegBytes);
    } catch (const std::bad_alloc&) {
        buffers.pixels = {};
        buffers.jpeg = {};
        return result;
    }

    bool rendered = false;
    {
        auto locked = panel.frames().lockRenderer();
        dwrpContext* renderer = locked.context();
        if (renderer == nullptr || !locked.uploadFrame(frame))
            return result;
        dwrpViewRecord kept{};
        dwrpGetViewRecord(renderer, &kept);
        int mode = locked.state().viewMode;
        dwrpGetMode(renderer, &mode);
        const ViewSize view = panel.viewSize();
        const int viewWidth = view.width;
        const int viewHeight = view.height;
        const int m = std::min(size.width, size.height);
        dwrpSetInset(renderer, locked.state().insetVisible, m / 5);
        dwrpSetInsetPosition(renderer, m / 10, m / 10);
        dwrpSetRenderSize(renderer, 1, size.width, size.height);
        dwrpResizeOutput(renderer, size.width, size.height, 0);
        // The picture shows what the panel shows: the same field of view at the new size. The
        // record goes in after the resize, so that it is judged against the new size's zoom
        // limits, not the panel's.
        if (ZoomPerPixel(mode) && viewHeight > 0 && size.height != viewHeight) {
            dwrpViewRecord zoomed = kept;
            zoomed.zoom =
                kept.zoom * static_cast<float>(viewHeight) / static_cast<float>(size.height);
            dwrpSetViewRecord(renderer, &zoomed);
        }
        rendered = dwrpRender(renderer, 0, buffers.pixels.data(), 0, 0) == 1;

        // Back to what the panel shows; the picture is ours now, so encoding needs no lock.
        dwrpSetRenderSize(renderer, 1, viewWidth, viewHeight);
        dwrpResizeOutput(renderer, viewWidth, viewHeight, 0);
        dwrpSetViewRecord(renderer, &kept);
    }
    if (!rendered)
        return result;

    std::size_t length = 0;
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(buffers.pixels.data());
    if (EncodeJpeg(pixels, size.width, size.height, buffers.jpeg, length) != 0) {
        result.status = Result::kEncodeFailed;
        return result;
    }
    result.time = environment.localNow();
    const int stamped = StampJpeg(buffers.jpeg, length, result.time);
    if (stamped < 1) {
        result.status = Result::kStampFailed;
        return result;
    }
    result.status = Result::kDone;
    result.length = stamped;
    result.width = size.width;
    result.height = size.height;
    return result;
}

}  // namespace capture
}  // namespace halvue
