/*
 * Decides which hardware decoders to offer for a codec and opens their devices. The process-wide
 * setting and the HALVUE_HWDEC environment variable are turned into a list of candidates, each
 * with a device type, a device name and the picture format the decoder delivers for it.
 * OpenHardwareDevice then takes such a candidate and returns a reference to a device shared by the
 * whole process. SplitNv12 is separate from both and copies an NV12 picture into planar YUV 4:2:0.
 */
#include "hw_decode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace halvue {

namespace {
// Atomic, so the setting can be changed while other threads read it. A change shows in the next
// candidate list, not in lists already made.
std::atomic<int> g_setting{static_cast<int>(HardwareDecoding::kAutomatic)};
std::atomic<int> g_simulateFailAfter{-1};
}  // namespace

void SetHardwareDecoding(HardwareDecoding mode) {
    g_setting.store(static_cast<int>(mode));
}

HardwareDecoding HardwareDecodingSetting() {
    return static_cast<HardwareDecoding>(g_setting.load());
}

// Accepts exactly the names HardwareDecodingName returns, in lower case; other text gives nullopt,
// so the caller can tell a bad value from a setting.
std::optional<HardwareDecoding> ParseHardwareDecoding(std::string_view text) {
    if (text == "automatic")
        return HardwareDecoding::kAutomatic;
    if (text == "off")
        return HardwareDecoding::kOff;
    return std::nullopt;
}

const char* HardwareDecodingName(HardwareDecoding mode) {
    return mode == HardwareDecoding::kOff ? "off" : "automatic";
}

void SimulateHardwareDecoderForTests(int failAfterPictures) {
    g_simulateFailAfter.store(failAfterPictures);
}

namespace stream {

int SimulatedHardwareFailAfter() {
    return g_simulateFailAfter.load();
}

namespace {

bool RenderNodeExists() {
    std::error_code ec;
    // With the error code, a missing /dev/dri gives an empty walk, and so false, instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        // A prefix test: renderD128 matches, card0 does not.
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    }
    return false;
}

// Asks what the linked libavutil was built with; it says nothing about whether the machine has
// such hardware.
bool BuildOffers(AVHWDeviceType type) {
    for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
         t != AV_HWDEVICE_TYPE_NONE; t = av_hwdevice_iterate_types(t)) {
        if (t == type)
            return true;
    }
    return false;
}

// The picture format `codec`'s decoder hands out for a device of `type`; NONE if it has none.
AVPixelFormat DecoderFormatFor(const AVCodec* codec, AVHWDeviceType type) {
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (config == nullptr)
            return AV_PIX_FMT_NONE;
        // A codec can list several ways to use one device type. Only those that take a device
        // context count, as that is what OpenHardwareDevice creates.
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 &&
            config->device_type == type)
            return config->pix_fmt;
    }
}

}  // namespace

// A non-empty `env` wins over `mode`: "automatic" there gives the full list even when the mode is
// off. An empty result means there is no hardware decoder to offer.
std::vector<HardwareCandidate> HardwareCandidatesFor(AVCodecID codec, HardwareDecoding mode,
                                                     const char* env) {
    std::vector<HardwareCandidate> out;
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC)
        return out;
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (decoder == nullptr)
        return out;
    auto add = [&](AVHWDeviceType type, std::string device) {
        // An unknown name from the environment arrives here as NONE and adds nothing, so the list
        // stays empty rather than falling back to the automatic choice.
        if (type == AV_HWDEVICE_TYPE_NONE || !BuildOffers(type))
            return;
        const AVPixelFormat format = DecoderFormatFor(decoder, type);
        if (format == AV_PIX_FMT_NONE)
            return;
        out.push_back({type, std::move(device), format});
    };
    if (env != nullptr && *env != '\0') {
        const std::string text(env);
        if (text == "off")
            return out;
        if (text != "automatic") {
            // A named device type, with the device itself after a colon.
            const size_t colon = text.find(':');
            // "vaapi:/dev/dri/renderD128" gives the type vaapi and the device /dev/dri/renderD128.
            // Plain "cuda" has no colon, so the whole text is the type and the device stays empty.
            const std::string name = text.substr(0, colon);
            add(av_hwdevice_find_type_by_name(name.c_str()),
                colon == std::string::npos ? std::string() : text.substr(colon + 1));
            return out;
        }
    } else if (mode == HardwareDecoding::kOff) {
        return out;
    }
    // VAAPI goes first, but only where a render node exists; the other two depend just on the
    // library build and the codec.
    if (RenderNodeExists())
        add(AV_HWDEVICE_TYPE_VAAPI, {});
    add(AV_HWDEVICE_TYPE_VDPAU, {});
    add(AV_HWDEVICE_TYPE_CUDA, {});
    return out;
}

