// libdwrp: dewarps fisheye frames into views. Flat C-style interface; every function returns
// 1 done or 0 refused unless stated. Calls on one context must be serialised by the caller;
// different contexts may be used from different threads at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The view record callers store (presets): ten little-endian IEEE floats, 40 bytes, in this
// order. Plain data; the caller owns it.
typedef struct dwrpViewRecord {
    float pan;     // degrees, 0 <= pan < 360
    float tilt;    // degrees; 90 looks along the lens axis
    float zoom;    // mode-dependent scale
    float roll;    // degrees in modes 1, 4, 6; span factor in the panoramas
    float rotX;    // sphere/cylinder rotation, degrees
    float rotY;    // sphere/cylinder rotation, degrees
    float scale;   // sphere/cylinder size; panorama zoom remainder
    float posX;    // image position x
    float posY;    // image position y
    float radius;  // image-circle radius or panorama band radius
} dwrpViewRecord;

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(dwrpViewRecord) == 40, "dwrpViewRecord is a stored 40-byte format");
#endif
