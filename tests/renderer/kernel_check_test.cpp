// Every vectorised kernel against its plain C++ reference: the same input must give the same
// bytes, over hand-picked edge cases (borders, clamps, rounding ties, odd lengths, extreme
// weights, the last column and row) and a large seeded random set. A kernel plugs in with one
// row of kKernels; kernels of a new signature first get a maker like spanKernel().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu.h"
#include "format.h"
#include "sampler.h"
#include "yuv_sampler.h"

namespace {

using dwrp::MapEntry;
using dwrp::Texture;

// One kernel under check. Each case function runs the reference and the vector path on case
// `n` (an edge case index, or a random seed) and returns "" when their bytes agree, else what
// differed.
struct KernelRow {
    std::string name;
    bool present = false;  // false where the build or the processor lacks the vector path
    int edgeCaseCount = 0;
    std::function<std::string(int)> edgeCase;
    std::function<std::string(uint32_t)> randomCase;
};

// Failures name the kernel, not the bytes of its row.
[[maybe_unused]] void PrintTo(const KernelRow& row, std::ostream* os) {
    *os << row.name;
}

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// A texture of `w` x `h` texels with its zero tail, filled by `fill`.
struct TestTexture {
    dwrp::TexelBuffer texels;
    Texture view;
    TestTexture(int w, int h, int stride, const std::function<uint32_t(int, int)>& fill)
        : texels(dwrp::allocateTexels(stride, h)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) texels[static_cast<size_t>(y) * stride + x] = fill(x, y);
        view = Texture{texels.data(), w, h, stride};
    }
};

uint32_t noise(uint32_t seed, int x, int y) {
    uint32_t v =
        (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 2246822519u) ^ seed;
    v ^= v >> 15;
    v *= 2246822519u;
    return v ^ (v >> 13);
}

// --- Span fill: positions stepping linearly become map entries ----------------------------

struct SpanInput {
    int width, height, stride;
    int32_t qx, qy, dqx, dqy;
    int count;
};

std::string describe(const SpanInput& in) {
    std::ostringstream s;
    s << in.width << "x" << in.height << " stride " << in.stride << " q (" << in.qx << ", " << in.qy
      << ") step (" << in.dqx << ", " << in.dqy << ") count " << in.count;
    return s.str();
}

std::string compareSpan(dwrp::SpanEntriesFn reference, dwrp::SpanEntriesFn candidate,
                        const SpanInput& in) {
    const TestTexture t(in.width, in.height, in.stride, [](int, int) { return 0u; });
    // Poisoned outputs: an entry a kernel forgets to write shows.
    std::vector<MapEntry> a(static_cast<size_t>(in.count) + 1, MapEntry{0xDEADBEEF, 1, 2, 3, 4});
    std::vector<MapEntry> b = a;
    reference(t.view, in.qx, in.qy, in.dqx, in.dqy, a.data(), in.count);
    candidate(t.view, in.qx, in.qy, in.dqx, in.dqy, b.data(), in.count);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, &a[i], sizeof x);
        std::memcpy(&y, &b[i], sizeof y);
        if (x != y)
            return describe(in) + ": entry " + std::to_string(i) + " reference " + hex(x) +
                   " vector " + hex(y);
    }
    return {};
}

// Span positions are in 1/16384 texel from the first texel's centre.
constexpr int32_t kOne = 1 << dwrp::kSpanBits;
constexpr int32_t kHalf = kOne / 2;

