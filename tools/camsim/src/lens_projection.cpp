#include <memory>

#include "halvue/camsim/fisheye_scene.h"
#include "lens.h"

namespace halvue::camsim {

LensProjection lensProjection(int lensNumber, int width, int height) {
    // The same image circle the renderer assumes for a new source, so the default view fits.
    return lensProjectionWithRadius(
        lensNumber, dwrp::kDefaultRadiusShare * static_cast<float>(std::min(width, height)));
}

LensProjection lensProjectionWithRadius(int lensNumber, double circleRadius) {
    const auto radius = static_cast<float>(circleRadius);
    auto model = std::make_shared<dwrpLensModel>();
    dwrp::lensSelect(*model, lensNumber, radius);
    LensProjection lens;
    lens.maxAngle = static_cast<double>(model->maxDeg) / static_cast<double>(dwrp::kRadToDeg);
    lens.pixelRadius = [model](double angle) {
        return static_cast<double>(dwrp::lensPixelRadius(*model, static_cast<float>(angle)));
    };
    return lens;
}

}  // namespace halvue::camsim
