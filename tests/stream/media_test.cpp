// Shared session pieces: read pacing, the conversion into the panel buffer and the check of
// a JPEG picture's size before it is decoded.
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

// Threads only for large pictures, never more than four; a live stream never gets frame
// threads, which would hold pictures back.
// Every RTSP open, live or for the archive, over either wire: the hostile-peer bounds, and a
// probe that ends with the first decoded picture instead of measuring the rate over frames
// (which held the first picture back by a second).
TEST(RtspOpenOptions, BoundedProbeThatEndsWithTheFirstPicture) {
    for (const auto wire : {RtspWire::kTcp, RtspWire::kUdp}) {
        AVDictionary* options = nullptr;
        SetRtspOpenOptions(&options, wire);
        const auto value = [&](const char* key) {
            const AVDictionaryEntry* e = av_dict_get(options, key, nullptr, 0);
            return e != nullptr ? std::string(e->value) : std::string("(unset)");
        };
        EXPECT_EQ(value("rtsp_transport"), wire == RtspWire::kUdp ? "udp" : "tcp");
        EXPECT_EQ(value("fpsprobesize"), "0");
        EXPECT_EQ(value("max_streams"), std::to_string(kRtspMaxStreams));
        EXPECT_EQ(value("probesize"), std::to_string(kRtspProbeBytes));
        EXPECT_EQ(value("analyzeduration"), std::to_string(kRtspAnalyzeMicroseconds));
        av_dict_free(&options);
    }
}

// What FFmpeg's open errors tell the user.
TEST(RtspOpenOptions, OpenErrorsNameTheirReason) {
    struct Case {
        int error;
        bool timedOut;
        PanelFailure failure;
        int status;
    };
    const Case cases[] = {
        {AVERROR_HTTP_UNAUTHORIZED, false, PanelFailure::kLoginRefused, 0},
        {AVERROR_HTTP_NOT_FOUND, false, PanelFailure::kNoSuchStream, 0},
        {AVERROR(ECONNREFUSED), false, PanelFailure::kConnectionRefused, 0},
        {AVERROR(ETIMEDOUT), false, PanelFailure::kNoAnswer, 0},
        {AVERROR_EXIT, true, PanelFailure::kNoAnswer, 0},
        {AVERROR(EPROTONOSUPPORT), false, PanelFailure::kTcpRefused, 0},
        {AVERROR_HTTP_FORBIDDEN, false, PanelFailure::kHttpStatus, 403},
        {AVERROR_INVALIDDATA, false, PanelFailure::kNotOpened, 0},
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(RtspOpenFailure(c.error, c.timedOut, status), c.failure) << c.error;
        EXPECT_EQ(status, c.status) << c.error;
    }
}

TEST(DecoderThreads, LargePicturesOnly) {
    const struct {
        int width, height;
        unsigned cores;
        int threads;
    } cases[] = {
        {1280, 960, 8, 1},  {1920, 1080, 8, 1}, {2592, 1944, 1, 1},
        {2592, 1944, 2, 2}, {2048, 2048, 8, 4}, {4000, 3000, 16, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecoderThreadsFor(c.width, c.height, c.cores), c.threads)
            << c.width << "x" << c.height << " on " << c.cores;

    for (const bool live : {true, false}) {
        AVDictionary* options = nullptr;
        SetDecoderThreads(&options, 4000, 3000, live);
        const AVDictionaryEntry* threads = av_dict_get(options, "threads", nullptr, 0);
        ASSERT_NE(threads, nullptr);
        const AVDictionaryEntry* type = av_dict_get(options, "thread_type", nullptr, 0);
        if (std::string(threads->value) == "1") {
            EXPECT_EQ(type, nullptr);
        } else {
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(std::string(type->value), live ? "slice" : "frame+slice");
        }
        av_dict_free(&options);
    }
}

// A picture of `format` whose planes hold smooth ramps (chroma a level every fourth sample, so
// that bilinear and bicubic upsampling, and the chroma siting, differ by less than a level), or
// with `rough` a pattern that changes every pixel.
AVFrame* TestPicture(AVPixelFormat format, int width, int height, bool rough = false) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) != 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < frame->linesize[plane]; ++x) {
                const int value = rough ? x * 7 + y * 13 + plane * 50
                                        : (plane == 0   ? 40 + x * 2 + y
                                           : plane == 1 ? 90 + (x + y) / 4
                                                        : 170 - x / 4);
                frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(value);
            }
        }
    }
    return frame;
}