std::vector<SpanInput> spanEdgeCases() {
    std::vector<SpanInput> cases;
    const struct { int w, h, stride; } sizes[] = {{1, 1, 1}, {2, 2, 3}, {7, 5, 7}, {64, 48, 70}};
    for (const auto& s : sizes) {
        const int32_t hiX = s.w * kOne - kHalf, hiY = s.h * kOne - kHalf;
        // Starting points on every border and clamp: just inside and just outside the frame,
        // the last texel centre, between it and the edge, and the rounding tie to 1/64 texel.
        const int32_t xs[] = {-kHalf - 1,
                              -kHalf,
                              -kHalf + 1,
                              -1,
                              0,
                              1,
                              127,
                              128,
                              129,
                              (s.w - 2) * kOne - 129,
                              (s.w - 2) * kOne - 128,
                              (s.w - 2) * kOne + 5000,
                              (s.w - 1) * kOne - 128,
                              (s.w - 1) * kOne,
                              (s.w - 1) * kOne + 5000,
                              hiX - 1,
                              hiX,
                              hiX + 1};
        const int32_t ys[] = {-kHalf - 1,
                              -kHalf,
                              -1,
                              0,
                              128,
                              (s.h - 2) * kOne + 4000,
                              (s.h - 1) * kOne - 128,
                              (s.h - 1) * kOne + 3000,
                              hiY,
                              hiY + 1};
        // Steps: still, the 1/64-texel rounding pitch, odd, one texel, backwards, diagonal.
        const int32_t steps[][2] = {{0, 0},    {256, 0},        {0, 256},      {1, -1},
                                    {kOne, 0}, {-kOne / 3, 77}, {2049, -2049}, {-1, kOne}};
        for (int32_t x : xs)
            for (int32_t y : ys)
                for (const auto& d : steps)
                    cases.push_back({s.w, s.h, s.stride, x, y, d[0], d[1], 8});
    }
    // Lengths other than the vector width (callers pass any; the tail must match as well).
    for (int count : {0, 1, 7, 9, 16, 17})
        cases.push_back({7, 5, 7, -kHalf - 3 * 256, 3 * kOne - 128, 2 * kOne / 3, 5, count});
    return cases;
}

SpanInput spanRandomInput(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SpanInput in{};
    in.width = pick(1, 70);
    in.height = pick(1, 70);
    in.stride = in.width + pick(0, 5);
    // Starts a little beyond every border; steps from still to a few texels, either way.
    in.qx = pick(-3 * kOne, (in.width + 3) * kOne);
    in.qy = pick(-3 * kOne, (in.height + 3) * kOne);
    in.dqx = pick(-3 * kOne, 3 * kOne);
    in.dqy = pick(-3 * kOne, 3 * kOne);
    if (pick(0, 3) == 0)
        in.dqy = 0;  // a row of a view that is not turned
    in.count = 8;
    return in;
}

KernelRow spanKernel(std::string name, dwrp::SpanEntriesFn reference,
                     dwrp::SpanEntriesFn candidate) {
    auto cases = std::make_shared<std::vector<SpanInput>>(spanEdgeCases());
    KernelRow row;
    row.name = std::move(name);
    row.present = candidate != nullptr;
    row.edgeCaseCount = static_cast<int>(cases->size());
    row.edgeCase = [=](int i) {
        return compareSpan(reference, candidate, (*cases)[static_cast<size_t>(i)]);
    };
    row.randomCase = [=](uint32_t seed) {
        return compareSpan(reference, candidate, spanRandomInput(seed));
    };
    return row;
}

// --- Span runs: a row of spans of eight entries, the last one short ------------------------

struct SpanRunInput {
    int width, height, stride;
    std::vector<int32_t> qx, qy, dqx, dqy;
    int lastCount;
};

std::string compareSpanRun(dwrp::SpanRunFn reference, dwrp::SpanRunFn candidate,
                           const SpanRunInput& in) {
    // Entries depend on the texture's size only.
    const Texture t{nullptr, in.width, in.height, in.stride};
    const int spans = static_cast<int>(in.qx.size());
    // Poisoned, one entry beyond the run: a kernel must write exactly 8 (spans - 1) + lastCount.
    std::vector<MapEntry> a(static_cast<size_t>(spans) * 8 + 1, MapEntry{0xDEADBEEF, 1, 2, 3, 4});
    std::vector<MapEntry> b = a;
    reference(t, in.qx.data(), in.qy.data(), in.dqx.data(), in.dqy.data(), spans, in.lastCount,
              a.data());
    candidate(t, in.qx.data(), in.qy.data(), in.dqx.data(), in.dqy.data(), spans, in.lastCount,
              b.data());
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, &a[i], sizeof x);
        std::memcpy(&y, &b[i], sizeof y);
        if (x != y) {
            const size_t span = std::min<size_t>(i / 8, in.qx.size() - 1);
            return std::to_string(spans) + " spans, last " + std::to_string(in.lastCount) +
                   ", entry " + std::to_string(i) + " of " +
                   describe({in.width, in.height, in.stride, in.qx[span], in.qy[span], in.dqx[span],
                             in.dqy[span], 8}) +
                   ": reference " + hex(x) + " vector " + hex(y);
        }
    }
    return {};
}

