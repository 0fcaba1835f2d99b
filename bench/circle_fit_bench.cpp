// Image-circle fitting on simulator frames of live sizes: what "Auto fit" costs on the GUI
// thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "dwrp.h"
#include "halvue/camsim/fisheye_scene.h"

namespace {

void BM_FindImageCircle(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // At 640 x 480 the circle has a radius of 264 around (352, 240), so it sits off centre and the
    // frame cuts it at the top and bottom.
    const halvue::camsim::FisheyeScene scene(
        width, height, halvue::camsim::lensProjectionWithRadius(2, height * 0.55),
        halvue::camsim::PixelPoint{width * 0.55, height * 0.5});
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    // Rendered once ahead of the loop, so that only the fit is timed.
    scene.render(1.7e9, 1, frame.data());
    // Packed pixels need one plane of 4 bytes per pixel; the other two stay empty.
    const void* planes[3] = {frame.data(), nullptr, nullptr};
    const int pitches[3] = {width * 4, 0, 0};
    float cx = 0, cy = 0, r = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            dwrpFindImageCircle(DWRP_LAYOUT_RGBX, width, height, planes, pitches, &cx, &cy, &r));
    }
}
BENCHMARK(BM_FindImageCircle)
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
