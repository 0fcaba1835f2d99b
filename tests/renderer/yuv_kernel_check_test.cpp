// The vector YUV kernels (AVX2 and AVX-512, through map entries and through a plan) and the
// map-entry kernel against their plain references, byte for byte: every subsampling, odd sizes, the
// frame's borders and corners, weights 0 and 63, black entries, odd row lengths and a large seeded
// random set, under colour controls from neutral to the extremes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "sampler.h"
#include "yuv_sampler.h"

namespace {

using dwrp::MapEntry;

struct Frame {
    int layout, w, h;
};

// A slot holding a random frame of the layout.
struct RandomFrame {
    dwrp::FrameSlot slot;
    dwrp::Texture geometry;

    // The planes are local and gone when the constructor returns, so the slot has to hold its own
    // copy by then. The format is set before the upload, and the geometry is taken after both.
    RandomFrame(const Frame& f, std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<uint8_t> planes[3];
        int pitches[3] = {0, 0, 0};
        for (int p = 0; p < 3; ++p) {
            int pw = 0, ph = 0;
            dwrp::layoutPlaneSize(f.layout, p, f.w, f.h, &pw, &ph);
            pitches[p] = pw + 3;  // a padded pitch
            planes[p].resize(static_cast<size_t>(pitches[p]) * ph + 1);
            for (auto& b : planes[p]) b = static_cast<uint8_t>(byte(rng));
        }
        slot.setFormat(f.layout, f.w, f.h);
        const void* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        EXPECT_TRUE(slot.upload(ptrs, pitches, dwrp::ColourControls{}));
        geometry = slot.texture(dwrp::ColourControls{});
    }
};

// Positions that hit the edges: the borders, half a texel in and out, the last column and
// row, and points whose weights come out 0 or 63.
std::vector<MapEntry> edgeEntries(const dwrp::Texture& t) {
    const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    const float xs[] = {0.0f, 0.25f,     0.5f,     0.5f + 63.0f / 64, 1.0f,
                        1.5f, w - 1.5f,  w - 1.0f, w - 0.5f,          w - 0.25f,
                        w,    w + 0.01f, -0.01f,   2.5f + 1.0f / 64,  3.5f - 1.0f / 128};
    std::vector<MapEntry> out;
    for (float x : xs)
        for (float y : xs) {
            // The list is built from the width, so y is used twice: scaled by h / w, which puts
            // the far-edge values at the bottom edge (63.5 of 64 columns becomes 47.625 of 48
            // rows), and unscaled but capped at h, which keeps the exact fractions meant to give
            // weights of 0 and 63. Fifteen positions on each axis, two entries a pair, make 450.
            const float sy = y * h / w;
            out.push_back(dwrp::makeEntry(t, x, sy));
            out.push_back(dwrp::makeEntry(t, x, y < h ? y : h));
        }
    return out;
}

dwrp::ColourControls controls(int i) {
    const dwrp::ColourControls table[] = {
        {0.5f, 0.5f, 0.5f, false}, {0.5f, 0.5f, 0.5f, true},  {1.0f, 1.0f, 1.0f, false},
        {0.0f, 1.0f, 1.0f, true},  {1.0f, 0.0f, 0.0f, false}, {0.3f, 0.7f, 0.2f, true},
    };
    return table[i % 6];
}

// The vector kernels of one instruction set; null where the processor lacks it.
struct VectorKernels {
    const char* name;
    // This member and the next are functions that return a kernel or null, so the parameter table
    // can be built without asking the processor anything; SetUp makes the calls.
    dwrp::YuvSampleRowFn (*row)();
    dwrp::YuvPlanSampleFn (*plan)();
};
// GoogleTest finds this by its name and argument type and prints the kernel set's name, where it
// would otherwise show the struct's raw bytes.
void PrintTo(const VectorKernels& k, std::ostream* os) {
    *os << k.name;
}

class YuvKernelCheck : public testing::TestWithParam<VectorKernels> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the helpers below may call row_
        // and plan_ without a null check.
        row_ = GetParam().row();
        plan_ = GetParam().plan();
        if (!row_ || !plan_)
            GTEST_SKIP() << "no " << GetParam().name << " on this processor";
    }

    // Rows of every length up to 19 from the start of `map`, then the whole of it.
    void expectSameBytes(const dwrp::YuvRowSource& src, const std::vector<MapEntry>& map) {
        // Lengths 1 to 19 fall below, on and just above 8 and 16, the pixels that one AVX2 or
        // AVX-512 register holds, so whole vectors and leftovers of several sizes are covered.
        std::vector<int> counts;
        for (int n = 1; n < 20 && n <= static_cast<int>(map.size()); ++n) counts.push_back(n);
        counts.push_back(static_cast<int>(map.size()));
        for (int n : counts) {
            // Room behind the row shows a write past its end.
            std::vector<uint32_t> a(static_cast<size_t>(n), 1), b(static_cast<size_t>(n) + 16, 2);
            // The two rows start with different fills, 1 and 2, so a pixel that both kernels skip
            // still differs and fails the comparison.
            dwrp::yuvSampleRowScalar(src, map.data(), a.data(), n);
            row_(src, map.data(), b.data(), n);
            // The 16 guard words are as many as one AVX-512 register stores, so a whole vector
            // written just past the row still lands inside the buffer and is seen.
            ASSERT_EQ(std::count(b.begin() + n, b.end(), 2u), 16) << "wrote past " << n;
            for (int i = 0; i < n; ++i) {
                const MapEntry& e = map[static_cast<size_t>(i)];
                ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)])
                    << "pixel " << i << " of " << n << ": index " << e.index << " weights "
                    << int(e.left) << "," << int(e.right) << "," << int(e.down2) << " code "
                    << int(e.reserved);
            }
        }
    }

    // The plan made from `map` samples what the map samples, through the plain and the
    // vector plan kernels.
    void expectPlanGivesSameBytes(const dwrp::YuvRowSource& src, const std::vector<MapEntry>& map) {
        const int n = static_cast<int>(map.size());
        std::vector<int32_t> offsets(map.size());
        std::vector<uint32_t> weights(map.size());
        // Turns every entry into one offset and one weight word at the same place in the row, so a
        // span may begin at any pixel: offsets + start belongs to map + start.
        dwrp::yuvPlanRow(src, map.data(), n, offsets.data(), weights.data());
        std::vector<uint32_t> want(map.size(), 1);
        // The reference is the plain map-entry kernel, not the plain plan kernel, so a mistake in
        // making the plan shows up even where both plan kernels agree.
        dwrp::yuvSampleRowScalar(src, map.data(), want.data(), n);
        const dwrp::YuvPlanSampleFn kernels[] = {&dwrp::yuvPlanSampleScalar, plan_};
        for (const dwrp::YuvPlanSampleFn fn : kernels) {
            // Every start and length up to 19, then the whole row.
            for (int start = 0; start < 3 && start < n; ++start)
                for (int len = 1; len <= 19 + n; len = len < 19 ? len + 1 : len + n) {
                    // After 19 the length jumps to 19 + n, and the minimum cuts that to what is
                    // left: 451 entries from start 2 give 449. The step after that goes past 19 +
                    // n and ends the loop.
                    const int count = std::min(len, n - start);
                    std::vector<uint32_t> got(static_cast<size_t>(count) + 16, 2);
                    // A span to fetch ahead from, which changes nothing but must be read
                    // only within its length.
                    const dwrp::YuvPlanSpan next{offsets.data() + count, weights.data() + count};
                    dwrp::YuvPlanSpan span{offsets.data() + start, weights.data() + start};
                    // `next` begins at entry `count` and holds n - count entries, so its end is
                    // the plan's end. With count equal to n nothing is left and no next span is
                    // set. `next` is declared outside this block because fn is handed a pointer to
                    // it.
                    if (count < n) {
                        span.next = &next;
                        span.nextCount = n - count;
                    }
                    fn(src, span, got.data(), count);
                    ASSERT_EQ(std::count(got.begin() + count, got.end(), 2u), 16)
                        << "wrote past " << count;
                    for (int i = 0; i < count; ++i) {
                        const MapEntry& e = map[static_cast<size_t>(start + i)];
                        ASSERT_EQ(want[static_cast<size_t>(start + i)], got[static_cast<size_t>(i)])
                            << (fn == &dwrp::yuvPlanSampleScalar ? "plain" : "vector")
                            << " plan, pixel " << start + i << ": index " << e.index << " weights "
                            << int(e.left) << "," << int(e.right) << "," << int(e.down2) << " code "
                            << int(e.reserved);
                    }
                }
        }
    }

    dwrp::YuvSampleRowFn row_ = nullptr;
    dwrp::YuvPlanSampleFn plan_ = nullptr;
};

