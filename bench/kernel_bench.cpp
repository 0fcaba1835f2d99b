// The vector kernels beside their plain references, on the same input: one row of map entries
// of a 1920-pixel view over a 2048 x 2048 frame (span fill), and sampling that row. Each row of
// kSpanKernels / kSampleKernels gives a "reference" and a "vector" benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "sampler.h"
#include "yuv_sampler.h"

namespace {

constexpr int kSource = 2048, kRow = 1920;

// A test frame and the view that points into it. The view borrows the texel memory, so the two are
// kept in one object.
struct Frame {
    dwrp::TexelBuffer texels = dwrp::allocateTexels(kSource, kSource);
    dwrp::Texture view;
    Frame() {
        // The multiplication wraps modulo 2^32 and spreads the small pattern value over the whole
        // word. The factor is odd, so different pattern values stay different and horizontal
        // neighbours never match.
        for (int y = 0; y < kSource; ++y)
            for (int x = 0; x < kSource; ++x)
                texels[static_cast<size_t>(y) * kSource + x] =
                    static_cast<uint32_t>((x * 7) ^ (y * 13)) * 2654435761u;
        view = dwrp::Texture{texels.data(), kSource, kSource, kSource};
    }
};

// Built on the first call and then shared. The benchmarks call it before their timed loops, which
// keeps the 16 MiB fill out of the results.
const Frame& frame() {
    static const Frame f;
    return f;
}

// A row of a turned perspective view: positions step diagonally, a little over a texel each.
std::vector<dwrp::MapEntry> viewRow() {
    std::vector<dwrp::MapEntry> row(kRow);
    for (int c = 0; c < kRow; ++c) {
        // t runs from 0 to just below 1, so x stays between 100 and 1800 and y between 600 and
        // 900. The whole row therefore lies inside the 2048 x 2048 frame.
        const float t = static_cast<float>(c) / kRow;
        row[static_cast<size_t>(c)] = dwrp::makeEntry(frame().view, 100.0f + 1700.0f * t,
                                                      600.0f + 300.0f * std::sin(3.0f * t));
    }
    return row;
}

// A pair to compare under one name. A null vector kernel is allowed and leaves just the reference
// to be registered.
struct SpanKernel {
    const char* name;
    dwrp::SpanEntriesFn reference;
    dwrp::SpanEntriesFn vector;
};
struct SampleKernel {
    const char* name;
    dwrp::SampleRowFn reference;
    dwrp::SampleRowFn vector;
};

void spanBench(benchmark::State& state, dwrp::SpanEntriesFn fn) {
    std::vector<dwrp::MapEntry> out(kRow);
    const dwrp::Texture& t = frame().view;
    // The steps are converted once, since they hold for the whole row; only the position changes
    // from run to run.
    const int32_t dqx = dwrp::spanStep(1.13f), dqy = dwrp::spanStep(0.37f);
    for (auto _ : state) {
        // In runs of eight, as the map builder calls it.
        int32_t qx = dwrp::spanPosition(20.5f), qy = dwrp::spanPosition(300.25f);
        // Each call fills 8 entries, so the position moves on by 8 steps. 1920 / 8 gives 240 calls
        // with no remainder, and the last one ends exactly at the end of out.
        for (int c = 0; c < kRow; c += 8, qx += 8 * dqx, qy += 8 * dqy)
            fn(t, qx, qy, dqx, dqy, out.data() + c, 8);
        benchmark::DoNotOptimize(out.data());
    }
    // Counted in entries, so the rate can be set beside that of spanRunBench(), which fills the
    // same number per iteration.
    state.SetItemsProcessed(state.iterations() * kRow);
}

struct SpanRunKernel {
    const char* name;
    dwrp::SpanRunFn reference;
    dwrp::SpanRunFn vector;
};

// A whole row of spans in one call, as the map builder makes them for a band's row.
void spanRunBench(benchmark::State& state, dwrp::SpanRunFn fn) {
    // 240 spans of 8 entries make up the row of 1920; kRow has to stay a multiple of 8 for out to
    // be filled completely.
    constexpr int kSpans = kRow / 8;
    std::vector<dwrp::MapEntry> out(kRow);
    std::vector<int32_t> qx(kSpans), qy(kSpans), dqx(kSpans), dqy(kSpans);
    for (int i = 0; i < kSpans; ++i) {
        // Start and step come from separate formulas, so a span need not begin where the one
        // before it ended. Starts in x are about 7.9 apart, while 8 steps cover 8 or more.
        const float t = static_cast<float>(i) / kSpans;
        qx[static_cast<size_t>(i)] = dwrp::spanPosition(20.5f + 1900.0f * t);
        qy[static_cast<size_t>(i)] = dwrp::spanPosition(600.0f + 300.0f * std::sin(3.0f * t));
        dqx[static_cast<size_t>(i)] = dwrp::spanStep(1.0f + 0.3f * t);
        dqy[static_cast<size_t>(i)] = dwrp::spanStep(0.9f * std::cos(3.0f * t) * 0.1f);
    }
    const dwrp::Texture& t = frame().view;
    for (auto _ : state) {
        // One call takes all the spans, where spanBench() pays for 240 calls per row.
        fn(t, qx.data(), qy.data(), dqx.data(), dqy.data(), kSpans, 8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRow);
}

void sampleBench(benchmark::State& state, dwrp::SampleRowFn fn) {
    // Static, so the reference and the vector kernels sample the very same entries, and the row is
    // built once before any timing starts.
    static const std::vector<dwrp::MapEntry> row = viewRow();
    std::vector<uint32_t> out(kRow);
    const dwrp::Texture& t = frame().view;
    for (auto _ : state) {
        fn(t.texels, t.stride, row.data(), out.data(), kRow);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRow);
}

// The same row over a 4:2:0 frame of the same size.
void yuvSampleBench(benchmark::State& state, dwrp::YuvSampleRowFn fn,
                    dwrp::YuvPlanSampleFn planFn) {
    static const std::vector<dwrp::MapEntry> row = viewRow();
    // Shared by the two initialisers below, whose order matters: src gives the slot its format and
    // picture, and yuvRow then makes its entries from the slot's texture. It is static because
    // both results go on being used in later runs.
    static dwrp::FrameSlot slot;
    static const dwrp::YuvRowSource src = [] {
        std::vector<uint8_t> planes[3];
        int pitches[3] = {kSource, kSource / 2, kSource / 2};
        planes[0].resize(static_cast<size_t>(kSource) * kSource);
        planes[1].resize(planes[0].size() / 4);
        planes[2].resize(planes[0].size() / 4);
        // Takes bits 24 to 31 of the product as a noisy byte. For i = 1 the product is 0x9E3779B1
        // and the byte 0x9E; for i = 2 it is 0x13C6EF362, and the cast keeps 0x3C.
        for (auto& p : planes)
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        slot.setFormat(5, kSource, kSource);
        const void* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        slot.upload(ptrs, pitches, dwrp::ColourControls{});
        return dwrp::yuvRowSource(slot.yuv(dwrp::ColourControls{}));
    }();
    // Entries for the luma pitch of the planar frame.
    static const std::vector<dwrp::MapEntry> yuvRow = [] {
        const dwrp::Texture t = slot.texture(dwrp::ColourControls{});
        std::vector<dwrp::MapEntry> r(kRow);
        for (int c = 0; c < kRow; ++c) {
            const float f = static_cast<float>(c) / kRow;
            r[static_cast<size_t>(c)] =
                dwrp::makeEntry(t, 100.0f + 1700.0f * f, 600.0f + 300.0f * std::sin(3.0f * f));
        }
        return r;
    }();
    std::vector<uint32_t> out(kRow);
    // Callers pass one of the two functions and null for the other; planFn is the one tested.
    if (planFn) {
        std::vector<int32_t> offsets(kRow);
        std::vector<uint32_t> weights(kRow);
        // The plan is made once, outside the loop, so this branch times sampling from ready
        // offsets and weights. The other branch works from the map entries in every iteration.
        dwrp::yuvPlanRow(src, yuvRow.data(), kRow, offsets.data(), weights.data());
        for (auto _ : state) {
            planFn(src, dwrp::YuvPlanSpan{offsets.data(), weights.data()}, out.data(), kRow);
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        for (auto _ : state) {
            fn(src, yuvRow.data(), out.data(), kRow);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRow);
}

// The upload of one planar frame (2048 x 2048, layout 5 or 7): the repack into luma pairs and
// chroma blocks that every new frame costs.
void yuvUploadBench(benchmark::State& state, int layout) {
    std::vector<uint8_t> planes[3];
    int pitches[3] = {kSource, kSource / 2, kSource / 2};
    planes[0].resize(static_cast<size_t>(kSource) * kSource);
    // Layout 5 halves the chroma in both directions, which gives 1048576 bytes per plane.
    // Otherwise just the width is halved and a plane takes 2097152 bytes; the chroma pitch is 1024
    // either way.
    const size_t chroma = layout == 5 ? planes[0].size() / 4 : planes[0].size() / 2;
    planes[1].resize(chroma);
    planes[2].resize(chroma);
    for (auto& p : planes)
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    dwrp::FrameSlot slot;
    slot.setFormat(layout, kSource, kSource);
    const void* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    for (auto _ : state) benchmark::DoNotOptimize(slot.upload(ptrs, pitches, {}));
    // iterations() comes first so that the product is computed in its 64-bit type; one iteration
    // counts 4194304 pixels.
    state.SetItemsProcessed(state.iterations() * kSource * kSource);
}

// The initialiser runs before main, so the benchmarks are registered by the time BENCHMARK_MAIN
// looks for them. The value true merely gives the lambda something to initialise.
const bool registered = [] {
    benchmark::RegisterBenchmark("yuvUpload420_2048", yuvUploadBench, 5);
    benchmark::RegisterBenchmark("yuvUpload422_2048", yuvUploadBench, 7);
    const SpanKernel spans[] = {
        {"spanEntries_avx2", &dwrp::spanEntriesScalar, dwrp::spanEntriesAvx2Kernel()},
    };
    // One scalar function serves as the reference for all three, and is registered again under
    // each name so that every vector result has its counterpart beside it.
    const SampleKernel samples[] = {
        {"sampleRow_avx2", &dwrp::sampleRowScalar, dwrp::sampleRowAvx2Kernel()},
        {"sampleRow_avx512", &dwrp::sampleRowScalar, dwrp::sampleRowAvx512Kernel()},
        {"sampleRow_avx512_gather", &dwrp::sampleRowScalar, dwrp::sampleRowAvx512GatherKernel()},
    };
    const SpanRunKernel runs[] = {
        {"spanRun_avx2", &dwrp::spanRunScalar, dwrp::spanRunAvx2Kernel()},
        {"spanRun_avx512", &dwrp::spanRunScalar, dwrp::spanRunAvx512Kernel()},
    };
    // Names are built from the table, as in "spanRun_avx2/reference" and "spanRun_avx2/vector".
    // The second is left out when the getter returned null.
    for (const SpanRunKernel& k : runs) {
        benchmark::RegisterBenchmark((std::string(k.name) + "/reference").c_str(), spanRunBench,
                                     k.reference);
        if (k.vector)
            benchmark::RegisterBenchmark((std::string(k.name) + "/vector").c_str(), spanRunBench,
                                         k.vector);
    }
    for (const SpanKernel& k : spans) {
        benchmark::RegisterBenchmark((std::string(k.name) + "/reference").c_str(), spanBench,
                                     k.reference);
        if (k.vector)
            benchmark::RegisterBenchmark((std::string(k.name) + "/vector").c_str(), spanBench,
                                         k.vector);
    }
    for (const SampleKernel& k : samples) {
        benchmark::RegisterBenchmark((std::string(k.name) + "/reference").c_str(), sampleBench,
                                     k.reference);
        if (k.vector)
            benchmark::RegisterBenchmark((std::string(k.name) + "/vector").c_str(), sampleBench,
                                         k.vector);
    }
    // The position of the nullptr selects the branch in yuvSampleBench(): last for map entries,
    // first for a plan.
    benchmark::RegisterBenchmark("yuvSampleRow420_avx2/reference", yuvSampleBench,
                                 &dwrp::yuvSampleRowScalar, nullptr);
    if (const dwrp::YuvSampleRowFn f = dwrp::yuvSampleRowAvx2Kernel())
        benchmark::RegisterBenchmark("yuvSampleRow420_avx2/vector", yuvSampleBench, f, nullptr);
    benchmark::RegisterBenchmark("yuvPlanSample420_avx2/reference", yuvSampleBench, nullptr,
                                 &dwrp::yuvPlanSampleScalar);
    if (const dwrp::YuvPlanSampleFn f = dwrp::yuvPlanSampleAvx2Kernel())
        benchmark::RegisterBenchmark("yuvPlanSample420_avx2/vector", yuvSampleBench, nullptr, f);
    // The AVX-512 kernels have no reference of their own name; compare them with the two scalar
    // runs registered above.
    if (const dwrp::YuvSampleRowFn f = dwrp::yuvSampleRowAvx512Kernel())
        benchmark::RegisterBenchmark("yuvSampleRow420_avx512/vector", yuvSampleBench, f, nullptr);
    if (const dwrp::YuvPlanSampleFn f = dwrp::yuvPlanSampleAvx512Kernel())
        benchmark::RegisterBenchmark("yuvPlanSample420_avx512/vector", yuvSampleBench, nullptr, f);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
