// The flat interface's results and refusals, as callers see them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dwrp.hpp"

namespace {

using Context = dwrp::Context;

// Drives the C-style dwrp functions through small contexts and checks return values, state read
// back and rendered pixels. Most setters here return 1 when they accept a value and 0 when they
// refuse it, and after several refusals a getter confirms that the old state still stands. Pixel
// tests follow one order: image format, render size, output size, mode, then upload and render.
// Output buffers are filled with a marker colour first, so an untouched pixel can be told from a
// drawn one.
constexpr int kW = 32, kH = 24;

// A small raw-frame context: mode 11 draws the frame itself.
Context rawContext() {
    // EXPECT is used here because a gtest ASSERT returns without a value, which does not compile
    // in a function that returns a Context.
    Context ctx(dwrpCreate(nullptr, 1, 2));
    EXPECT_TRUE(ctx);
    dwrpSetImageFormat(ctx.get(), 2, kW, kH);
    dwrpSetRenderSize(ctx.get(), 1, kW, kH);
    dwrpResizeOutput(ctx.get(), kW, kH, 0);
    dwrpSetMode(ctx.get(), 11);
    return ctx;
}

std::vector<uint32_t> solid(uint32_t colour) {
    return std::vector<uint32_t>(kW * kH, colour);
}

// A failed ASSERT leaves only this helper; the calling test carries on. Pitches are in bytes, so a
// row of 32 pixels takes 128, and this one-plane layout leaves the other two planes null.
void upload(dwrpContext* ctx, const std::vector<uint32_t>& frame) {
    const void* planes[3] = {frame.data(), nullptr, nullptr};
    const int pitches[3] = {kW * 4, 0, 0};
    ASSERT_EQ(dwrpSetImage(ctx, 0, planes, pitches), 1);
}

TEST(Interface, ModesStartAtOneAndTwelveIsRefused) {
    Context ctx(dwrpCreate(nullptr, 1, 2));
    int mode = -1;
    dwrpGetMode(ctx.get(), &mode);
    EXPECT_EQ(mode, 1);
    dwrpViewRecord before, after;
    dwrpGetViewRecord(ctx.get(), &before);
    EXPECT_EQ(dwrpSetMode(ctx.get(), 12), 0);
    EXPECT_EQ(dwrpSetMode(ctx.get(), -1), 0);
    dwrpGetMode(ctx.get(), &mode);
    EXPECT_EQ(mode, 1);
    dwrpGetViewRecord(ctx.get(), &after);
    // Comparing the whole record catches a refused mode that still changed some part of the view.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(dwrpSetMode(ctx.get(), 1), 1);
    // A null output pointer is accepted and still returns 1.
    EXPECT_EQ(dwrpGetMode(ctx.get(), nullptr), 1);
}

TEST(Interface, RenderReportsWhetherPixelsWereWritten) {
    Context ctx = rawContext();
    upload(ctx.get(), solid(0x00336699u));
    std::vector<uint32_t> out(kW * kH, 0x12345678u);
    EXPECT_EQ(dwrpRender(ctx.get(), 0, nullptr, 0, 0), 0);
    EXPECT_EQ(dwrpRender(ctx.get(), 0, out.data(), 0, 0), 1);
    // The upload had alpha 0; the render gives back the same colour with alpha 0xFF.
    EXPECT_EQ(out[0], 0xFF336699u);
    // Capture off: nothing is read back.
    EXPECT_EQ(dwrpShowCapture(ctx.get(), 0), 1);
    std::fill(out.begin(), out.end(), 0x12345678u);
    EXPECT_EQ(dwrpRender(ctx.get(), 0, out.data(), 0, 0), 0);
    EXPECT_EQ(out[0], 0x12345678u);
    // Setting the size again returns 0, yet the renders below write pixels once more, so this call
    // also ends the capture-off state.
    EXPECT_EQ(dwrpSetRenderSize(ctx.get(), 1, kW, kH), 0);
    // A slot out of range draws black.
    for (int slot : {1, -1, 99}) {
        // Refilled for every slot, otherwise the black left by the previous one would pass the
        // check.
        std::fill(out.begin(), out.end(), 0x12345678u);
        EXPECT_EQ(dwrpRender(ctx.get(), slot, out.data(), 0, 0), 1);
        for (uint32_t px : out) ASSERT_EQ(px, 0xFF000000u) << "slot " << slot;
    }
    // A slot that never received a frame is black too.
    Context fresh = rawContext();
    EXPECT_EQ(dwrpRender(fresh.get(), 0, out.data(), 0, 0), 1);
    EXPECT_EQ(out[kW * kH / 2], 0xFF000000u);
}

TEST(Interface, RefusalsLeaveTheStateAlone) {
    Context ctx = rawContext();
    int bits = -1;
    struct FlipCase {
        int set, get;
    };
    // Only the low two bits are kept: 6 is binary 110 and reads back as 2. The 4 comes right after
    // 3, so reading 0 shows that it cleared the old bits and was not simply ignored.
    for (const FlipCase c : {FlipCase{3, 3}, FlipCase{4, 0}, FlipCase{1, 1}, FlipCase{6, 2}}) {
        dwrpSetFlip(ctx.get(), c.set);
        dwrpGetFlip(ctx.get(), &bits);
        EXPECT_EQ(bits, c.get) << c.set;
    }
    int level = -1;
    EXPECT_EQ(dwrpSetFilter(ctx.get(), 8), 1);
    EXPECT_EQ(dwrpSetFilter(ctx.get(), 9), 0);
    EXPECT_EQ(dwrpSetFilter(ctx.get(), -1), 0);
    dwrpGetFilter(ctx.get(), &level);
    EXPECT_EQ(level, 8);

    EXPECT_EQ(dwrpSetImageFormat(ctx.get(), 8, kW, kH), 0);
    EXPECT_EQ(dwrpSetImageFormat(ctx.get(), 2, 0, kH), 0);
    EXPECT_EQ(dwrpSetImageFormat(ctx.get(), 2, kW, 100000), 0);
    float cx = 0, cy = 0;
    dwrpGetImageCircle(ctx.get(), &cx, &cy, nullptr);
    // The centre is still 16, 12, taken from the 32 x 24 format set in rawContext, so none of the
    // three refused formats took hold.
    EXPECT_FLOAT_EQ(cx, kW / 2.0f);
    EXPECT_FLOAT_EQ(cy, kH / 2.0f);

    const std::vector<uint32_t> frame = solid(0);
    const void* planes[3] = {frame.data(), nullptr, nullptr};
    // 127 bytes, one less than a row of 32 four-byte pixels needs.
    const int shortPitch[3] = {kW * 4 - 1, 0, 0};
    EXPECT_EQ(dwrpSetImage(ctx.get(), 0, planes, shortPitch), 0);
    const int pitches[3] = {kW * 4, 0, 0};
    EXPECT_EQ(dwrpSetImage(ctx.get(), 1, planes, pitches), 0);
    const void* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(dwrpSetImage(ctx.get(), 0, none, pitches), 0);
    EXPECT_EQ(dwrpSetPosition(ctx.get(), NAN, 0), 0);
}

TEST(Interface, SavedViewsBelongToTheCaller) {
    Context ctx(dwrpCreate(nullptr, 1, 2));
    EXPECT_EQ(dwrpSaveView(ctx.get(), nullptr), 0);
    float* saved = nullptr;
    ASSERT_EQ(dwrpSaveView(ctx.get(), &saved), 1);
    ASSERT_NE(saved, nullptr);
    float copy[10];
    EXPECT_EQ(dwrpCopyView(ctx.get(), copy), 1);
    EXPECT_EQ(std::memcmp(saved, copy, sizeof copy), 0);
    // A drag from the saved view, then the same drag again, lands at the same place.
    dwrpDrag(ctx.get(), saved, 40, 10, 0);
    dwrpViewRecord once, twice;
    dwrpGetViewRecord(ctx.get(), &once);
    dwrpDrag(ctx.get(), saved, 40, 10, 0);
    dwrpGetViewRecord(ctx.get(), &twice);
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0);
    // The buffer outlives its context.
    ctx.reset();
    // Takes the address of the pointer so that it can set it to null, which is why freeing again,
    // or passing null, also returns 1.
    EXPECT_EQ(dwrpFreeView(&saved), 1);
    EXPECT_EQ(saved, nullptr);
    EXPECT_EQ(dwrpFreeView(&saved), 1);
    EXPECT_EQ(dwrpFreeView(nullptr), 1);
}

