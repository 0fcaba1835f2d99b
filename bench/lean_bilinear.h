// The yardstick for the renderer's sampling speed: a lean fixed-point bilinear remap with
// nothing around it. One 8-byte map entry per output pixel (texel index, the two horizontal
// byte weights, the vertical weight ready for a rounding multiply-high), two plain 64-bit
// loads per pixel, multiply-add of bytes and multiply-high, no clamping at run time (the map
// keeps every tap inside the frame). Split over threads by row bands. Frame and map sit on
// huge pages, as the renderer's do.
#pragma once

#include <barrier>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

struct LeanEntry {
    uint32_t index;
    uint8_t left, right;  // 64 - wx, wx
    int16_t down;         // wy * 512: (b - t) * down >> 15 rounds like the vertical step
};
static_assert(sizeof(LeanEntry) == 8);

// Remaps a `srcW` x `srcH` 4-byte-a-pixel frame to `w` x `h` through a map built once.
class LeanBilinear {
public:
    // (sx, sy) in source pixels of output pixel (x, y); false paints it black.
    using MapFn = bool (*)(int x, int y, float* sx, float* sy);
    LeanBilinear(int srcW, int srcH, int w, int h, MapFn fn, int threads);
    ~LeanBilinear();
    LeanBilinear(const LeanBilinear&) = delete;
    LeanBilinear& operator=(const LeanBilinear&) = delete;

    // `src` is copied first into memory on huge pages, as the renderer keeps its frames.
    void upload(const uint32_t* src);
    void run(uint32_t* out);

private:
    void rows(int y0, int y1);

    int w_, h_;
    int stride_;
    LeanEntry* map_ = nullptr;
    uint32_t* src_ = nullptr;
    size_t srcCount_;
    uint32_t* out_ = nullptr;
    int threads_;
    bool quit_ = false;
    std::barrier<> start_, done_;
    std::vector<std::thread> workers_;
};

}  // namespace bench