// `picture` as a JPEG from FFmpeg's Motion-JPEG encoder.
std::vector<uint8_t> EncodeJpeg(const AVFrame* picture) {
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* encoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    if (encoder != nullptr && packet != nullptr) {
        encoder->width = picture->width;
        encoder->height = picture->height;
        encoder->pix_fmt = static_cast<AVPixelFormat>(picture->format);
        encoder->time_base = AVRational{1, 10};
        if (avcodec_open2(encoder, codec, nullptr) == 0 &&
            avcodec_send_frame(encoder, picture) == 0 &&
            avcodec_receive_packet(encoder, packet) == 0)
            out.assign(packet->data, packet->data + packet->size);
    }
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    return out;
}

// The luma rows of every picture decoded from `jpeg` by `decoder`.
std::vector<std::vector<uint8_t>> DecodeLuma(VideoDecoder& decoder, MediaBuffer& buffer, int offset,
                                             const std::vector<uint8_t>& jpeg) {
    std::copy(jpeg.begin(), jpeg.end(), buffer.data() + offset);
    std::vector<std::vector<uint8_t>> pictures;
    decoder.decode(buffer, offset, static_cast<int>(jpeg.size()), [&](const AVFrame* picture) {
        std::vector<uint8_t> luma;
        for (int y = 0; y < picture->height; ++y)
            luma.insert(luma.end(), picture->data[0] + y * picture->linesize[0],
                        picture->data[0] + y * picture->linesize[0] + picture->width);
        pictures.push_back(std::move(luma));
    });
    return pictures;
}

// One decoder reading picture after picture out of one media buffer (as a Motion-JPEG session
// does; its packet storage is reused) decodes each as a fresh decoder does, also when a picture
// outgrows the one before and at another offset in the buffer.
TEST(VideoDecoding, PicturesInARowDecodeLikeFreshOnes) {
    const struct {
        int width, height;
        bool rough;
        int offset;
    } pictures[] = {
        {64, 48, false, 0}, {64, 48, true, 0},    {320, 240, true, 0},
        {32, 16, false, 5}, {320, 240, false, 0}, {64, 48, true, 0},
    };
    MediaBuffer buffer(1 << 20);
    VideoDecoder reused;
    ASSERT_TRUE(reused.open(AV_CODEC_ID_MJPEG));
    for (const auto& p : pictures) {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
        AVFrame* picture = TestPicture(AV_PIX_FMT_YUVJ420P, p.width, p.height, p.rough);
        ASSERT_NE(picture, nullptr);
        const std::vector<uint8_t> jpeg = EncodeJpeg(picture);
        av_frame_free(&picture);
        ASSERT_FALSE(jpeg.empty());

        MediaBuffer freshBuffer(1 << 20);
        VideoDecoder fresh;
        ASSERT_TRUE(fresh.open(AV_CODEC_ID_MJPEG));
        const auto expected = DecodeLuma(fresh, freshBuffer, 0, jpeg);
        ASSERT_EQ(expected.size(), 1u);
        const auto got = DecodeLuma(reused, buffer, p.offset, jpeg);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], expected[0]);
        // The bytes the decoder was given may change at once: the next image is read there.
        std::fill(buffer.data(), buffer.data() + p.offset + jpeg.size(), uint8_t{0x5A});
    }
    EXPECT_EQ(reused.errors(), 0);
}

