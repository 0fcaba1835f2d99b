// Shared session pieces: read pacing and the conversion into the panel buffer.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace halvue::stream {
namespace {

using std::chrono::milliseconds;

TEST(ReadPacing, PausesOnlyWhenTheLastReadHadToWait) {
    struct Case {
        const char* what;
        int lastReadTookMs;
        int sinceReadBeganMs;
        int expectedPauseMs;
    };
    const Case cases[] = {
        {"first read", 0, 0, 0},
        {"data was waiting: drain the backlog", 0, 1, 0},
        {"waited a little: fill up the period", 5, 6, 14},
        {"waited the whole period already", 25, 30, 0},
        {"waited, then decoding took the rest", 5, 20, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PauseBeforeRead(milliseconds(20), milliseconds(c.lastReadTookMs),
                                  milliseconds(c.sinceReadBeganMs)),
                  milliseconds(c.expectedPauseMs))
            << c.what;
    }
}

TEST(ReadPacing, PauseEndsEarlyOnStop) {
    EXPECT_FALSE(PauseFor(milliseconds(60000), [] { return true; }));
    EXPECT_TRUE(PauseFor(milliseconds(0), [] { return false; }));
}

// The cached scaling context must give exactly what a fresh context per picture gives, also for
// the full-range formats of Motion-JPEG, and follow a change of size or format.
TEST(FrameConversion, CachedContextMatchesAFreshOne) {
    PanelCore panel(0);
    FrameConverter converter;
    const struct {
        AVPixelFormat format;
        int width, height;
    } pictures[] = {
        {AV_PIX_FMT_YUVJ420P, 64, 48}, {AV_PIX_FMT_YUVJ420P, 64, 48}, {AV_PIX_FMT_YUV420P, 64, 48},
        {AV_PIX_FMT_YUVJ422P, 32, 16}, {AV_PIX_FMT_YUV420P, 64, 48},
    };
    for (const auto& p : pictures) {
        AVFrame* frame = av_frame_alloc();
        frame->format = p.format;
        frame->width = p.width;
        frame->height = p.height;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows =
                plane == 0 || p.format == AV_PIX_FMT_YUVJ422P ? p.height : p.height / 2;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < frame->linesize[plane]; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        static_cast<uint8_t>(x * 7 + y * 13 + plane * 50);
        }
        ASSERT_TRUE(converter.store(panel, frame));

        std::vector<uint8_t> expected(static_cast<size_t>(p.width) * p.height * 4);
        SwsContext* fresh = sws_getContext(p.width, p.height, p.format, p.width, p.height,
                                           AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {expected.data(), nullptr, nullptr, nullptr};
        int strides[4] = {p.width * 4, 0, 0, 0};
        sws_scale(fresh, frame->data, frame->linesize, 0, p.height, planes, strides);
        sws_freeContext(fresh);

        std::vector<uint8_t> got;
        int w = 0, h = 0, stride = 0;
        ASSERT_TRUE(panel.copyFrame(got, w, h, stride));
        EXPECT_EQ(w, p.width);
        EXPECT_EQ(h, p.height);
        EXPECT_EQ(got, expected) << av_get_pix_fmt_name(p.format);
        av_frame_free(&frame);
    }
}

}  // namespace
}  // namespace halvue::stream
