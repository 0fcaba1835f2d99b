// A camera entry for window tests that never connect: a named loopback entry of the given type.
#pragma once

#include "halvue/config.h"

namespace halvue::test {

inline halvue::Camera NamedCamera(const char* name, int32_t type = kCameraTypeIp) {
    halvue::Camera e{};
    e.name = name;
    e.address = "127.0.0.1";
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