// The BGRX path: the cached scaling context must give exactly what a fresh context per
// picture gives, also for the full-range formats of Motion-JPEG, and follow a change of size
// or format.
TEST(FrameConversion, CachedContextMatchesAFreshOne) {
    PanelCore panel(0);
    FrameConverter converter;
    converter.setPassPlanes(false);
    const struct {
        AVPixelFormat format;
        int width, height;
    } pictures[] = {
        {AV_PIX_FMT_YUVJ420P, 64, 48}, {AV_PIX_FMT_YUVJ420P, 64, 48}, {AV_PIX_FMT_YUV420P, 64, 48},
        {AV_PIX_FMT_YUVJ422P, 32, 16}, {AV_PIX_FMT_YUV420P, 64, 48},
    };
    for (const auto& p : pictures) {
        AVFrame* frame = TestPicture(p.format, p.width, p.height, true);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(converter.store(panel, frame));

        std::vector<uint8_t> expected(static_cast<size_t>(p.width) * p.height * 4);
        SwsContext* fresh = sws_getContext(p.width, p.height, p.format, p.width, p.height,
                                           AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {expected.data(), nullptr, nullptr, nullptr};
        int strides[4] = {p.width * 4, 0, 0, 0};
        sws_scale(fresh, frame->data, frame->linesize, 0, p.height, planes, strides);
        sws_freeContext(fresh);

        const auto got = panel.frames().currentFrame();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->layout, DWRP_LAYOUT_RGBX);
        EXPECT_EQ(got->width, p.width);
        EXPECT_EQ(got->height, p.height);
        EXPECT_EQ(std::vector<uint8_t>(got->planes[0], got->planes[0] + expected.size()), expected)
            << av_get_pix_fmt_name(p.format);
        av_frame_free(&frame);
    }
}

// The planar YUV forms (4:2:0, 4:2:2, 4:4:4) go to the renderer as the decoder's own planes;
// anything else is converted to BGRX.
TEST(FrameConversion, PlanarYuvIsPassedByReference) {
    const struct {
        AVPixelFormat format;
        AVColorRange range;
        int layout;
        bool fullRange;
        int chromaRowStep;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_YUV420, false, 1},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, DWRP_LAYOUT_YUV420, true, 1},
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_YUV420, true, 1},
        {AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, DWRP_LAYOUT_YUV422, false, 1},
        {AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_YUV422, true, 1},
        {AV_PIX_FMT_YUV444P, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_YUV444, false, 1},
        {AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_YUV444, true, 1},
        {AV_PIX_FMT_NV12, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_RGBX, false, 0},
        {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED, DWRP_LAYOUT_RGBX, false, 0},
    };
    FrameConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        AVFrame* picture = TestPicture(c.format, 34, 22);
        ASSERT_NE(picture, nullptr);
        picture->color_range = c.range;
        const auto frame = converter.convert(picture);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->layout, c.layout);
        EXPECT_EQ(frame->width, 34);
        EXPECT_EQ(frame->height, 22);
        if (c.layout != DWRP_LAYOUT_RGBX) {
            EXPECT_EQ(frame->fullRange, c.fullRange);
            for (int plane = 0; plane < 3; ++plane) {
                EXPECT_EQ(frame->planes[plane], picture->data[plane]) << "a copy was made";
                EXPECT_EQ(frame->pitches[plane],
                          picture->linesize[plane] * (plane == 0 ? 1 : c.chromaRowStep));
            }
        }
        // The frame keeps its planes after the decoder let go of the picture.
        const uint8_t first = frame->planes[0][0];
        av_frame_free(&picture);
        EXPECT_EQ(frame->planes[0][0], first);
    }
}

// The picture in BGRX as exactly as swscale makes it: chroma interpolated at every pixel and
// accurate rounding (the product's fast scaling repeats chroma samples).
std::shared_ptr<PanelFrame> ExactBgrx(const AVFrame* picture) {
    const int w = picture->width, h = picture->height;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    AVPixelFormat source = static_cast<AVPixelFormat>(picture->format);
    SwsContext* exact = sws_getContext(w, h, source, w, h, AV_PIX_FMT_BGRA,
                                       SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr,
                                       nullptr, nullptr);
    uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    sws_scale(exact, picture->data, picture->linesize, 0, h, planes, strides);
    sws_freeContext(exact);
    return MakeBgrxFrame(std::move(pixels), w, h);
}

