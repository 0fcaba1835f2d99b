// What a video packet itself says about its picture, for sources that hand packets on
// without decoding them. Used by one thread.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvue::stream {

// What a video packet itself says about its picture: the size (JPEG frame header, or the
// H.264 / H.265 parser on the parameter sets and slices), whether it starts a picture that
// decodes by itself, and the parameter sets it carries, which a Matroska header needs. A
// camera's container fixes the size once at the start; the stream may change it later.
struct PictureFacts {
    int width = 0;
    int height = 0;
    bool key = false;
    std::vector<uint8_t> sets;  // Annex B, start codes included
};

class PictureProbe {
public:
    PictureProbe() = default;
    ~PictureProbe();
    PictureProbe(const PictureProbe&) = delete;
    PictureProbe& operator=(const PictureProbe&) = delete;

    // Motion-JPEG, H.264 and H.265.
    static bool Handles(AVCodecID codec);
    // Looks at one whole picture of `codec` (Annex B for H.264 / H.265). False when the
    // packet tells no size.
    bool look(AVCodecID codec, const uint8_t* data, int length, PictureFacts& facts);

private:
    void closeParser();

    AVCodecID codec_ = AV_CODEC_ID_NONE;
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* context_ = nullptr;
};

// True when the extradata of `p` is exactly `sets`.
bool SameExtradata(const std::vector<uint8_t>& sets, const AVCodecParameters* p);
// Replaces the extradata of `p` with `sets`; false when memory ran out.
bool SetExtradata(AVCodecParameters* p, const std::vector<uint8_t>& sets);

}  // namespace halvue::stream