// The span edge cases strung into runs: every run length up to a few vector widths (pairs
// and a lone span) with every length of the last span, neighbours inside and outside the
// frame side by side.
std::vector<SpanRunInput> spanRunEdgeCases() {
    const std::vector<SpanInput> singles = spanEdgeCases();
    std::vector<SpanRunInput> cases;
    size_t next = 0;
    for (int spans = 1; spans <= 5; ++spans)
        for (int lastCount = 1; lastCount <= 8; ++lastCount)
            for (int repeat = 0; repeat < 40; ++repeat) {
                SpanRunInput in{};
                in.lastCount = lastCount;
                for (int i = 0; i < spans; ++i) {
                    const SpanInput& s = singles[next++ % singles.size()];
                    if (i == 0) {
                        in.width = s.width;
                        in.height = s.height;
                        in.stride = s.stride;
                    }
                    // Scaled to this run's frame: a quarter of the starts land outside.
                    in.qx.push_back(s.qx % (in.width * kOne + kOne));
                    in.qy.push_back(s.qy % (in.height * kOne + kOne));
                    in.dqx.push_back(s.dqx);
                    in.dqy.push_back(s.dqy);
                }
                cases.push_back(std::move(in));
            }
    return cases;
}

SpanRunInput spanRunRandomInput(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SpanRunInput in{};
    in.width = pick(1, 300);
    in.height = pick(1, 200);
    in.stride = in.width + pick(0, 16);
    const int spans = pick(1, 40);
    in.lastCount = pick(1, 8);
    // Either a smooth row (as a view gives) or unrelated spans.
    const bool smooth = pick(0, 1) == 0;
    int32_t x = pick(-3 * kOne, (in.width + 3) * kOne), y = pick(-3 * kOne, (in.height + 3) * kOne);
    const int32_t dx = pick(-3 * kOne, 3 * kOne), dy = pick(-kOne, kOne);
    for (int i = 0; i < spans; ++i) {
        if (smooth) {
            in.qx.push_back(x);
            in.qy.push_back(y);
            in.dqx.push_back(dx + pick(-50, 50));
            in.dqy.push_back(dy + pick(-50, 50));
            x += 8 * dx;
            y += 8 * dy;
        } else {
            in.qx.push_back(pick(-3 * kOne, (in.width + 3) * kOne));
            in.qy.push_back(pick(-3 * kOne, (in.height + 3) * kOne));
            in.dqx.push_back(pick(-3 * kOne, 3 * kOne));
            in.dqy.push_back(pick(-3 * kOne, 3 * kOne));
        }
    }
    return in;
}

KernelRow spanRunKernel(std::string name, dwrp::SpanRunFn reference, dwrp::SpanRunFn candidate) {
    auto cases = std::make_shared<std::vector<SpanRunInput>>(spanRunEdgeCases());
    KernelRow row;
    row.name = std::move(name);
    row.present = candidate != nullptr;
    row.edgeCaseCount = static_cast<int>(cases->size());
    row.edgeCase = [=](int i) {
        return compareSpanRun(reference, candidate, (*cases)[static_cast<size_t>(i)]);
    };
    row.randomCase = [=](uint32_t seed) {
        return compareSpanRun(reference, candidate, spanRunRandomInput(seed));
    };
    return row;
}

// --- Span set-up: grid edges become a row's spans ------------------------------------------

struct SpanSetupInput {
    std::vector<float> edges[4];  // top x, bottom x, top y, bottom y; spans + 1 each
    float v;
};