// Through a panel and its renderer the planes must look like the same picture given in BGRX:
// every layout and range, in the raw-frame mode and a dewarped one.
TEST(FrameConversion, PlanesRenderLikeBgrx) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                     AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUVJ444P};
    constexpr int kW = 96, kH = 64;
    for (const int mode : {11, 1}) {
        for (const AVPixelFormat format : formats) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " mode " +
                         std::to_string(mode));
            AVFrame* picture = TestPicture(format, kW, kH);
            ASSERT_NE(picture, nullptr);
            std::vector<uint32_t> out[2];
            for (int planes = 0; planes < 2; ++planes) {
                PanelCore panel(0);
                panel.frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
                FrameConverter converter;
                if (planes == 1)
                    ASSERT_TRUE(converter.store(panel, picture));
                else
                    panel.frames().storeFrame(ExactBgrx(picture));
                const auto frame = panel.frames().currentFrame();
                EXPECT_EQ(frame->layout != DWRP_LAYOUT_RGBX, planes == 1);
                auto locked = panel.frames().lockRenderer();
                dwrpSetThreadCount(locked.context(), 1);
                dwrpSetMode(locked.context(), mode);
                dwrpSetRenderSize(locked.context(), 1, kW, kH);
                dwrpResizeOutput(locked.context(), kW, kH, 0);
                ASSERT_TRUE(locked.uploadFrame(frame));
                out[planes].assign(static_cast<size_t>(kW) * kH, 0);
                ASSERT_EQ(dwrpRender(locked.context(), 0, out[planes].data(), 0, 0), 1);
            }
            // Both sides round and interpolate chroma in their own way (bicubic against
            // bilinear): on average within one level, none more than three apart. A range,
            // plane or pitch mistake is off by many levels.
            int worst = 0;
            size_t at = 0, sum = 0;
            for (size_t i = 0; i < out[0].size(); ++i) {
                for (int shift = 0; shift < 24; shift += 8) {
                    const int a = static_cast<int>((out[0][i] >> shift) & 0xff);
                    const int b = static_cast<int>((out[1][i] >> shift) & 0xff);
                    sum += static_cast<size_t>(std::abs(a - b));
                    if (std::abs(a - b) > worst) {
                        worst = std::abs(a - b);
                        at = i;
                    }
                }
            }
            EXPECT_LE(worst, 3) << "at x " << at % kW << " y " << at / kW << ": " << std::hex
                                << out[0][at] << " vs " << out[1][at];
            EXPECT_LE(static_cast<double>(sum) / static_cast<double>(out[0].size() * 3), 1.0);
            av_frame_free(&picture);
        }
    }
}

TEST(PictureLimits, JpegFrameHeaderIsReadBeforeDecoding) {
    // SOI, an APP0 segment, SOF0 declaring 16000x12000, then the scan.
    const std::vector<uint8_t> large = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF,
                                        0xC0, 0x00, 0x11, 0x08, 0x2E, 0xE0, 0x3E, 0x80, 0x03,
                                        0x01, 0x22, 0x00, 0xFF, 0xDA, 0x00, 0x02};
    int w = 0, h = 0;
    ASSERT_TRUE(stream::JpegPictureSize(large.data(), static_cast<int>(large.size()), w, h));
    EXPECT_EQ(w, 16000);
    EXPECT_EQ(h, 12000);
    EXPECT_FALSE(PictureSizeAllowed(w, h));
    EXPECT_TRUE(PictureSizeAllowed(8192, 8192));
    EXPECT_FALSE(PictureSizeAllowed(8193, 10));
    EXPECT_EQ(stream::PictureTooLargeText(w, h), "Picture too large: 16000x12000");

    // A cut header or a scan before any frame header: no size.
    EXPECT_FALSE(stream::JpegPictureSize(large.data(), 12, w, h));
    const std::vector<uint8_t> scanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};
    EXPECT_FALSE(
        stream::JpegPictureSize(scanFirst.data(), static_cast<int>(scanFirst.size()), w, h));
}

}  // namespace
}  // namespace halvue::stream
