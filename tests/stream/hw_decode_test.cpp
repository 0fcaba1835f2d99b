// Hardware decoding: which devices a decoder tries, and software decoding taking over when a
// device is missing, cannot be opened or fails mid-stream, without losing a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "hw_decode.h"
#include "media.h"

namespace halvue::stream {
namespace {

// Checks how a hardware decoder is chosen, how NV12 pictures are split into planes, and how
// decoding goes on when a device gives up. EncodeClip makes a short clip with an FFmpeg encoder,
// and VideoDecoder then turns its packets back into pictures that are compared by index. The
// choice depends on state shared by the whole process: the HALVUE_HWDEC variable, the decoding
// setting and the simulated decoder. These are set before a decoder is opened, and ScopedEnv puts
// them back afterwards. RenderNodeHere decides which expectations hold on the machine running the
// tests.
bool RenderNodeHere() {
    // With an error code, a missing /dev/dri gives an empty range and so the answer false, not an
    // exception.
    std::error_code ec;
    // A match at position 0 is a prefix test: renderD128 counts, card0 does not.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return false;
}

std::vector<AVHWDeviceType> TypesOf(const std::vector<HardwareCandidate>& candidates) {
    std::vector<AVHWDeviceType> types;
    for (const auto& c : candidates) types.push_back(c.type);
    return types;
}

// The environment value wins over the setting in both directions: "off" empties the list under
// kAutomatic, and a named device yields a candidate under kOff. The part after the first colon is
// the device path; a type without one leaves the path empty.
TEST(HardwareCandidates, FollowSettingEnvironmentAndCodec) {
    const struct {
        const char* what;
        AVCodecID codec;
        HardwareDecoding mode;
        const char* env;
        std::vector<AVHWDeviceType> expected;
        const char* device;
    } cases[] = {
        {"setting off", AV_CODEC_ID_H264, HardwareDecoding::kOff, nullptr, {}, ""},
        {"environment off", AV_CODEC_ID_HEVC, HardwareDecoding::kAutomatic, "off", {}, ""},
        {"Motion-JPEG never", AV_CODEC_ID_MJPEG, HardwareDecoding::kAutomatic, "vaapi", {}, ""},
        {"unknown device type", AV_CODEC_ID_H264, HardwareDecoding::kAutomatic, "nosuch", {}, ""},
        {"named device overrides the setting",
         AV_CODEC_ID_H264,
         HardwareDecoding::kOff,
         "vaapi:/dev/dri/renderD199",
         {AV_HWDEVICE_TYPE_VAAPI},
         "/dev/dri/renderD199"},
        {"named type, default device",
         AV_CODEC_ID_HEVC,
         HardwareDecoding::kAutomatic,
         "vaapi",
         {AV_HWDEVICE_TYPE_VAAPI},
         ""},
    };
    for (const auto& c : cases) {
        const auto got = HardwareCandidatesFor(c.codec, c.mode, c.env);
        EXPECT_EQ(TypesOf(got), c.expected) << c.what;
        // Cases that expect no candidate stop here, since front() on an empty list is undefined.
        if (!got.empty()) {
            EXPECT_EQ(got.front().device, c.device) << c.what;
            EXPECT_NE(got.front().format, AV_PIX_FMT_NONE) << c.what;
        }
    }
}

// Automatic: VAAPI first, only where a render node exists, then VDPAU, then CUDA.
TEST(HardwareCandidates, AutomaticOrder) {
    const auto types =
        TypesOf(HardwareCandidatesFor(AV_CODEC_ID_H264, HardwareDecoding::kAutomatic, nullptr));
    const bool hasVaapi = !types.empty() && types.front() == AV_HWDEVICE_TYPE_VAAPI;
    // Holds in both directions: VAAPI must lead the list where a render node exists and must not
    // lead it elsewhere.
    EXPECT_EQ(hasVaapi, RenderNodeHere());
    // Starting at -1 lets position 0 pass. Positions must then grow strictly, which also rules out
    // duplicates: VDPAU then CUDA gives 1, 2, while CUDA then VDPAU fails at the second step.
    int last = -1;
    const AVHWDeviceType order[] = {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU,
                                    AV_HWDEVICE_TYPE_CUDA};
    for (AVHWDeviceType t : types) {
        // A type outside the list is found at the end, position 3, and the assertion below stops
        // there.
        const int at =
            static_cast<int>(std::find(std::begin(order), std::end(order), t) - std::begin(order));
        ASSERT_LT(at, 3) << av_hwdevice_get_type_name(t);
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST(SplitNv12, InterleavedChromaBecomesTwoPlanes) {
    // The second size is odd both ways, so the rounding of the chroma planes is tested as well.
    for (const auto& [w, h] : {std::pair{6, 4}, std::pair{5, 3}}) {
        AVFrame* nv12 = av_frame_alloc();
        nv12->format = AV_PIX_FMT_NV12;
        nv12->width = w;
        nv12->height = h;
        ASSERT_EQ(av_frame_get_buffer(nv12, 0), 0);
        // Rows are addressed through linesize, which may be wider than the picture because of
        // alignment.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) nv12->data[0][y * nv12->linesize[0] + x] = y * 16 + x;
        // Chroma sizes round up: 5x3 has 3x2 chroma samples. Rounding down would leave the last
        // column and row unchecked.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                // The two chroma components use separate ranges, 100 to 112 and 200 to 212, so
                // swapped planes or a wrong row step show up as wrong values.
                nv12->data[1][y * nv12->linesize[1] + 2 * x] = 100 + y * 10 + x;
                nv12->data[1][y * nv12->linesize[1] + 2 * x + 1] = 200 + y * 10 + x;
            }
        AVFrame* out = SplitNv12(nv12);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out->data[0][y * out->linesize[0] + x], y * 16 + x) << w << "x" << h;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                ASSERT_EQ(out->data[1][y * out->linesize[1] + x], 100 + y * 10 + x);
                ASSERT_EQ(out->data[2][y * out->linesize[2] + x], 200 + y * 10 + x);
            }
        // The split picture is a frame of its own, and the source stays with the caller, so both
        // are freed.
        av_frame_free(&out);
        av_frame_free(&nv12);
    }
}

// A short H.264 stream, keyframes every ten pictures, each picture a different shade.
struct Clip {
    AVCodecParameters* parameters = nullptr;
    std::vector<AVPacket*> packets;
    // The clip owns its packets and parameters. Both free calls accept null, so a clip whose
    // encoding failed early is destroyed normally. Pass it by reference, as a copy would free the
    // same memory again.
    ~Clip() {
        for (AVPacket*& p : packets) av_packet_free(&p);
        avcodec_parameters_free(&parameters);
    }
};

// Picture i has luma 16 + 6 * i, so 30 pictures run from 16 to 190. Above 40 pictures the value
// would pass 255 and wrap in memset. The result is false if the encoder is missing, does not open,
// or gives a packet count other than the picture count.
bool EncodeClip(Clip& clip, AVCodecID id, int pictures) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr)
        return false;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 15};
    // Keyframes fall on pictures 0, 10 and 20, which is what makes a failure after 15 pictures
    // mid-group and one after 20 on a keyframe.
    enc->gop_size = 10;
    // Without B-frames the packets come out in picture order, so packet and picture indexes agree.
    enc->max_b_frames = 0;
    // An encoder without one of these private options returns an error for it, which is ignored.
    av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
    av_opt_set(enc->priv_data, "x265-params", "log-level=none", 0);
    if (avcodec_open2(enc, codec, nullptr) < 0) {
        avcodec_free_context(&enc);
        return false;
    }
    AVFrame* f = av_frame_alloc();
    f->format = enc->pix_fmt;
    f->width = enc->width;
    f->height = enc->height;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    // Each packet is cloned because p is reused by the next receive call.
    auto drain = [&] {
        while (avcodec_receive_packet(enc, p) == 0) clip.packets.push_back(av_packet_clone(p));
    };
    // The one extra pass sends a null frame, which flushes what the encoder still holds.
    for (int i = 0; i <= pictures; ++i) {
        if (i < pictures) {
            // The encoder may still hold a reference to the previous picture's buffer; this gives
            // the frame its own copy before it is overwritten.
            av_frame_make_writable(f);
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? f->height : f->height / 2;
                for (int y = 0; y < rows; ++y)
                    memset(f->data[plane] + y * f->linesize[plane], plane == 0 ? 16 + i * 6 : 128,
                           static_cast<size_t>(f->linesize[plane]));
            }
            f->pts = i;
            avcodec_send_frame(enc, f);
        } else {
            avcodec_send_frame(enc, nullptr);
        }
        drain();
    }
    clip.parameters = avcodec_parameters_alloc();
    avcodec_parameters_from_context(clip.parameters, enc);
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    return static_cast<int>(clip.packets.size()) == pictures;
}