std::string compareSpanSetup(dwrp::SpanSetupFn reference, dwrp::SpanSetupFn candidate,
                             const SpanSetupInput& in) {
    const int spans = static_cast<int>(in.edges[0].size()) - 1;
    // Poisoned, one value beyond each array.
    const size_t n = static_cast<size_t>(spans) + 1;
    std::vector<int32_t> a(4 * n, 0x5A5A5A5A), b = a;
    auto run = [&](dwrp::SpanSetupFn fn, std::vector<int32_t>& out) {
        fn(in.edges[0].data(), in.edges[1].data(), in.edges[2].data(), in.edges[3].data(), in.v,
           spans, out.data(), out.data() + n, out.data() + 2 * n, out.data() + 3 * n);
    };
    run(reference, a);
    run(candidate, b);
    static const char* names[] = {"qx", "qy", "dqx", "dqy"};
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            const size_t span = i % n;
            std::ostringstream s;
            s << spans << " spans at v " << in.v << ": " << names[i / n] << "[" << span
              << "] reference " << a[i] << " vector " << b[i];
            if (span < static_cast<size_t>(spans))
                s << " (edges x " << in.edges[0][span] << ".." << in.edges[0][span + 1] << ", y "
                  << in.edges[2][span] << ".." << in.edges[2][span + 1] << ")";
            return s.str();
        }
    return {};
}

// Values where rounding and clamping decide: halves that round away from zero, negative zero,
// values that clamp, NaN (a projection that failed) and infinities.
const float kOddEdges[] = {0.0f,
                           -0.0f,
                           0.5f,
                           0.5f + 0.5f / dwrp::kSpanOne,
                           0.5f - 0.5f / dwrp::kSpanOne,
                           -0.5f / dwrp::kSpanOne,
                           1e5f,
                           -1e5f,
                           3e9f,
                           -3e9f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};

// Every odd value at every edge of the row, for row lengths around the vector widths.
std::vector<SpanSetupInput> spanSetupEdgeCases() {
    std::vector<SpanSetupInput> cases;
    for (int spans : {1, 7, 8, 9, 15, 16, 17, 31, 33}) {
        for (float odd : kOddEdges)
            for (int where = 0; where <= spans; ++where) {
                SpanSetupInput in;
                in.v = static_cast<float>(where % 8) / 8;
                for (int k = 0; k < 4; ++k) {
                    in.edges[k].resize(static_cast<size_t>(spans) + 1);
                    for (int i = 0; i <= spans; ++i)
                        in.edges[k][static_cast<size_t>(i)] = 100.25f + 8.5f * i + 3.0f * k;
                    in.edges[k][static_cast<size_t>(where)] = odd;
                }
                cases.push_back(std::move(in));
            }
    }
    return cases;
}

SpanSetupInput spanSetupRandomInput(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-40.0f, 2100.0f);
    const int spans = 1 + static_cast<int>(rng() % 60);
    SpanSetupInput in;
    in.v = static_cast<float>(rng() % 8) / 8;
    for (auto& e : in.edges) {
        e.resize(static_cast<size_t>(spans) + 1);
        for (auto& f : e) f = rng() % 9 == 0 ? kOddEdges[rng() % std::size(kOddEdges)] : pos(rng);
    }
    return in;
}

KernelRow spanSetupKernel(std::string name, dwrp::SpanSetupFn reference,
                          dwrp::SpanSetupFn candidate) {
    auto cases = std::make_shared<std::vector<SpanSetupInput>>(spanSetupEdgeCases());
    KernelRow row;
    row.name = std::move(name);
    row.present = candidate != nullptr;
    row.edgeCaseCount = static_cast<int>(cases->size());
    row.edgeCase = [=](int i) {
        return compareSpanSetup(reference, candidate, (*cases)[static_cast<size_t>(i)]);
    };
    row.randomCase = [=](uint32_t seed) {
        return compareSpanSetup(reference, candidate, spanSetupRandomInput(seed));
    };
    return row;
}

// --- Sampling: a row of map entries becomes a row of pixels -------------------------------