std::vector<HardwareCandidate> HardwareCandidatesFor(AVCodecID codec) {
    return HardwareCandidatesFor(codec, HardwareDecodingSetting(), std::getenv("HALVUE_HWDEC"));
}

// Returns a new reference that the caller must release, or null when the device cannot be opened.
AVBufferRef* OpenHardwareDevice(const HardwareCandidate& candidate) {
    static std::mutex mutex;
    // Opened devices stay for the process's life: opening one costs far more than keeping it.
    static std::map<std::pair<int, std::string>, AVBufferRef*> devices;
    // Held during the opening too, so two threads asking for the same device cannot both create
    // it.
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(static_cast<int>(candidate.type), candidate.device);
    if (auto it = devices.find(key); it != devices.end())
        return it->second != nullptr ? av_buffer_ref(it->second) : nullptr;
    AVBufferRef* device = nullptr;
    // An empty device name is passed as null, which lets libavutil pick the default device.
    if (av_hwdevice_ctx_create(&device, candidate.type,
                               candidate.device.empty() ? nullptr : candidate.device.c_str(),
                               nullptr, 0) < 0)
        device = nullptr;
    // A failure is stored as null as well, so a device that did not open is not tried again while
    // the process runs.
    devices[key] = device;
    return device != nullptr ? av_buffer_ref(device) : nullptr;
}

// Returns a new frame owned by the caller, or null for another format, an empty size or a failed
// allocation. The input is left unchanged.
AVFrame* SplitNv12(const AVFrame* nv12) {
    if (nv12->format != AV_PIX_FMT_NV12 || nv12->width <= 0 || nv12->height <= 0)
        return nullptr;
    AVFrame* out = av_frame_alloc();
    if (out == nullptr)
        return nullptr;
    out->format = AV_PIX_FMT_YUV420P;
    out->width = nv12->width;
    out->height = nv12->height;
    // The buffers are sized from the format, width and height, so those must be set before this
    // call.
    if (av_frame_get_buffer(out, 0) < 0 || av_frame_copy_props(out, nv12) < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    const int w = nv12->width;
    const int h = nv12->height;
    // Copied row by row because the two frames may pad their rows differently.
    for (int y = 0; y < h; ++y)
        std::memcpy(out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0],
                    nv12->data[0] + static_cast<ptrdiff_t>(y) * nv12->linesize[0],
                    static_cast<size_t>(w));
    // Chroma has half the size, rounded up so that an odd last column or row keeps its colour: a
    // 5x3 picture has 3x2 chroma samples.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    for (int y = 0; y < ch; ++y) {
        const uint8_t* uv = nv12->data[1] + static_cast<ptrdiff_t>(y) * nv12->linesize[1];
        uint8_t* u = out->data[1] + static_cast<ptrdiff_t>(y) * out->linesize[1];
        uint8_t* v = out->data[2] + static_cast<ptrdiff_t>(y) * out->linesize[2];
        // NV12 stores chroma in pairs: a row U0 V0 U1 V1 becomes U0 U1 in one plane and V0 V1 in
        // the other.
        for (int x = 0; x < cw; ++x) {
            u[x] = uv[2 * x];
            v[x] = uv[2 * x + 1];
        }
    }
    return out;
}

}  // namespace stream
}  // namespace halvue