// The destructor leaves the variable unset and the other two at their defaults, whatever they were
// before. It also runs when an assertion leaves the test early, so no case affects the next.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* value) {
        if (value)
            setenv("HALVUE_HWDEC", value, 1);
        else
            unsetenv("HALVUE_HWDEC");
    }
    ~ScopedEnv() {
        unsetenv("HALVUE_HWDEC");
        SimulateHardwareDecoderForTests(-1);
        SetHardwareDecoding(HardwareDecoding::kAutomatic);
    }
};

// Every picture arrives, with the luma of the picture it was encoded from, and from the
// decoder the case expects.
TEST(HardwareFallback, SoftwareTakesOverWithoutLosingAPicture) {
    // simulateFailAfter is the number of pictures the simulated decoder delivers before it fails,
    // and -1 means no simulation. A null firstDecoder marks the case whose result depends on the
    // machine. A device that cannot be opened counts as no fallback; a failure after opening
    // counts as one.
    const struct {
        const char* what;
        const char* env;
        HardwareDecoding setting;
        int simulateFailAfter;
        const char* firstDecoder;
        int fallbacks;
    } cases[] = {
        {"no device on this machine", nullptr, HardwareDecoding::kAutomatic, -1, nullptr, 0},
        {"setting off", nullptr, HardwareDecoding::kOff, -1, "software", 0},
        {"device fails to open", "vaapi:/dev/dri/renderD199", HardwareDecoding::kAutomatic, -1,
         "software", 0},
        {"device type this build lacks", "nosuch", HardwareDecoding::kAutomatic, -1, "software", 0},
        {"fails mid-group", nullptr, HardwareDecoding::kAutomatic, 15, "simulated", 1},
        {"fails on a keyframe", nullptr, HardwareDecoding::kAutomatic, 20, "simulated", 1},
        {"fails on the first picture", nullptr, HardwareDecoding::kAutomatic, 0, "simulated", 1},
    };
    for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
        Clip clip;
        if (!EncodeClip(clip, id, 30)) {
            ADD_FAILURE() << "no encoder for " << avcodec_get_name(id);
            // Goes on with the other codec, so one missing encoder does not hide its results.
            continue;
        }
        for (const auto& c : cases) {
            if (c.firstDecoder == nullptr && RenderNodeHere())
                continue;  // the machine has a device: the device test covers it
            // Environment, setting and simulation must be in place before open(), because name()
            // is checked right after it.
            ScopedEnv env(c.env);
            SetHardwareDecoding(c.setting);
            SimulateHardwareDecoderForTests(c.simulateFailAfter);
            VideoDecoder decoder;
            ASSERT_TRUE(decoder.open(clip.parameters, nullptr)) << c.what;
            EXPECT_STREQ(decoder.name(), c.firstDecoder ? c.firstDecoder : "software") << c.what;
            std::vector<int> luma;
            std::vector<std::string> names;
            FrameConverter converter;
            for (const AVPacket* p : clip.packets) {
                decoder.decode(p, [&](const AVFrame* picture) {
                    // Row 10, column 10 lies well inside the 64x48 picture, and each picture has
                    // one shade throughout.
                    luma.push_back(picture->data[0][picture->linesize[0] * 10 + 10]);
                    auto frame = converter.convert(picture);
                    ASSERT_TRUE(frame);
                    names.push_back(frame->decoder ? frame->decoder : "(none)");
                });
            }
            // No flush is sent, so a decoder that holds a picture back fails here. Equal counts
            // also make the comparison by index below valid.
            ASSERT_EQ(luma.size(), clip.packets.size()) << c.what << " " << avcodec_get_name(id);
            // Shades are 6 apart and the tolerance is 3, so a lost or repeated picture shows:
            // picture 15 must be near 106, and its neighbours are 100 and 112.
            for (size_t i = 0; i < luma.size(); ++i)
                EXPECT_NEAR(luma[i], 16 + static_cast<int>(i) * 6, 3) << c.what << " #" << i;
            EXPECT_EQ(decoder.fallbacks(), c.fallbacks) << c.what;
            EXPECT_STREQ(decoder.name(), "software") << c.what;
            // With 15, pictures 0 to 14 come from the simulated decoder and 15 to 29 from
            // software. With 0, software delivers them all, although the simulated decoder was the
            // one opened.
            const size_t onDevice = c.simulateFailAfter >= 0 ? c.simulateFailAfter : 0;
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(names[i], i < onDevice ? "simulated" : "software") << c.what << " #" << i;
        }
    }
}

// Where the machine has a render node, the device decodes and hands out planar pictures.
TEST(HardwareDevice, DecodesOnTheRenderNode) {
    if (!RenderNodeHere())
        GTEST_SKIP() << "no /dev/dri/renderD* on this machine: no hardware decoder to test";
    Clip clip;
    ASSERT_TRUE(EncodeClip(clip, AV_CODEC_ID_H264, 30));
    // Clears the variable so that a value from the caller's shell cannot steer the choice.
    ScopedEnv env(nullptr);
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.open(clip.parameters, nullptr));
    if (std::string(decoder.name()) == "software")
        GTEST_SKIP() << "the render node's driver offers no H.264 decoding";
    int pictures = 0;
    for (const AVPacket* p : clip.packets)
        decoder.decode(p, [&](const AVFrame* picture) {
            ++pictures;
            // A format with this flag is a handle to device memory, not planes the CPU can read.
            EXPECT_FALSE(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format))->flags &
                         AV_PIX_FMT_FLAG_HWACCEL);
        });
    EXPECT_EQ(pictures, static_cast<int>(clip.packets.size()));
}

}  // namespace
}  // namespace halvue::stream