struct SampleInput {
    int width, height, stride;
    std::function<uint32_t(int, int)> fill;
    std::vector<MapEntry> map;
    std::string what;
};

MapEntry entryAt(const Texture& t, int x0, int y0, int wx, int wy) {
    return MapEntry{static_cast<uint32_t>(y0 * t.stride + x0), static_cast<uint8_t>(64 - wx),
                    static_cast<uint8_t>(wx), static_cast<uint8_t>(2 * wy), 0};
}

std::string compareSample(
    dwrp::SampleRowFn reference, dwrp::SampleRowFn candidate, const SampleInput& in,
    const std::function<void(const Texture&, std::vector<MapEntry>&)>& makeMap) {
    const TestTexture t(in.width, in.height, in.stride, in.fill);
    std::vector<MapEntry> map = in.map;
    if (makeMap)
        makeMap(t.view, map);
    const size_t n = map.size();
    // One poisoned pixel behind the row: a kernel must not write past `count`.
    std::vector<uint32_t> a(n + 1, 0x12345678u), b(n + 1, 0x12345678u);
    reference(t.view.texels, t.view.stride, map.data(), a.data(), static_cast<int>(n));
    candidate(t.view.texels, t.view.stride, map.data(), b.data(), static_cast<int>(n));
    for (size_t i = 0; i <= n; ++i) {
        if (a[i] != b[i]) {
            std::ostringstream s;
            s << in.what << ": pixel " << i << " of " << n;
            if (i < n)
                s << " (index " << map[i].index << ", weights " << int(map[i].left) << "/"
                  << int(map[i].right) << ", down " << int(map[i].down2) << ")";
            s << " reference " << hex(a[i]) << " vector " << hex(b[i]);
            return s.str();
        }
    }
    return {};
}

struct SampleEdgeCase {
    std::string what;
    int width, height, stride;
    std::function<uint32_t(int, int)> fill;
    // Builds the map once the texture exists (entries depend on its stride and tail).
    std::function<void(const Texture&, std::vector<MapEntry>&)> makeMap;
};

std::vector<SampleEdgeCase> sampleEdgeCases() {
    std::vector<SampleEdgeCase> cases;
    const std::function<uint32_t(int, int)> fills[] = {
        [](int, int) { return 0xFFFFFFFFu; },  // every channel at its top
        [](int, int) { return 0u; },
        [](int x, int y) { return ((x + y) & 1) ? 0xFFFFFFFFu : 0u; },  // largest steps
        [](int x, int y) { return noise(7, x, y); },
    };
    const char* fillNames[] = {"white", "black", "checker", "noise"};
    // Every weight pair of interest over every block, at lengths around the vector width.
    static constexpr int weights[] = {0, 1, 31, 32, 33, 62, 63};
    for (int f = 0; f < 4; ++f) {
        for (int count : {1, 7, 8, 9, 15, 16, 17}) {
            cases.push_back({std::string(fillNames[f]) + " weights, count " + std::to_string(count),
                             9, 5, 11, fills[f],
                             [count](const Texture& t, std::vector<MapEntry>& map) {
                                 int k = 0;
                                 for (int wx : weights)
                                     for (int wy : weights) {
                                         const int x0 = k % (t.width - 1), y0 = k % (t.height - 1);
                                         map.push_back(entryAt(t, x0, y0, wx, wy));
                                         ++k;
                                     }
                                 map.resize(static_cast<size_t>(
                                     std::min<int>(count * 7, static_cast<int>(map.size()))));
                             }});
        }
        // The last column and the last row clamp to weight 0 but still read their right and
        // lower neighbours (the next row's first texel, the zero tail); the black entry.
        cases.push_back({std::string(fillNames[f]) + " borders", 9, 5, 11, fills[f],
                         [](const Texture& t, std::vector<MapEntry>& map) {
                             for (int y = 0; y < t.height; ++y)
                                 map.push_back(entryAt(t, t.width - 1, y, 0, 0));
                             for (int x = 0; x < t.width; ++x)
                                 map.push_back(entryAt(t, x, t.height - 1, 0, 0));
                             for (int i = 0; i < 5; ++i) map.push_back(dwrp::blackEntry(t));
                             map.push_back(entryAt(t, t.width - 2, t.height - 2, 63, 63));
                             map.push_back(entryAt(t, 0, 0, 63, 0));
                         }});
        // Entries as the map builder makes them, at and around every edge.
        cases.push_back(
            {std::string(fillNames[f]) + " made entries", 9, 5, 9, fills[f],
             [](const Texture& t, std::vector<MapEntry>& map) {
                 for (float sy : {-0.01f, 0.0f, 0.5f, 0.51f, 2.3f, 4.49f, 4.5f, 4.99f, 5.0f, 5.01f})
                     for (float sx :
                          {-0.01f, 0.0f, 0.5f, 0.508f, 3.7f, 8.49f, 8.5f, 8.9f, 9.0f, 9.01f})
                         map.push_back(dwrp::makeEntry(t, sx, sy));
             }});
    }
    return cases;
}