// The sizes include a single pixel, single columns, and odd widths and heights, where subsampled
// chroma does not divide evenly. In the smallest frames nearly every tap meets a border.
const Frame kFrames[] = {
    {5, 2, 2},   {5, 17, 9}, {5, 64, 48}, {5, 33, 31}, {6, 1, 1}, {6, 17, 9},
    {6, 64, 48}, {7, 3, 2},  {7, 17, 9},  {7, 64, 47}, {5, 1, 5}, {7, 1, 3},
};

TEST_P(YuvKernelCheck, EdgesAndBlackGiveTheSameBytes) {
    std::mt19937 rng(3);
    int i = 0;
    for (const Frame& f : kFrames) {
        SCOPED_TRACE(testing::Message() << "layout " << f.layout << " " << f.w << "x" << f.h);
        const RandomFrame frame(f, rng);
        std::vector<MapEntry> map = edgeEntries(frame.geometry);
        map.push_back(dwrp::blackEntry(frame.geometry));
        for (int c = 0; c < 6; ++c, ++i) {
            const dwrp::YuvRowSource src = dwrp::yuvRowSource(frame.slot.yuv(controls(c + i)));
            expectSameBytes(src, map);
            expectPlanGivesSameBytes(src, map);
        }
    }
}

TEST_P(YuvKernelCheck, SeededRandomEntriesGiveTheSameBytes) {
    std::mt19937 rng(20240611);
    for (const Frame& f : kFrames) {
        SCOPED_TRACE(testing::Message() << "layout " << f.layout << " " << f.w << "x" << f.h);
        const RandomFrame frame(f, rng);
        std::uniform_real_distribution<float> px(-1.0f, f.w + 1.0f), py(-1.0f, f.h + 1.0f);
        // 20000 is a multiple of 16, so the whole row from its start leaves no remainder for a
        // vector kernel; the lengths up to 19 and the plan's starts 1 and 2 supply those.
        std::vector<MapEntry> map(20000);
        for (auto& e : map) e = dwrp::makeEntry(frame.geometry, px(rng), py(rng));
        for (int c = 0; c < 6; ++c) {
            const dwrp::YuvRowSource src = dwrp::yuvRowSource(frame.slot.yuv(controls(c)));
            expectSameBytes(src, map);
            expectPlanGivesSameBytes(src, map);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, YuvKernelCheck,
                         testing::Values(VectorKernels{"avx2", &dwrp::yuvSampleRowAvx2Kernel,
                                                       &dwrp::yuvPlanSampleAvx2Kernel},
                                         VectorKernels{"avx512", &dwrp::yuvSampleRowAvx512Kernel,
                                                       &dwrp::yuvPlanSampleAvx512Kernel}),
                         [](const testing::TestParamInfo<VectorKernels>& p) {
                             // This becomes the end of the test's name, as in
                             // EdgesAndBlackGiveTheSameBytes/avx2, so it must be unique and made
                             // of letters, digits and underscores.
                             return std::string(p.param.name);
                         });

// The map-entry kernel writes the chroma code as well; spans of eight go to the vector kernel.
TEST(MapEntryCheck, VectorSpansGiveTheSameEntriesAsThePlainOnes) {
    const dwrp::SpanEntriesFn avx2 = dwrp::spanEntriesAvx2Kernel();
    if (!avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(5);
    for (const auto& size :
         {std::pair{17, 9}, std::pair{64, 48}, std::pair{1, 1}, std::pair{2048, 1536}}) {
        // No pixels are needed, as an entry is worked out from size and stride. The stride is 10
        // more than the width, so a kernel that built its index with the width would differ from
        // the second row on.
        const dwrp::Texture t{nullptr, size.first, size.second, size.first + 10};
        // Fixed-point positions with kSpanBits fraction bits, from two texels before the frame to
        // two past it, so spans start outside, cross a border or leave the frame.
        std::uniform_int_distribution<int32_t> qx(-2 << dwrp::kSpanBits, (size.first + 2)
                                                                             << dwrp::kSpanBits);
        std::uniform_int_distribution<int32_t> qy(-2 << dwrp::kSpanBits, (size.second + 2)
                                                                             << dwrp::kSpanBits);
        std::uniform_int_distribution<int32_t> step(-3 << dwrp::kSpanBits, 3 << dwrp::kSpanBits);
        for (int n = 0; n < 20000; ++n) {
            // Every few spans a step of 1/64 texel walks the weights through 0 and 63.
            const int32_t dx = n % 5 == 0 ? 1 << (dwrp::kSpanBits - 6) : step(rng);
            const int32_t x = qx(rng), y = qy(rng), dy = step(rng);
            MapEntry a[8], b[8];
            // With different fills a byte that neither kernel writes still differs, so the memcmp
            // also proves that every byte of the eight entries is set.
            std::memset(a, 0xAA, sizeof a);
            std::memset(b, 0x55, sizeof b);
            dwrp::spanEntriesScalar(t, x, y, dx, dy, a, 8);
            avx2(t, x, y, dx, dy, b, 8);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
                << "span at " << x << "," << y << " step " << dx << "," << dy;
        }
    }
}

// Rows of spans as the map builder hands them over: runs of one to many cells, a short last
// span, steps of every size and direction.
TEST(MapEntryCheck, VectorSpanRunsGiveTheSameEntriesAsThePlainOnes) {
    const dwrp::SpanRunFn avx2 = dwrp::spanRunAvx2Kernel();
    if (!avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(8);
    const dwrp::Texture t{nullptr, 300, 200, 316};
    std::uniform_int_distribution<int32_t> qx(-2 << dwrp::kSpanBits, 302 << dwrp::kSpanBits);
    std::uniform_int_distribution<int32_t> qy(-2 << dwrp::kSpanBits, 202 << dwrp::kSpanBits);
    std::uniform_int_distribution<int32_t> step(-3 << dwrp::kSpanBits, 3 << dwrp::kSpanBits);
    std::uniform_int_distribution<int> spans(1, 40), last(1, 8);
    for (int n = 0; n < 3000; ++n) {
        const int count = spans(rng), lastCount = last(rng);
        std::vector<int32_t> x(static_cast<size_t>(count)), y(x.size()), dx(x.size()), dy(x.size());
        for (int i = 0; i < count; ++i) {
            x[static_cast<size_t>(i)] = qx(rng);
            y[static_cast<size_t>(i)] = qy(rng);
            dx[static_cast<size_t>(i)] = step(rng);
            dy[static_cast<size_t>(i)] = step(rng);
        }
        // There is room for `count` full spans and one entry more. Both buffers get the same fill,
        // unlike the single spans above, because the end stays unwritten: 40 spans with a last one
        // of 3 fill 39 * 8 + 3 = 315 of 321 entries. A vector kernel that writes further than the
        // plain one changes the rest and fails.
        std::vector<MapEntry> a(static_cast<size_t>(count) * 8 + 1), b(a.size());
        std::memset(a.data(), 0xAA, a.size() * sizeof(MapEntry));
        std::memset(b.data(), 0xAA, b.size() * sizeof(MapEntry));
        dwrp::spanRunScalar(t, x.data(), y.data(), dx.data(), dy.data(), count, lastCount,
                            a.data());
        avx2(t, x.data(), y.data(), dx.data(), dy.data(), count, lastCount, b.data());
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(MapEntry)), 0)
            << count << " spans, the last of " << lastCount;
    }
}

// Span set-up from grid edges: ordinary positions, halves that round away from zero, values
// that clamp, NaN (a projection that failed) and negative zero.
TEST(MapEntryCheck, VectorSpanSetupGivesTheSameSpansAsThePlainOne) {
    const dwrp::SpanSetupFn avx2 = dwrp::spanSetupAvx2Kernel();
    if (!avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> pos(-40.0f, 2100.0f);
    // The terms with 0.5 / kSpanOne lie half a fixed-point step away from a whole one, where
    // rounding to even and rounding away from zero can part. 3e9 is beyond int32_t even before
    // scaling, so a bare conversion to an integer would have no defined result.
    const float odd[] = {0.0f,
                         -0.0f,
                         0.5f,
                         0.5f + 0.5f / dwrp::kSpanOne,
                         -0.5f / dwrp::kSpanOne,
                         1e5f,
                         -1e5f,
                         3e9f,
                         -3e9f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int n = 0; n < 4000; ++n) {
        const int spans = 1 + n % 37;
        std::vector<float> edges[4];
        for (auto& e : edges) {
            // One more edge than spans, since neighbouring spans share the edge between them.
            e.resize(static_cast<size_t>(spans) + 1);
            for (auto& f : e) f = rng() % 9 == 0 ? odd[rng() % std::size(odd)] : pos(rng);
        }
        const float v = static_cast<float>(n % 8) / 8;
        // One buffer holds the four output rows end to end, at 0, spans, 2 * spans and 3 * spans.
        // Zeros against sevens make a value that neither kernel writes show up.
        std::vector<int32_t> a(4 * static_cast<size_t>(spans)), b(a.size(), 7);
        dwrp::spanSetupScalar(edges[0].data(), edges[1].data(), edges[2].data(), edges[3].data(), v,
                              spans, a.data(), a.data() + spans, a.data() + 2 * spans,
                              a.data() + 3 * spans);
        avx2(edges[0].data(), edges[1].data(), edges[2].data(), edges[3].data(), v, spans, b.data(),
             b.data() + spans, b.data() + 2 * spans, b.data() + 3 * spans);
        ASSERT_EQ(a, b) << spans << " spans at v " << v;
    }
}

// The code agrees with the entry it sits in, whichever way the entry was made.
TEST(MapEntryCheck, CodeNamesTheBlockParityAndHalfWeights) {
    const dwrp::Texture t{nullptr, 40, 30, 48};
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> px(0.0f, 40.0f), py(0.0f, 30.0f);
    for (int n = 0; n < 5000; ++n) {
        const MapEntry e = dwrp::makeEntry(t, px(rng), py(rng));
        // The stride is 48 though the frame is 40 wide, so the index splits by 48: 149 is column 5
        // of row 3.
        const int x0 = static_cast<int>(e.index % 48), y0 = static_cast<int>(e.index / 48);
        // Bits 0 and 1 are the parity of column and row, bit 2 says that the right weight is 32 or
        // more, bit 3 that down2 is 64 or more. Column 5, row 3, right 40 and down2 20 give 1 + 2
        // + 4 + 0 = 7.
        EXPECT_EQ(e.reserved, (x0 & 1) | (y0 & 1) << 1 | (e.right >> 5) << 2 | (e.down2 >> 6) << 3);
    }
}

}  // namespace

// Sampling a lent 4:2:0 frame in place against sampling its copy, byte for byte. Each plane
// ends where an unreadable page begins, so a tap read past a plane's last byte (the bottom
// row, the right edge, a bottom-up frame's first row) crashes the test instead of passing.
class GuardedPlane {
public:
    GuardedPlane(int width, int rows, int pitch, std::mt19937& rng) {
        const long page = sysconf(_SC_PAGESIZE);
        const std::size_t absPitch = static_cast<std::size_t>(std::abs(pitch));
        // The last row holds only `width` bytes: nothing after it is readable.
        const std::size_t bytes = absPitch * static_cast<std::size_t>(rows - 1) + width;
        // Rounds the data up to whole pages and adds one page for the guard. With 4096-byte pages
        // a 17 x 9 plane without padding takes 153 bytes, and (153 + 8191) / 4096 gives 2 pages,
        // 8192 bytes.
        mapped_ = (bytes + 2 * static_cast<std::size_t>(page) - 1) / page * page;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + mapped_ - page, static_cast<std::size_t>(page), PROT_NONE), 0);
        // Pushes the data against the guard page instead of to the start of the mapping: in that
        // example it begins at offset 3943 and ends at 4096, where reading stops being allowed.
        uint8_t* start = base_ + mapped_ - page - bytes;
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::size_t i = 0; i < bytes; ++i) start[i] = static_cast<uint8_t>(byte(rng));
        // Bottom-up frames start at their last row in memory.
        first_ = pitch < 0 ? start + absPitch * static_cast<std::size_t>(rows - 1) : start;
    }
    ~GuardedPlane() { munmap(base_, mapped_); }
    // The object owns its mapping, and a copy would unmap it a second time.
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;
    // The picture's first row. With a negative pitch that is the highest row in memory, and adding
    // the pitch walks back towards the start of the data. The pointer is good for as long as the
    // object lives.
    const uint8_t* rows() const { return first_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* first_ = nullptr;
    std::size_t mapped_ = 0;
};

