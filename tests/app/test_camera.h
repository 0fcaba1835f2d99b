// A camera entry for window tests that never connect: a named loopback entry of the given type.
#pragma once

#include <string_view>

#include "halvue/config.h"
#include "halvue/platform/text.h"

namespace halvue::test {

inline CameraEntry Camera(const char* name, int32_t type = kCameraTypeIp) {
    CameraEntry e{};
    platform::CopyToField(e.name, std::string_view(name));
    platform::CopyToField(e.address, std::string_view("127.0.0.1"));
    e.type = type;
    e.cameraNumber = 1;
    e.streamPort = 554;
    e.httpPort = 80;
    e.defined = 1;
    e.enabled = 1;
    e.lensNumber = 2;
    e.modelCode = 2;
    return e;
}

}  // namespace halvue::test
