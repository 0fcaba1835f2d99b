/*
 * Finds camera models by name or code in a fixed table and copies a model's settings into a
 * camera. The pointers handed out lead into that table, so they stay valid and must not be freed.
 */
#include "halvue/config/models.h"

#include "halvue/config/camera_extra.h"

namespace halvue {

namespace {
// Codes are not positions (11 follows 5), so lookups compare values, and the first match wins.
constexpr CameraModel kModels[] = {
    {99, 1, "-Not Selected-"},
    {1, 1, "RK5-N"},
    {2, 2, "RK5-F"},
    {3, 4, "RK5-M"},
    {4, 2, "TB-4W"},
    {5, 15, "WL-88"},
    {11, 2, "RK7-F"},
    {12, 2, "RK8-F"},
    {21, 14, "UV-9F"},
    {22, 2, "GEN-A"},
    // Any other camera, by a stream address of its own; the lens is chosen per entry.
    {kModelGenericRtsp, kGenericDefaultLens, "Generic RTSP"},
    {kModelGenericHttp, kGenericDefaultLens, "Generic HTTP"},
};
}  // namespace

std::span<const CameraModel> CameraModels() {
    return kModels;
}

const CameraModel* FindModelByName(std::string_view name) {
    for (const auto& m : kModels) {
        if (name == m.name)
            return &m;
    }
    return nullptr;
}

const CameraModel* FindModelByCode(int32_t code) {
    for (const auto& m : kModels) {
        if (m.code == code)
            return &m;
    }
    return nullptr;
}

// An unknown name leaves the entry as it was. "RK5-M" sets code 3 and lens 4, replacing a lens
// chosen earlier.
bool ApplyModelName(Camera& entry, std::string_view name) {
    const CameraModel* m = FindModelByName(name);
    if (!m)
        return false;
    entry.modelCode = m->code;
    entry.lensNumber = m->lensNumber;
    return true;
}

const char* CameraTypeName(int32_t type) {
    switch (type) {
        case kCameraTypeIp:
            return "IP Camera";
        case kCameraTypeNvrE:
            return "NVR-E";
        case kCameraTypeNvrA:
            return "NVR-A";
        default:
            // Callers must be ready for null.
            return nullptr;
    }
}

}  // namespace halvue