struct LentShape {
    int w, h;
    int pad;    // pitch beyond each plane's width
    bool flip;  // bottom-up: negative pitches
};

TEST(YuvPlaceCheck, InPlaceSamplesWhatTheCopySamplesThroughEveryKernel) {
    const LentShape shapes[] = {
        {4, 4, 0, false},  {5, 5, 0, false},     {17, 9, 0, false},
        {17, 9, 3, true},  {64, 48, 0, false},   {33, 31, 7, false},
        {33, 31, 0, true}, {200, 151, 0, false}, {201, 150, 64, false},
    };
    struct Kernel {
        const char* name;
        dwrp::YuvPlaceSampleFn fn;
    };
    const Kernel kernels[] = {{"plain", &dwrp::yuvPlaceSampleScalar},
                              {"avx2", dwrp::yuvPlaceSampleAvx2Kernel()},
                              {"avx512", dwrp::yuvPlaceSampleAvx512Kernel()}};
    std::mt19937 rng(26);
    int round = 0;
    for (const LentShape& s : shapes) {
        SCOPED_TRACE(testing::Message()
                     << s.w << "x" << s.h << " pad " << s.pad << (s.flip ? " bottom-up" : ""));
        // Halves round down, so an odd frame has chroma planes that stop short of its last column
        // and row: 33 x 31 gives 16 x 15.
        const int cw = s.w / 2, ch = s.h / 2;
        // The V pitch is one byte wider than the U pitch, so a kernel that steps both planes by
        // the same pitch reads the wrong bytes and fails.
        const int pitches[3] = {(s.w + s.pad) * (s.flip ? -1 : 1), (cw + s.pad) * (s.flip ? -1 : 1),
                                (cw + s.pad + 1) * (s.flip ? -1 : 1)};
        const GuardedPlane y(s.w, s.h, pitches[0], rng), u(cw, ch, pitches[1], rng),
            v(cw, ch, pitches[2], rng);
        dwrp::FrameSlot slot;
        slot.setFormat(5, s.w, s.h);
        const void* ptrs[3] = {y.rows(), u.rows(), v.rows()};
        ASSERT_TRUE(slot.upload(ptrs, pitches, dwrp::ColourControls{}));
        const dwrp::Texture t = slot.texture(dwrp::ColourControls{});

        std::vector<MapEntry> map = edgeEntries(t);
        map.push_back(dwrp::blackEntry(t));
        std::uniform_real_distribution<float> px(-1.0f, s.w + 1.0f), py(-1.0f, s.h + 1.0f);
        for (int i = 0; i < 5000; ++i) map.push_back(dwrp::makeEntry(t, px(rng), py(rng)));
        // Runs of neighbours, as a view reads them, so that whole groups of eight stay inside.
        for (int i = 0; i < 3000; ++i)
            map.push_back(dwrp::makeEntry(t, 1.0f + (s.w - 2.0f) * (i % 61) / 61.0f + i * 0.003f,
                                          1.0f + (s.h - 2.0f) * (i / 61) / 50.0f));
        const int n = static_cast<int>(map.size());

        // `round` runs on from shape to shape, so with three colour settings a shape, two shapes
        // in a row take in all six.
        for (int c = 0; c < 3; ++c, ++round) {
            const dwrp::ColourControls colours = controls(round);
            const dwrp::YuvRowSource src = dwrp::yuvRowSource(slot.yuv(colours));
            // Two plans are made from one map, because offsets into the copy do not fit planes
            // with other pitches. The copy's plan, sampled by the plain kernel, gives the expected
            // row.
            std::vector<int32_t> offsets(map.size()), cells(map.size());
            std::vector<uint32_t> weights(map.size()), placeWeights(map.size());
            dwrp::yuvPlanRow(src, map.data(), n, offsets.data(), weights.data());
            std::vector<uint32_t> want(map.size());
            dwrp::yuvPlanSampleScalar(src, dwrp::YuvPlanSpan{offsets.data(), weights.data()},
                                      want.data(), n);

            dwrp::YuvPlanes planes;
            planes.y = y.rows();
            planes.u = u.rows();
            planes.v = v.rows();
            planes.pitchY = pitches[0];
            planes.pitchU = pitches[1];
            planes.pitchV = pitches[2];
            planes.width = s.w;
            planes.height = s.h;
            planes.chromaWidth = cw;
            planes.chromaHeight = ch;
            // The map's indices were made with the copy's stride, and the black index belongs to
            // the copy as well, so both are handed over beside the lent planes' own pitches.
            planes.lumaPitch = t.stride;
            planes.blackIndex = t.blackIndex();
            planes.k = dwrp::yuvCoefficients(colours, 5);
            ASSERT_TRUE(dwrp::planesSampleInPlace(planes));
            dwrp::yuvPlacePlanRow(src, planes, map.data(), n, cells.data(), placeWeights.data());

            for (const Kernel& k : kernels) {
                if (!k.fn)
                    continue;
                // Every start and length up to 19, then the whole rest.
                for (int start = 0; start < 3; ++start)
                    for (int len = 1; len <= 20; ++len) {
                        // A length of 20 stands for everything from `start` on: 451 edge and black
                        // entries, 5000 random ones and 3000 in runs make 8451, so start 2 leaves
                        // 8449.
                        const int count = len == 20 ? n - start : len;
                        std::vector<uint32_t> got(static_cast<size_t>(count) + 16, 2);
                        k.fn(planes,
                             dwrp::YuvPlanSpan{cells.data() + start, placeWeights.data() + start},
                             got.data(), count);
                        ASSERT_EQ(std::count(got.begin() + count, got.end(), 2u), 16)
                            << k.name << " wrote past " << count;
                        for (int i = 0; i < count; ++i) {
                            const MapEntry& e = map[static_cast<size_t>(start + i)];
                            ASSERT_EQ(want[static_cast<size_t>(start + i)],
                                      got[static_cast<size_t>(i)])
                                << k.name << ", pixel " << start + i << ": index " << e.index
                                << " weights " << int(e.right) << "," << int(e.down2) << " code "
                                << int(e.reserved);
                        }
                    }
            }
        }
    }
}

