// Renderer speed: a 2048 x 2048 BGRX fisheye frame drawn to 1920 x 1080 with read-back, with
// the view fixed (the coordinate map is reused) and with the view moved before every frame
// (the map is rebuilt), on one thread and on all of them; and a panel that records, drawing
// its own picture and a 1280 x 960 recording picture in turn with the view fixed; and a new
// 4:2:0 frame lent before every draw, on 1, 2 and 4 threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "context.h"
#include "device_threads.h"
#include "dwrp.hpp"

namespace {

constexpr int kSource = 2048, kWidth = 1920, kHeight = 1080;

const std::vector<uint32_t>& frame() {
    static const std::vector<uint32_t> f = [] {
        std::vector<uint32_t> px(static_cast<size_t>(kSource) * kSource);
        for (int y = 0; y < kSource; ++y)
            for (int x = 0; x < kSource; ++x)
                px[static_cast<size_t>(y) * kSource + x] =
                    (static_cast<uint32_t>((x * 7) ^ (y * 13)) & 0xFFu) |
                    (static_cast<uint32_t>(x / 8) & 0xFFu) << 8 |
                    (static_cast<uint32_t>(y / 8) & 0xFFu) << 16;
        return px;
    }();
    return f;
}

struct Panel {
    dwrp::Context ctx;
    std::vector<uint32_t> out = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight);

    Panel(int mode, int threads) {
        ctx.reset(dwrpCreate(nullptr, 1, 2));
        dwrpSetThreadCount(ctx, threads);
        dwrpSetPanoramaAspect(ctx, 0.3f);
        dwrpSetMode(ctx, 0);
        dwrpSetImageFormat(ctx, 2, kSource, kSource);
        dwrpSetRenderSize(ctx, 1, kWidth, kHeight);
        dwrpResizeOutput(ctx, kWidth, kHeight, 0);
        dwrpSetMode(ctx, mode);
        upload();
        dwrpRender(ctx, 0, out.data(), 0, 0);
    }
    void upload() {
        const void* planes[3] = {frame().data(), nullptr, nullptr};
        const int pitches[3] = {kSource * 4, 0, 0};
        dwrpSetImage(ctx, 0, planes, pitches);
    }
    void drag(int i) {
        const dwrp::SavedView saved(ctx);
        dwrpDrag(ctx, saved.get(), (i & 1) ? -1 : 1, 0, 0);
    }
};

// Arguments: mode, view changing (0/1), threads (0 = all).
void BM_Render(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const bool changing = state.range(1) != 0;
    Panel p(mode, static_cast<int>(state.range(2)));
    int i = 0;
    for (auto _ : state) {
        if (changing)
            p.drag(i++);
        benchmark::DoNotOptimize(dwrpRender(p.ctx, 0, p.out.data(), 0, 0));
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = dwrpSetThreadCount(p.ctx, static_cast<int>(state.range(2)));
    state.counters["contextMB"] =
        static_cast<double>(dwrp::contextBytesHeld(*p.ctx)) / (1024.0 * 1024.0);
    state.SetLabel(dwrp::contextSampler());
}

// One panel frame and one recording frame, as a recording panel draws them: the recording
// size set, drawn, and the panel's size restored. Arguments: mode, threads (0 = all).
void BM_RecordingPanel(benchmark::State& state) {
    constexpr int kRecW = 1280, kRecH = 960;
    Panel p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint32_t> recording(static_cast<size_t>(kRecW) * kRecH);
    const int buildsBefore = p.ctx->fns->mapBuilds(p.ctx->device);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dwrpRender(p.ctx, 0, p.out.data(), 0, 0));
        dwrpSetRenderSize(p.ctx, 1, kRecW, kRecH);
        dwrpResizeOutput(p.ctx, kRecW, kRecH, 0);
        benchmark::DoNotOptimize(dwrpRender(p.ctx, 0, recording.data(), 0, 0));
        dwrpSetRenderSize(p.ctx, 1, kWidth, kHeight);
        dwrpResizeOutput(p.ctx, kWidth, kHeight, 0);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["mapBuilds"] = p.ctx->fns->mapBuilds(p.ctx->device) - buildsBefore;
    state.counters["contextMB"] =
        static_cast<double>(dwrp::contextBytesHeld(*p.ctx)) / (1024.0 * 1024.0);
    state.SetLabel(dwrp::contextSampler());
}