TEST(Interface, SettingTheSameLensKeepsTheAdjustedCircle) {
    Context ctx(dwrpCreate(nullptr, 1, 2));
    dwrpSetMode(ctx.get(), 5);
    ASSERT_EQ(dwrpSetPosition(ctx.get(), 700, 650), 1);
    float x = 0, y = 0;
    // Counts as the same lens only while 2 is the one this context already has; no earlier call
    // here sets a lens.
    EXPECT_EQ(dwrpSetLens(ctx.get(), 2), 1);
    dwrpGetPosition(ctx.get(), &x, &y);
    EXPECT_FLOAT_EQ(x, 700);
    EXPECT_FLOAT_EQ(y, 650);
    // Another lens recomputes the view, which puts the circle back in the middle.
    dwrpSetLens(ctx.get(), 4);
    dwrpGetPosition(ctx.get(), &x, &y);
    EXPECT_FLOAT_EQ(x, 768);
}

TEST(Interface, LayoutHelpers) {
    struct Case {
        int layout, planes, colourClass;
    };
    // Layouts run from 0 to 7. An unknown one gives colour class 0, but so do layouts 1 and 3, so
    // only a plane count of 0 tells it apart.
    const Case cases[] = {{0, 1, 1}, {1, 1, 0}, {2, 1, 1}, {3, 1, 0}, {4, 1, 2},
                          {5, 3, 3}, {6, 3, 3}, {7, 3, 3}, {8, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(dwrpPlaneCount(c.layout), c.planes) << c.layout;
        EXPECT_EQ(dwrpColourClass(c.layout), c.colourClass) << c.layout;
    }
    const unsigned char buf[64] = {};
    EXPECT_EQ(dwrpRowAddress(buf, 16, 3), buf + 48);
    // With a negative pitch the rows run upwards in memory: from byte 48, three steps of -16 reach
    // byte 0.
    EXPECT_EQ(dwrpRowAddress(buf + 48, -16, 3), buf);
}

TEST(Interface, OddSizedYuv420FramesAndColourControls) {
    // 5 x 3 frame: chroma planes of 2 x 1.
    Context ctx(dwrpCreate(nullptr, 1, 2));
    ASSERT_EQ(dwrpSetImageFormat(ctx.get(), 5, 5, 3), 1);
    dwrpSetRenderSize(ctx.get(), 1, 5, 3);
    dwrpResizeOutput(ctx.get(), 5, 3, 0);
    dwrpSetMode(ctx.get(), 11);
    dwrpSetFullRangeYuv(ctx.get(), 1);
    const uint8_t y[15] = {128, 128, 128, 128, 128, 128, 128, 128,
                           128, 128, 128, 128, 128, 128, 128};
    // Half of 5 x 3 rounds down to 2 x 1, and the arrays hold just those two bytes, so rounding up
    // would read past them.
    const uint8_t u[2] = {128, 128}, v[2] = {128, 128};
    const void* planes[3] = {y, u, v};
    const int pitches[3] = {5, 2, 2};
    ASSERT_EQ(dwrpSetImage(ctx.get(), 0, planes, pitches), 1);
    uint32_t out[15];
    ASSERT_EQ(dwrpRender(ctx.get(), 0, out, 0, 0), 1);
    // Grey within a level (full range centres chroma on 0.5).
    auto grey = [](uint32_t px) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(static_cast<int>((px >> s) & 0xFF) - 128) > 1)
                return false;
        return (px >> 24) == 0xFF;
    };
    for (uint32_t px : out) EXPECT_TRUE(grey(px)) << std::hex << px;
    // Brighter, then back: the frame held is converted again each time.
    EXPECT_EQ(dwrpSetBrightness(ctx.get(), 0.75f), 1);
    dwrpRender(ctx.get(), 0, out, 0, 0);
    EXPECT_NEAR(static_cast<int>(out[7] & 0xFF), 192, 1) << "grey 128 lifted by a quarter";
    // Red must match blue, so brightness has lifted the channels alike. Pixel 7 is the middle of
    // the frame, row 1, column 2.
    EXPECT_NEAR(static_cast<int>((out[7] >> 16) & 0xFF), static_cast<int>(out[7] & 0xFF), 1)
        << "no tint";
    dwrpSetBrightness(ctx.get(), 0.5f);
    dwrpRender(ctx.get(), 0, out, 0, 0);
    EXPECT_TRUE(grey(out[7]));
    float b = 0;
    dwrpGetBrightness(ctx.get(), &b);
    EXPECT_FLOAT_EQ(b, 0.5f);
}

}  // namespace