SampleInput sampleRandomInput(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SampleInput in;
    in.width = pick(2, 40);
    in.height = pick(2, 40);
    in.stride = in.width + pick(0, 3);
    in.fill = [seed](int x, int y) { return noise(seed, x, y); };
    const int count = pick(0, 40);
    in.map.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Any block whose reads stay in the texture (black included), any weights.
        const int x0 = pick(0, in.width - 1), y0 = pick(0, in.height - 1);
        const int wx = pick(0, 63), wy = pick(0, 63);
        MapEntry e{static_cast<uint32_t>(y0 * in.stride + x0), static_cast<uint8_t>(64 - wx),
                   static_cast<uint8_t>(wx), static_cast<uint8_t>(2 * wy), 0};
        if (pick(0, 15) == 0)
            e = MapEntry{static_cast<uint32_t>(in.height * in.stride), 64, 0, 0, 0};
        in.map.push_back(e);
    }
    in.what = "random " + std::to_string(seed) + ", " + std::to_string(in.width) + "x" +
              std::to_string(in.height) + " stride " + std::to_string(in.stride);
    return in;
}

KernelRow sampleKernel(std::string name, dwrp::SampleRowFn reference, dwrp::SampleRowFn candidate) {
    auto cases = std::make_shared<std::vector<SampleEdgeCase>>(sampleEdgeCases());
    KernelRow row;
    row.name = std::move(name);
    row.present = candidate != nullptr;
    row.edgeCaseCount = static_cast<int>(cases->size());
    row.edgeCase = [=](int i) {
        const SampleEdgeCase& c = (*cases)[static_cast<size_t>(i)];
        return compareSample(reference, candidate,
                             SampleInput{c.width, c.height, c.stride, c.fill, {}, c.what},
                             c.makeMap);
    };
    row.randomCase = [=](uint32_t seed) {
        return compareSample(reference, candidate, sampleRandomInput(seed), nullptr);
    };
    return row;
}

// --- Level rows: a row of a half- or quarter-size level of a plane of bytes ----------------

struct LevelInput {
    int w, h, level, y, a, b;
    std::function<uint8_t(int, int)> fill;
    std::string what;
};

std::string compareLevel(const LevelInput& in) {
    const int pitch = in.w + 5;
    std::vector<uint8_t> plane(static_cast<size_t>(pitch) * in.h, 0xEE);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) plane[static_cast<size_t>(y) * pitch + x] = in.fill(x, y);
    const size_t n = static_cast<size_t>(in.b - in.a + 1);
    // One byte past the end on each side shows a write out of bounds.
    std::vector<uint8_t> want(n + 2, 0x5A), got(n + 2, 0x5A);
    dwrp::levelRowPlain(plane.data(), pitch, in.w, in.h, in.level, in.y, in.a, in.b,
                        want.data() + 1);
    dwrp::levelRow(plane.data(), pitch, in.w, in.h, in.level, in.y, in.a, in.b, got.data() + 1);
    for (size_t i = 0; i < n + 2; ++i)
        if (want[i] != got[i])
            return in.what + ": byte " + std::to_string(static_cast<int>(i) - 1) + " is " +
                   std::to_string(got[i]) + ", reference " + std::to_string(want[i]);
    return "";
}