void recordingArgs(benchmark::internal::Benchmark* b) {
    const int all = dwrp::WorkerPool::processorCount();
    for (int mode : {1, 2})
        for (int threads : {1, all}) {
            b->Args({mode, threads});
            if (all == 1)
                break;
        }
    b->ArgNames({"mode", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The copy of one frame into the renderer, which a panel pays per frame besides the draw.
void BM_Upload(benchmark::State& state) {
    Panel p(1, 0);
    for (auto _ : state) p.upload();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same for 4:2:0 planes (luma copied, chroma interleaved with its edges repeated): what a
// decoded frame costs on its way in now that it is not converted first.
void BM_UploadYuv420(benchmark::State& state) {
    std::vector<uint8_t> y(static_cast<size_t>(kSource) * kSource, 100), c(y.size() / 4, 128);
    dwrpContext* ctx = dwrpCreate(nullptr, 1, 2);
    dwrpSetImageFormat(ctx, DWRP_LAYOUT_YUV420, kSource, kSource);
    const void* planes[3] = {y.data(), c.data(), c.data()};
    const int pitches[3] = {kSource, kSource / 2, kSource / 2};
    for (auto _ : state) dwrpSetImage(ctx, 0, planes, pitches);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    dwrpDestroy(ctx);
}

// A live panel over a decoder: a new 4:2:0 frame lent before every draw, the view fixed, so
// that each draw copies what it reads of the frame first. Arguments: mode, threads, picture
// width (16:9), levels (0: plain bilinear sampling of the frame everywhere).
void BM_NewYuvFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(2)), h = w * 9 / 16;
    std::vector<uint8_t> y(static_cast<size_t>(kSource) * kSource), u(y.size() / 4),
        v(y.size() / 4);
    for (int j = 0; j < kSource; ++j)
        for (int i = 0; i < kSource; ++i) {
            y[static_cast<size_t>(j) * kSource + i] = static_cast<uint8_t>((i * 7) ^ (j * 13));
            if ((i | j) % 2 == 0) {
                u[static_cast<size_t>(j / 2) * (kSource / 2) + i / 2] = static_cast<uint8_t>(i / 8);
                v[static_cast<size_t>(j / 2) * (kSource / 2) + i / 2] = static_cast<uint8_t>(j / 8);
            }
        }
    dwrp::Context ctx(dwrpCreate(nullptr, 1, 2));
    dwrpSetThreadCount(ctx, static_cast<int>(state.range(1)));
    dwrpSetPanoramaAspect(ctx, 0.3f);
    dwrpSetImageFormat(ctx, DWRP_LAYOUT_YUV420, kSource, kSource);
    dwrpSetRenderSize(ctx, 1, w, h);
    dwrpResizeOutput(ctx, w, h, 0);
    dwrpSetMode(ctx, static_cast<int>(state.range(0)));
    ctx->levels = state.range(3) != 0;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    const void* planes[3] = {y.data(), u.data(), v.data()};
    const int pitches[3] = {kSource, kSource / 2, kSource / 2};
    for (int i = 0; i < 3; ++i) {  // the map, then the plan
        dwrpSetImageRef(ctx, 0, planes, pitches);
        dwrpRender(ctx, 0, out.data(), 0, 0);
    }
    for (auto _ : state) {
        dwrpSetImageRef(ctx, 0, planes, pitches);
        benchmark::DoNotOptimize(dwrpRender(ctx, 0, out.data(), 0, 0));
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = dwrpSetThreadCount(ctx, static_cast<int>(state.range(1)));
}

void newFrameArgs(benchmark::internal::Benchmark* b) {
    for (int mode : {1, 2, 4}) {
        for (int threads : {1, 2, 4}) b->Args({mode, threads, kWidth, 1});
        b->Args({mode, 1, kWidth, 0});
        // Small panels, with their levels and without.
        for (int width : {960, 480})
            for (int levels : {1, 0}) b->Args({mode, 1, width, levels});
    }
    b->ArgNames({"mode", "threads", "width", "levels"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void renderArgs(benchmark::internal::Benchmark* b) {
    const int all = dwrp::WorkerPool::processorCount();
    for (int mode : {1, 2, 4, 0})
        for (int changing : {0, 1})
            for (int threads : {1, all}) {
                b->Args({mode, changing, threads});
                if (all == 1)
                    break;
            }
    b->ArgNames({"mode", "changing", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Render)->Apply(renderArgs);
BENCHMARK(BM_RecordingPanel)->Apply(recordingArgs);
BENCHMARK(BM_NewYuvFrame)->Apply(newFrameArgs);
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadYuv420)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
