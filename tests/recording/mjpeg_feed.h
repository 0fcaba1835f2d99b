// Synthetic Motion-JPEG packets for driving the segment writer and the archive sink directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "halvue/archive.h"
#include "recording_fixture.h"

namespace halvue::test {

// Motion-JPEG packets of a given size, one picture per call.
class MjpegFeed {
public:
    MjpegFeed(int width, int height) { setSize(width, height); }
    ~MjpegFeed() { avcodec_parameters_free(&parameters_); }

    // The parameters are allocated once and then changed in place, so the pointer given out by
    // streams() stays valid across a size change, until the feed is destroyed.
    void setSize(int width, int height) {
        if (parameters_ == nullptr)
            parameters_ = avcodec_parameters_alloc();
        parameters_->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters_->codec_id = AV_CODEC_ID_MJPEG;
        parameters_->width = width;
        parameters_->height = height;
        jpeg_ = MakeStampedJpeg(width, height, Time(2027, 1, 2, 11, 0, 0, 0), 3);
    }
    // The 1 and 1000 fit the millisecond timestamps that make() sets.
    std::vector<PacketStream> streams() const { return {{parameters_, 1, 1000}}; }

    // The packet is freed right after the call, so a receiver that needs the data later must hold
    // its own reference.
    bool write(SegmentWriter& writer, int64_t wallMicros) {
        AVPacket* packet = make(wallMicros, true);
        const bool ok = writer.write(packet, wallMicros);
        av_packet_free(&packet);
        return ok;
    }
    void send(PacketSink& sink, int64_t wallMicros, bool key) {
        AVPacket* packet = make(wallMicros, key);
        sink.onPacket(packet, wallMicros);
        av_packet_free(&packet);
    }
    int size() const { return static_cast<int>(jpeg_.size()); }

private:
    // The caller owns the returned packet and must free it. Its payload is the same JPEG until the
    // next setSize(); only the timestamps follow wallMicros, cut to whole milliseconds, so 2500999
    // gives 2500.
    AVPacket* make(int64_t wallMicros, bool key) const {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(jpeg_.size()));
        std::memcpy(packet->data, jpeg_.data(), jpeg_.size());
        if (key)
            packet->flags |= AV_PKT_FLAG_KEY;
        packet->pts = packet->dts = wallMicros / 1000;
        return packet;
    }

    AVCodecParameters* parameters_ = nullptr;
    std::vector<std::uint8_t> jpeg_;
};

}  // namespace halvue::test
