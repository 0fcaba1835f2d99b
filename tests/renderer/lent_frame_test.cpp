// Frames lent to the renderer (dwrpSetImageRef) draw exactly what copied frames draw, frame
// after frame, through every kind of draw that reads a different part of the frame: a fixed
// view (which copies only the rows it reads), a view moved between frames and within one, the
// overview inset, two pictures of different sizes taking turns (a panel and its recording)
// and another mode. Each lent frame is scrambled and freed once the next one is lent, so a
// read of an old frame, or of rows the copy missed, shows as a difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "dwrp.h"

namespace {

struct ContextDeleter {
    void operator()(dwrpContext* c) const { dwrpDestroy(c); }
};
using Context = std::unique_ptr<dwrpContext, ContextDeleter>;

constexpr int kW = 200, kH = 150;

struct Frame {
    std::vector<uint8_t> planes[3];
    int pitches[3] = {0, 0, 0};

    Frame(int layout, std::mt19937& rng, int width = kW, int height = kH) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 || layout == DWRP_LAYOUT_YUV444 ? width : width / 2;
            const int h = p == 0 || layout != DWRP_LAYOUT_YUV420 ? height : height / 2;
            pitches[p] = w + 7;
            planes[p].resize(static_cast<size_t>(pitches[p]) * h);
            for (auto& b : planes[p]) b = static_cast<uint8_t>(byte(rng));
        }
    }
    void give(dwrpContext* c, bool lend) const {
        const void* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        ASSERT_EQ(lend ? dwrpSetImageRef(c, 0, ptrs, pitches) : dwrpSetImage(c, 0, ptrs, pitches),
                  1);
    }
    void scramble() {
        for (auto& p : planes) std::memset(p.data(), 0x5A, p.size());
    }
};

Context makeContext(int layout, int width = kW, int height = kH) {
    Context c(dwrpCreate(nullptr, 1, 2));
    dwrpSetThreadCount(c.get(), 2);
    dwrpSetImageFormat(c.get(), layout, width, height);
    dwrpSetMode(c.get(), 1);
    dwrpSetInset(c.get(), 0, 40);
    return c;
}

// What happens to both renderers after a frame is given; each render is compared.
enum Step { kDraw, kTurn, kInsetOn, kInsetOff, kSmall, kLarge, kPanorama };

TEST(LentFrames, DrawWhatCopiedFramesDraw) {
    const std::vector<std::vector<Step>> frames = {
        {kDraw},          {kDraw, kDraw},  {kDraw},          {kTurn, kDraw},
        {kTurn},          {kTurn},         {kDraw},          {kDraw, kTurn, kDraw},
        {kInsetOn},       {kInsetOff},     {kSmall, kLarge}, {kSmall, kLarge},
        {kSmall, kLarge}, {kLarge, kTurn}, {kPanorama},      {kDraw},
        {kDraw},
    };
    for (int layout : {DWRP_LAYOUT_YUV420, DWRP_LAYOUT_YUV422, DWRP_LAYOUT_YUV444}) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        Context copied = makeContext(layout), lent = makeContext(layout);
        std::mt19937 rng(static_cast<unsigned>(layout));
        std::unique_ptr<Frame> previous;
        float pan = 30;
        int width = 160, height = 96;
        for (size_t f = 0; f < frames.size(); ++f) {
            auto frame = std::make_unique<Frame>(layout, rng);
            frame->give(copied.get(), false);
            frame->give(lent.get(), true);
            if (previous)
                previous->scramble();  // the renderer must not read it any more
            previous = std::move(frame);
            for (Step step : frames[f]) {
                switch (step) {
                    case kTurn:
                        pan += 17;
                        break;
                    case kInsetOn:
                    case kInsetOff:
                        for (dwrpContext* c : {copied.get(), lent.get()})
                            dwrpShowInset(c, step == kInsetOn);
                        break;
                    case kSmall:
                    case kLarge:
                        width = step == kSmall ? 96 : 160;
                        height = step == kSmall ? 64 : 96;
                        break;
                    case kPanorama:
                        for (dwrpContext* c : {copied.get(), lent.get()}) dwrpSetMode(c, 2);
                        break;
                    case kDraw:
                        break;
                }
                std::vector<uint32_t> a(static_cast<size_t>(width) * height, 1), b(a.size(), 2);
                for (dwrpContext* c : {copied.get(), lent.get()}) {
                    dwrpViewRecord rec{};
                    dwrpGetViewRecord(c, &rec);
                    rec.pan = pan;
                    rec.tilt = 60;
                    dwrpSetViewRecord(c, &rec);
                    dwrpSetRenderSize(c, 1, width, height);
                    dwrpResizeOutput(c, width, height, 0);
                }
                ASSERT_EQ(dwrpRender(copied.get(), 0, a.data(), 0, 0), 1);
                ASSERT_EQ(dwrpRender(lent.get(), 0, b.data(), 0, 0), 1);
                ASSERT_EQ(a, b) << "frame " << f << ", step " << step;
            }
        }
    }
}