KernelRow levelKernel() {
    // Widths around the vector steps (16 samples of level 1, 8 of level 2), uneven plane
    // edges, all-white blocks (the largest sums) and a checker of 0 and 255 (rounding ties).
    struct Shape {
        int w, h, level;
    };
    static const Shape shapes[] = {{32, 4, 1},  {33, 5, 1}, {31, 3, 1},   {65, 2, 1},
                                   {34, 7, 1},  {32, 8, 2}, {33, 9, 2},   {35, 6, 2},
                                   {63, 11, 2}, {64, 4, 2}, {129, 13, 2}, {96, 3, 1}};
    const std::function<uint8_t(int, int)> fills[] = {
        [](int, int) { return uint8_t{255}; },
        [](int x, int y) { return static_cast<uint8_t>((x + y) % 2 ? 255 : 0); },
        [](int x, int y) { return static_cast<uint8_t>(noise(7, x, y)); }};
    auto cases = std::make_shared<std::vector<LevelInput>>();
    for (const Shape& sh : shapes)
        for (int f = 0; f < 3; ++f) {
            const int n = 1 << sh.level;
            const int rows = (sh.h + n - 1) / n, cols = (sh.w + n - 1) / n;
            for (int y : {0, rows - 1})
                for (auto [a, b] : {std::pair{0, cols - 1}, std::pair{1, cols - 1},
                                    std::pair{3, std::max(3, cols - 2)}})
                    cases->push_back({sh.w, sh.h, sh.level, y, std::min(a, cols - 1), b, fills[f],
                                      std::to_string(sh.w) + "x" + std::to_string(sh.h) +
                                          " level " + std::to_string(sh.level) + " fill " +
                                          std::to_string(f) + " row " + std::to_string(y) +
                                          " columns " + std::to_string(a) + ".." +
                                          std::to_string(b)});
        }
    KernelRow row;
    row.name = "levelRow_sse2";
    row.present = true;
    row.edgeCaseCount = static_cast<int>(cases->size());
    row.edgeCase = [cases](int i) { return compareLevel((*cases)[static_cast<size_t>(i)]); };
    row.randomCase = [](uint32_t seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        LevelInput in;
        in.w = pick(1, 90);
        in.h = pick(1, 20);
        in.level = pick(1, 2);
        const int n = 1 << in.level;
        const int cols = (in.w + n - 1) / n;
        in.y = pick(0, (in.h + n - 1) / n - 1);
        in.a = pick(0, cols - 1);
        in.b = pick(in.a, cols - 1);
        in.fill = [seed](int x, int y) { return static_cast<uint8_t>(noise(seed, x, y)); };
        in.what = "random " + std::to_string(seed);
        return compareLevel(in);
    };
    return row;
}

// --- The kernels ---------------------------------------------------------------------------

std::vector<KernelRow> kernels() {
    return {
        spanKernel("spanEntries_avx2", &dwrp::spanEntriesScalar, dwrp::spanEntriesAvx2Kernel()),
        spanRunKernel("spanRun_avx2", &dwrp::spanRunScalar, dwrp::spanRunAvx2Kernel()),
        spanRunKernel("spanRun_avx512", &dwrp::spanRunScalar, dwrp::spanRunAvx512Kernel()),
        spanSetupKernel("spanSetup_avx2", &dwrp::spanSetupScalar, dwrp::spanSetupAvx2Kernel()),
        spanSetupKernel("spanSetup_avx512", &dwrp::spanSetupScalar, dwrp::spanSetupAvx512Kernel()),
        sampleKernel("sampleRow_avx2", &dwrp::sampleRowScalar, dwrp::sampleRowAvx2Kernel()),
        sampleKernel("sampleRow_avx512", &dwrp::sampleRowScalar, dwrp::sampleRowAvx512Kernel()),
        sampleKernel("sampleRow_avx512_gather", &dwrp::sampleRowScalar,
                     dwrp::sampleRowAvx512GatherKernel()),
        levelKernel(),
    };
}

