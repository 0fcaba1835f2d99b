#include "halvue/panel/stream_choice.h"

#include <algorithm>
#include <cmath>

namespace halvue {

const char* CameraStreamPickName(CameraStreamPick pick) {
    return pick == CameraStreamPick::kSub ? "sub" : "main";
}

CameraStreamPick ChooseCameraStream(const StreamChoiceInput& in) {
    if (!in.subAvailable || !in.automatic || in.popup || in.singleView || in.recording ||
        in.snapshotPending)
        return CameraStreamPick::kMain;
    const double scale = in.outputPerSubPixel;
    // Before the view's scale is known (no picture yet) the panel stays where it is.
    if (!(scale > 0.0) || !std::isfinite(scale))
        return in.current;
    if (in.current == CameraStreamPick::kSub)
        return scale <= kSubStreamMostOutputPerPixel ? CameraStreamPick::kSub
                                                     : CameraStreamPick::kMain;
    return scale <= kSubStreamReturnOutputPerPixel ? CameraStreamPick::kSub
                                                   : CameraStreamPick::kMain;
}

double ViewOutputPerSourcePixel(const ViewScaleInput& in) {
    constexpr double kPi = 3.14159265358979;
    const double w = in.outputWidth, h = in.outputHeight;
    const double iw = in.imageWidth, ih = in.imageHeight;
    if (w <= 0 || h <= 0 || iw <= 0 || ih <= 0)
        return 0.0;
    const double radius = in.circleRadius > 0.0f ? in.circleRadius : std::min(iw, ih) / 2.0;
    const double zoom = in.zoom;
    switch (in.mode) {
        case 1:
        case 4:
        case 6:
            // zoom / R90 radians per output pixel; an equidistant lens has R90 / (pi / 2)
            // source pixels per radian.
            return zoom > 0.0 ? kPi / (2.0 * zoom) : 0.0;
        case 0:
            // The circle over the shorter side; a zoom below 1 enlarges it.
            return zoom > 0.0 ? std::min(w, h) / (2.0 * radius * zoom) : 0.0;
        case 5:
            return std::min(w, h) / std::min(iw, ih);
        case 11:
            return zoom > 0.0 ? std::min(w, h) / (std::min(iw, ih) * zoom) : 0.0;
        default:
            // Panoramas: half the rim of the circle across the width.
            return w / (kPi * radius);
    }
}

}  // namespace halvue
