// The drawing device behind a renderer context: a small table of functions, so that another
// backend (OpenGL) can join beside the software device without touching the callers.
//
// A device owns its frame slots, targets and threads. It is not thread-safe: the context's
// callers serialise every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format.h"

namespace dwrp {

// The exact projection of one drawn rectangle: output position (x, y) in pixels of a w x h
// rectangle, pixel (i, j) centred at (i + 0.5, j + 0.5), to a source position in source
// pixels (texel i covers [i, i + 1), rows top down). False: the pixel shows black; a false
// result may still write the position when it lies off the source, which lets the map
// interpolate across the frame's edge.
struct ExactMap {
    bool (*fn)(const void* user, float x, float y, int w, int h, float* sx, float* sy) = nullptr;
    const void* user = nullptr;
    // Optional: fn for `count` points of a row at x = float(xStart + i * xStep) + xOffset, the
    // same values bit for bit; positions fn leaves alone come back NaN.
    void (*row)(const void* user, int xStart, int xStep, float xOffset, float y, int count, int w,
                int h, float* sx, float* sy, unsigned char* drawn) = nullptr;

    bool operator()(float x, float y, int w, int h, float* sx, float* sy) const {
        return fn(user, x, y, w, h, sx, sy);
    }
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The largest rectangle of the source's aspect ratio centred in a w x h picture.
Rect letterboxRect(int sourceWidth, int sourceHeight, int w, int h);

// Everything one draw needs. Keys: a device rebuilds what it derived from a part (the
// coordinate maps, the outline) only when that part's key differs from the last draw's.
struct DrawRequest {
    int slot = 0;
    uint32_t* pixels = nullptr;  // capture size, B G R 255, rows top down; null: nothing read back
    bool capture = false;
    uint64_t viewKey = 0;    // changes whenever `view` would map differently
    ExactMap view;           // the current mode's projection
    bool letterbox = false;  // draw the view into letterboxRect (the raw-frame mode)
    int filterLevel = 0;     // 0..8
    bool levels = true;      // may sample the smaller levels of planar YUV frames
    ColourControls colours;
    // Overview inset, in output-window pixels (scaled to the capture size when they differ).
    bool inset = false;
    int insetX = 0, insetY = 0, insetSize = 0;
    float insetOpacity = 1.0f;
    float border[4] = {1, 1, 0, 1};
    uint64_t insetKey = 0;           // changes whenever the inset picture or outline would change
    ExactMap insetView;              // the whole fisheye picture into the inset square
    const float* outline = nullptr;  // points (x, y) in inset coordinates -1..1
    int outlineCount = 0;            // points
};

struct Device;

struct DeviceFns {
    const char* name;
    // Null when the device cannot be made. `window` may be null.
    Device* (*create)(void* window, int imageSlots, int captureWidth, int captureHeight);
    void (*destroy)(Device* d);
    void (*setSourceFormat)(Device* d, int layout, int width, int height);
    // False when the slot or the planes are unusable.
    bool (*upload)(Device* d, int slot, const void* const planes[3], const int pitches[3],
                   const ColourControls& colours);
    // As upload, but planar YUV frames are borrowed (FrameSlot::bind).
    bool (*bind)(Device* d, int slot, const void* const planes[3], const int pitches[3]);
    void (*setCaptureSize)(Device* d, int width, int height);
    void (*setOutputSize)(Device* d, int width, int height);
    // True when pixels were written to request.pixels.
    bool (*draw)(Device* d, const DrawRequest& request);
    void (*setThreads)(Device* d, int threads);
    int (*threads)(const Device* d);
    // Memory the device holds now.
    std::size_t (*bytesHeld)(const Device* d);
    // Coordinate maps built so far (whole pictures, not the inset), for tests and benchmarks.
    int (*mapBuilds)(const Device* d);
};

const DeviceFns& softwareDevice();

}  // namespace dwrp
