// Frames lent to the renderer (dwrpSetImageRef) draw exactly what copied frames draw, frame
// after frame, through every kind of draw that reads a different part of the frame: a fixed
// view (which copies only the rows it reads), a view moved between frames and within one, the
// overview inset, two pictures of different sizes taking turns (a panel and its recording)
// and another mode. Each lent frame is scrambled and freed once the next one is lent, so a
// read of an old frame, or of rows the copy missed, shows as a difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

    Frame(int layout, std::mt19937& rng) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 || layout == DWRP_LAYOUT_YUV444 ? kW : kW / 2;
            const int h = p == 0 || layout != DWRP_LAYOUT_YUV420 ? kH : kH / 2;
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

Context makeContext(int layout) {
    Context c(dwrpCreate(nullptr, 1, 2));
    dwrpSetThreadCount(c.get(), 2);
    dwrpSetImageFormat(c.get(), layout, kW, kH);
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

}  // namespace