TEST(YuvPlaceCheck, FramesTooSmallOrPitchesTooWideKeepTheCopy) {
    dwrp::YuvPlanes p;
    const uint8_t byte = 0;
    // The three planes lead to a single byte, so the check may look at pointers, sizes and pitches
    // but has no pixels to read.
    p.y = p.u = p.v = &byte;
    p.width = p.height = 4;
    p.chromaWidth = p.chromaHeight = 2;
    p.pitchY = p.pitchU = p.pitchV = 4;
    p.lumaPitch = 32;
    // The unchanged description has to be accepted first, so that a refusal below can be put down
    // to its one change.
    EXPECT_TRUE(dwrp::planesSampleInPlace(p));
    struct Case {
        const char* what;
        void (*change)(dwrp::YuvPlanes&);
    };
    // 32768 is one more than a signed 16-bit value holds. -32768 would still fit one, yet it must
    // be refused as well.
    const Case cases[] = {
        {"one chroma column", [](dwrp::YuvPlanes& q) { q.chromaWidth = 1; }},
        {"one chroma row", [](dwrp::YuvPlanes& q) { q.chromaHeight = 1; }},
        {"luma pitch past 16 bits", [](dwrp::YuvPlanes& q) { q.pitchY = 32768; }},
        {"chroma pitch past 16 bits", [](dwrp::YuvPlanes& q) { q.pitchV = -32768; }},
        {"no plane", [](dwrp::YuvPlanes& q) { q.u = nullptr; }},
    };
    for (const Case& c : cases) {
        dwrp::YuvPlanes q = p;
        c.change(q);
        EXPECT_FALSE(dwrp::planesSampleInPlace(q)) << c.what;
    }
}