// Small pictures of a large 4:2:0 frame (the views read far more of the frame than they draw
// pixels, so they sample the lent planes where they lie), between draws that need a copy: a
// turn, the inset, a picture large enough to take the copy again, other modes; a bottom-up
// frame (negative pitches) as well.
TEST(LentFrames, SmallPicturesOfALargeFrameDrawWhatCopiedFramesDraw) {
    constexpr int kBigW = 640, kBigH = 480;
    struct Draw {
        int mode, width, height;
        bool turn, inset;
    };
    const Draw steps[] = {
        {2, 64, 40, false, false},   {2, 64, 40, false, false}, {2, 64, 40, false, false},
        {2, 64, 40, true, false},    {2, 64, 40, false, false}, {2, 64, 40, false, true},
        {2, 64, 40, false, false},   {1, 48, 32, false, false}, {1, 48, 32, false, false},
        {4, 64, 48, false, false},   {4, 64, 48, false, false}, {1, 640, 400, false, false},
        {1, 640, 400, false, false}, {1, 48, 32, false, false}, {1, 48, 32, false, false},
    };
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "bottom-up" : "top-down");
        Context copied = makeContext(DWRP_LAYOUT_YUV420, kBigW, kBigH),
                lent = makeContext(DWRP_LAYOUT_YUV420, kBigW, kBigH);
        std::mt19937 rng(flip ? 7 : 5);
        std::unique_ptr<Frame> previous;
        float pan = 10;
        for (size_t f = 0; f < std::size(steps); ++f) {
            const Draw& s = steps[f];
            auto frame = std::make_unique<Frame>(DWRP_LAYOUT_YUV420, rng, kBigW, kBigH);
            const void* ptrs[3];
            int pitches[3];
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? kBigH : kBigH / 2;
                const uint8_t* first = frame->planes[p].data();
                ptrs[p] =
                    flip ? first + static_cast<size_t>(frame->pitches[p]) * (rows - 1) : first;
                pitches[p] = flip ? -frame->pitches[p] : frame->pitches[p];
            }
            ASSERT_EQ(dwrpSetImage(copied.get(), 0, ptrs, pitches), 1);
            ASSERT_EQ(dwrpSetImageRef(lent.get(), 0, ptrs, pitches), 1);
            if (previous)
                previous->scramble();
            previous = std::move(frame);
            if (s.turn)
                pan += 23;
            std::vector<uint32_t> a(static_cast<size_t>(s.width) * s.height, 1), b(a.size(), 2);
            for (dwrpContext* c : {copied.get(), lent.get()}) {
                dwrpSetMode(c, s.mode);
                dwrpViewRecord rec{};
                dwrpGetViewRecord(c, &rec);
                rec.pan = pan;
                rec.tilt = 50;
                dwrpSetViewRecord(c, &rec);
                dwrpSetRenderSize(c, 1, s.width, s.height);
                dwrpResizeOutput(c, s.width, s.height, 0);
                dwrpShowInset(c, s.inset);
            }
            ASSERT_EQ(dwrpRender(copied.get(), 0, a.data(), 0, 0), 1);
            ASSERT_EQ(dwrpRender(lent.get(), 0, b.data(), 0, 0), 1);
            ASSERT_EQ(a, b) << "frame " << f;
        }
    }
}

// A small fixed view of a large lent frame reads the lent planes themselves at each render
// (no copy of its own): a change made to them after lending shows in the next render.
TEST(LentFrames, ASmallFixedViewReadsTheLentPlanesThemselves) {
    constexpr int kBigW = 640, kBigH = 480, kOutW = 64, kOutH = 40;
    Context lent = makeContext(DWRP_LAYOUT_YUV420, kBigW, kBigH);
    Context copied = makeContext(DWRP_LAYOUT_YUV420, kBigW, kBigH);
    for (dwrpContext* c : {lent.get(), copied.get()}) {
        dwrpSetMode(c, 2);
        dwrpSetRenderSize(c, 1, kOutW, kOutH);
        dwrpResizeOutput(c, kOutW, kOutH, 0);
    }
    std::mt19937 rng(11);
    Frame frame(DWRP_LAYOUT_YUV420, rng, kBigW, kBigH);
    std::vector<uint32_t> a(static_cast<size_t>(kOutW) * kOutH), b(a.size());
    // The map, then the plan.
    for (int i = 0; i < 3; ++i) {
        frame.give(lent.get(), true);
        ASSERT_EQ(dwrpRender(lent.get(), 0, b.data(), 0, 0), 1);
    }
    frame.give(lent.get(), true);
    const Frame other(DWRP_LAYOUT_YUV420, rng, kBigW, kBigH);
    for (int p = 0; p < 3; ++p) frame.planes[p] = other.planes[p];  // same size: same memory
    other.give(copied.get(), false);
    ASSERT_EQ(dwrpRender(copied.get(), 0, a.data(), 0, 0), 1);
    ASSERT_EQ(dwrpRender(lent.get(), 0, b.data(), 0, 0), 1);
    EXPECT_EQ(a, b);
}

}  // namespace
