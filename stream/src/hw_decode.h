// Choosing and opening a hardware decoding device for a decoder.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "halvue/stream/hw_decode.h"

namespace halvue::stream {

// One device a decoder may try: its type, the device to open (empty: the library's default)
// and the picture format the decoder hands out for it.
struct HardwareCandidate {
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    std::string device;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// The devices to try, in order, for `codec` under `mode` and the HALVUE_HWDEC text `env`
// (null when unset): VAAPI, then VDPAU, then CUDA, each only where this FFmpeg build and the
// codec's decoder offer it; VAAPI only where a render node exists unless named. Only H.264
// and H.265 are decoded in hardware. Empty means software decoding.
std::vector<HardwareCandidate> HardwareCandidatesFor(AVCodecID codec, HardwareDecoding mode,
                                                     const char* env);
// As above, with the process-wide setting and the environment.
std::vector<HardwareCandidate> HardwareCandidatesFor(AVCodecID codec);

// A new reference to an opened device for `candidate`, shared by every decoder that uses the
// same one; null when it cannot be opened (remembered, so a missing device is not retried on
// every reconnect). The caller unreferences it.
AVBufferRef* OpenHardwareDevice(const HardwareCandidate& candidate);

// Pictures still wanted from a failed or simulated device; negative when not simulating.
int SimulatedHardwareFailAfter();

// Copies an NV12 picture into a new planar 4:2:0 one (the layout the renderer samples).
// Null when `nv12` is not NV12 or memory runs out.
AVFrame* SplitNv12(const AVFrame* nv12);

}  // namespace halvue::stream
