// Finding the image circle of a fisheye frame: the lit disc the lens throws on the sensor,
// surrounded by dark. Plain C++; no state; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace dwrp {

// A circle in source pixels, x to the right and y down from the top-left corner of the frame
// (pixel i covers i..i+1).
struct FoundCircle {
    float cx = 0, cy = 0, radius = 0;
};

// One 8-bit luminance plane, rows top-down. Borrowed; the caller keeps the pixels.
struct LumaView {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
};

// Finds the circle in a luminance plane. False when the frame has no dark surround to tell
// the circle by, or too few edge points agree on one circle.
bool FindImageCircle(const LumaView& luma, FoundCircle& out);

// Luminance of a frame in one of the dwrp layouts, at full size. False for a layout or size
// out of range or a missing plane.
bool LumaOfFrame(int layout, int width, int height, const void* const planes[3],
                 const int pitches[3], std::vector<uint8_t>& luma);

}  // namespace dwrp
