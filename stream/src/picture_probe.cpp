/*
 * Finds a packet's picture size, key flag and parameter sets from its headers. Motion-JPEG gets
 * its size straight from the JPEG frame header, while H.264 and H.265 packets are scanned for
 * units and then run through an FFmpeg parser kept between calls. The collected sets have the byte
 * layout that the extradata helpers compare and store, so a caller can spot changed sets and
 * replace the old ones.
 */
#include "picture_probe.h"

#include <cstring>

#include "media.h"

namespace halvue::stream {

namespace {

// The parameter-set units of an Annex B access unit, with four-byte start codes; true when it
// holds a picture that decodes by itself (H.264 IDR, H.265 IRAP).
bool ParameterSets(AVCodecID codec, const uint8_t* data, int length, std::vector<uint8_t>& sets) {
    const bool hevc = codec == AV_CODEC_ID_HEVC;
    bool key = false;
    auto nextStart = [&](int from) {
        for (int k = from; k + 2 < length; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1)
                return k;
        // With no further start code the last unit runs to the end of the packet, and the loop
        // below ends.
        return length;
    };
    for (int i = nextStart(0); i < length;) {
        const int unit = i + 3;
        const int next = nextStart(unit);
        int end = next;
        // A four-byte start code's first zero belongs to the next unit.
        while (end > unit && data[end - 1] == 0) --end;
        if (unit < length) {
            // The type sits in the low five bits for H.264 (0x67 gives 7) and in bits 1 to 6 for
            // H.265 (0x40 gives 32).
            const int type = hevc ? (data[unit] >> 1) & 0x3F : data[unit] & 0x1F;
            const bool set = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
            key = key || (hevc ? type >= 16 && type <= 21 : type == 5);
            if (set) {
                static const uint8_t kStart[] = {0, 0, 0, 1};
                sets.insert(sets.end(), kStart, kStart + 4);
                sets.insert(sets.end(), data + unit, data + end);
            }
        }
        i = next;
    }
    return key;
}

}  // namespace

PictureProbe::~PictureProbe() {
    closeParser();
}

bool PictureProbe::Handles(AVCodecID codec) {
    return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

bool PictureProbe::look(AVCodecID codec, const uint8_t* data, int length, PictureFacts& facts) {
    facts = PictureFacts{};
    if (codec == AV_CODEC_ID_MJPEG) {
        facts.key = true;
        return JpegPictureSize(data, length, facts.width, facts.height);
    }
    facts.key = ParameterSets(codec, data, length, facts.sets);
    // The parser remembers earlier parameter sets, so a later packet holding only slices can still
    // be measured; a codec change needs a new one.
    if (parser_ == nullptr || codec != codec_) {
        closeParser();
        codec_ = codec;
        parser_ = av_parser_init(codec);
        const AVCodec* decoder = avcodec_find_decoder(codec);
        context_ = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
        // If either is missing both are released, so the next call starts afresh. The key flag and
        // sets in `facts` are already filled in.
        if (parser_ == nullptr || context_ == nullptr) {
            closeParser();
            return false;
        }
        // Each packet is one whole access unit: no waiting for the next one.
        parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, context_, &out, &outSize, data, length, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    facts.width = parser_->width > 0 ? parser_->width : context_->width;
    facts.height = parser_->height > 0 ? parser_->height : context_->height;
    return facts.width > 0 && facts.height > 0;
}

void PictureProbe::closeParser() {
    if (parser_ != nullptr)
        av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&context_);
}

bool SameExtradata(const std::vector<uint8_t>& sets, const AVCodecParameters* p) {
    // Comparing sizes first keeps memcmp within both buffers.
    return p->extradata_size == static_cast<int>(sets.size()) &&
           (sets.empty() || std::memcmp(p->extradata, sets.data(), sets.size()) == 0);
}

bool SetExtradata(AVCodecParameters* p, const std::vector<uint8_t>& sets) {
    // The old buffer goes first, so a failed allocation leaves `p` with no extradata and size 0.
    av_freep(&p->extradata);
    p->extradata_size = 0;
    if (sets.empty())
        return true;
    // FFmpeg requires zeroed padding after extradata because its bit readers may read past the
    // end; extradata_size leaves it out.
    p->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p->extradata == nullptr)
        return false;
    std::memcpy(p->extradata, sets.data(), sets.size());
    p->extradata_size = static_cast<int>(sets.size());
    return true;
}

}  // namespace halvue::stream