constexpr uint32_t kRandomCases = 20000;

class KernelCheck : public ::testing::TestWithParam<KernelRow> {};

TEST_P(KernelCheck, SameBytesAsTheReferenceOnEveryEdgeCase) {
    const KernelRow& k = GetParam();
    if (!k.present)
        GTEST_SKIP() << k.name << ": not available on this processor";
    ASSERT_GT(k.edgeCaseCount, 0);
    int failures = 0;
    for (int i = 0; i < k.edgeCaseCount && failures < 5; ++i) {
        const std::string diff = k.edgeCase(i);
        if (!diff.empty()) {
            ADD_FAILURE() << k.name << ": " << diff;
            ++failures;
        }
    }
}

TEST_P(KernelCheck, SameBytesAsTheReferenceOnSeededRandomInput) {
    const KernelRow& k = GetParam();
    if (!k.present)
        GTEST_SKIP() << k.name << ": not available on this processor";
    for (uint32_t seed = 1; seed <= kRandomCases; ++seed) {
        const std::string diff = k.randomCase(seed);
        ASSERT_TRUE(diff.empty()) << k.name << ": " << diff;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelCheck, ::testing::ValuesIn(kernels()),
                         [](const ::testing::TestParamInfo<KernelRow>& row) {
                             return row.param.name;
                         });

// HALVUE_CPU caps the kernels the renderer picks (never widening them past the processor):
// the plain references under "plain", nothing wider than AVX2 under "avx2".
TEST(CpuLevel, TheChosenKernelsAreTheWidestTheCapAllows) {
    const char* cap = std::getenv("HALVUE_CPU");
    const std::string level = dwrp::cpuLevelName();
    if (cap && std::string(cap) == "plain") {
        EXPECT_EQ(level, "plain");
    }
    if (cap && std::string(cap) == "avx2") {
        EXPECT_NE(level, "avx512");
    }
    const bool avx2 = dwrp::cpuHas(dwrp::CpuLevel::Avx2);
    const bool avx512 = dwrp::cpuHas(dwrp::CpuLevel::Avx512);
    EXPECT_EQ(level, avx512 ? "avx512" : (avx2 ? "avx2" : "plain"));
    EXPECT_EQ(dwrp::bestSampleRowName(), level == "plain" ? std::string("scalar") : level);
    const auto widest = [](auto avx512Kernel, auto avx2Kernel, auto plain) {
        return avx512Kernel ? avx512Kernel : (avx2Kernel ? avx2Kernel : plain);
    };
    EXPECT_EQ(dwrp::bestSampleRow(), widest(dwrp::sampleRowAvx512Kernel(),
                                            dwrp::sampleRowAvx2Kernel(), &dwrp::sampleRowScalar));
    EXPECT_EQ(dwrp::bestSpanRun(),
              widest(dwrp::spanRunAvx512Kernel(), dwrp::spanRunAvx2Kernel(), &dwrp::spanRunScalar));
    EXPECT_EQ(dwrp::bestSpanSetup(), widest(dwrp::spanSetupAvx512Kernel(),
                                            dwrp::spanSetupAvx2Kernel(), &dwrp::spanSetupScalar));
    EXPECT_EQ(dwrp::bestYuvPlanSample(),
              widest(dwrp::yuvPlanSampleAvx512Kernel(), dwrp::yuvPlanSampleAvx2Kernel(),
                     &dwrp::yuvPlanSampleScalar));
    if (!avx2) {
        EXPECT_EQ(dwrp::bestSpanEntries(), &dwrp::spanEntriesScalar);
        EXPECT_EQ(dwrp::bestYuvSampleRow(), &dwrp::yuvSampleRowScalar);
    }
    if (!avx512) {
        EXPECT_EQ(dwrp::sampleRowAvx512GatherKernel(), nullptr);
        EXPECT_EQ(dwrp::yuvSampleRowAvx512Kernel(), nullptr);
    }
}

}  // namespace
