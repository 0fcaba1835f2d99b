// The parts of dwrp.hpp that need the renderer's own types.
#include <algorithm>

#include "context.h"
#include "dwrp.hpp"
#include "lens.h"

namespace dwrp {

// A null context counts as holding 0 bytes.
std::size_t bytesHeld(const dwrpContext* context) {
    return context != nullptr ? contextBytesHeld(*context) : 0;
}

const char* kernelName() {
    return contextSampler();
}

// The shorter side decides: 1920 x 1080 and 1080 x 1920 give the same radius.
float defaultCircleRadius(int width, int height) {
    return kDefaultRadiusShare * static_cast<float>(std::min(width, height));
}

LensCurve::LensCurve(int lensNumber, float circleRadius) {
    // Filled in through this local pointer first; model_ takes it over only once lensSelect has
    // returned.
    auto model = std::make_shared<dwrpLensModel>();
    lensSelect(*model, lensNumber, circleRadius);
    model_ = std::move(model);
}

double LensCurve::maxAngle() const {
    // The model keeps degrees; the division turns them into radians.
    return static_cast<double>(model_->maxDeg) / static_cast<double>(kRadToDeg);
}

double LensCurve::pixelRadius(double angle) const {
    // The angle is narrowed to float, so digits beyond single precision are lost.
    return static_cast<double>(lensPixelRadius(*model_, static_cast<float>(angle)));
}

}  // namespace dwrp
