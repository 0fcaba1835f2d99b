#include "access_unit.h"

#include <cstring>

namespace halvue::stream {

namespace {

// Calls `unit` with the start of each NAL unit's header; false when the data has no start code.
template <typename Unit>
bool ForEachUnit(const uint8_t* data, int size, Unit unit) {
    bool found = false;
    for (int i = 0; i + 3 < size;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            found = true;
            unit(data + i + 3, size - i - 3);
            i += 3;
        } else {
            ++i;
        }
    }
    return found;
}

}  // namespace

PictureUnits ClassifyPacket(AVCodecID codec, const uint8_t* data, int size) {
    bool slice = false;
    bool first = false;
    const bool annexB = ForEachUnit(data, size, [&](const uint8_t* unit, int left) {
        if (codec == AV_CODEC_ID_H264) {
            if (left < 2)
                return;
            const int type = unit[0] & 0x1f;
            if (type >= 1 && type <= 5) {
                slice = true;
                // Partitions B and C carry no slice header. first_mb_in_slice is the header's
                // first field: 0 is coded as the single bit 1.
                if (type != 3 && type != 4 && (unit[1] & 0x80) != 0)
                    first = true;
            }
        } else {
            if (left < 3)
                return;
            const int type = (unit[0] >> 1) & 0x3f;
            if (type <= 31) {
                slice = true;
                if ((unit[2] & 0x80) != 0)  // first_slice_segment_in_pic_flag
                    first = true;
            }
        }
    });
    if (!annexB || first)
        return PictureUnits::kFirst;
    return slice ? PictureUnits::kFollowing : PictureUnits::kNone;
}

AccessUnitJoiner::~AccessUnitJoiner() {
    av_packet_free(&held_);
}

bool AccessUnitJoiner::Joins(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

void AccessUnitJoiner::push(AVPacket* packet, const Ready& ready) {
    const bool holding = held_ != nullptr && held_->size > 0;
    switch (ClassifyPacket(codec_, packet->data, packet->size)) {
        case PictureUnits::kNone:
            // Units ahead of a picture: they end a picture held before them.
            if (holding && heldPicture_)
                flush(ready);
            if (held_ != nullptr && held_->size > 0 && append(packet)) {
                av_packet_unref(packet);
                return;
            }
            flush(ready);
            hold(packet);
            heldPicture_ = false;
            return;
        case PictureUnits::kFollowing:
            if (holding && append(packet)) {
                if (heldPicture_)
                    mode_ = Mode::kJoining;
                heldPicture_ = true;
                av_packet_unref(packet);
                return;
            }
            // The picture's first slice has gone on alone (a stream that changed its coding): this
            // picture is lost to the decoder once; the following ones are whole.
            mode_ = Mode::kJoining;
            flush(ready);
            hold(packet);
            heldPicture_ = true;
            return;
        case PictureUnits::kFirst:
            break;
    }
    // A new picture.
    if (holding && heldPicture_) {
        if (mode_ == Mode::kLearning)
            mode_ = Mode::kWhole;
        flush(ready);
    }
    if (held_ != nullptr && held_->size > 0) {
        // Parameter sets held for this picture go in front of it.
        if (append(packet)) {
            av_packet_unref(packet);
        } else {
            flush(ready);
            hold(packet);
        }
    } else {
        hold(packet);
    }
    heldPicture_ = true;
    if (mode_ == Mode::kWhole)
        flush(ready);
}

void AccessUnitJoiner::hold(AVPacket* packet) {
    if (held_ == nullptr)
        held_ = av_packet_alloc();
    if (held_ == nullptr) {
        av_packet_unref(packet);  // out of memory: the picture is lost
        return;
    }
    av_packet_unref(held_);
    av_packet_move_ref(held_, packet);
}

// The held packet grows by the new one's bytes. Units ahead of a picture take the picture's
// times and keyframe flag; slices of one picture are a keyframe where any of them is.
bool AccessUnitJoiner::append(const AVPacket* packet) {
    if (packet->size <= 0)
        return true;
    const int old = held_->size;
    if (packet->size > maxBytes_ - old || av_packet_make_writable(held_) < 0 ||
        av_grow_packet(held_, packet->size) < 0)
        return false;
    std::memcpy(held_->data + old, packet->data, static_cast<size_t>(packet->size));
    if (!heldPicture_)
        held_->flags &= ~AV_PKT_FLAG_KEY;
    held_->flags |= packet->flags & AV_PKT_FLAG_KEY;
    if (!heldPicture_ || held_->pts == AV_NOPTS_VALUE) {
        held_->pts = packet->pts;
        held_->dts = packet->dts;
        held_->duration = packet->duration;
    }
    return true;
}

void AccessUnitJoiner::flush(const Ready& ready) {
    if (held_ == nullptr || held_->size <= 0)
        return;
    ready(held_);
    av_packet_unref(held_);
    heldPicture_ = false;
}

}  // namespace halvue::stream
