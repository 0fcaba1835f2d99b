// Feeds arbitrary text as a slot's record of camera additions (the file's "ConnectEx" values,
// which any editor or older writer may have left). Whatever decodes must be stored again as it
// is read: sanitising it changes nothing, and its encoding decodes to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvue/config/camera_extra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    halvue::CameraExtra extra;
    if (!halvue::DecodeCameraExtra(text, extra))
        return 0;
    const halvue::CameraExtra clean = halvue::SanitizedCameraExtra(extra);
    halvue::CameraExtra again;
    if (!(clean == extra))
        std::abort();
    if (!halvue::DecodeCameraExtra(halvue::EncodeCameraExtra(clean), again) || !(again == clean))
        std::abort();
    return 0;
}
