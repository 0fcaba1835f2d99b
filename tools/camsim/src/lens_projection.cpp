#include "dwrp.hpp"
#include "halvue/camsim/fisheye_scene.h"

namespace halvue::camsim {

LensProjection lensProjection(int lensNumber, int width, int height) {
    // The same image circle the renderer assumes for a new source, so the default view fits.
    return lensProjectionWithRadius(lensNumber, dwrp::defaultCircleRadius(width, height));
}

LensProjection lensProjectionWithRadius(int lensNumber, double circleRadius) {
    const dwrp::LensCurve curve(lensNumber, static_cast<float>(circleRadius));
    LensProjection lens;
    lens.maxAngle = curve.maxAngle();
    lens.pixelRadius = [curve](double angle) { return curve.pixelRadius(angle); };
    return lens;
}

}  // namespace halvue::camsim
