/*
 * Encodes a computed moving pattern with libavcodec and muxes it into a Matroska file with
 * millisecond timestamps, so tests get segments with known times and tags. The small builders fill
 * in a plan, and WriteSegment carries it out: open the encoder, write tags and header, send the
 * frames, flush, write the trailer. Frames go through one drain step that passes finished packets
 * to the muxer. A copy of the unfinished file can be taken just before the trailer.
 */
#include "segment_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvue::test {

// Expects a time not before 1970, since a negative remainder would spoil the milliseconds.
// 1700000000123 gives 2023-11-14T22:13:20.123Z.
std::string UtcText(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

SegmentPlan Segment(std::int64_t startMs, int camera, int frames, int frameMs) {
    SegmentPlan plan;
    plan.startMs = startMs;
    plan.camera = camera;
    plan.frames = frames;
    plan.frameMs = frameMs;
    return plan;
}

// startMs stays 0 and is not written anywhere, because `untagged` skips the archive's tags.
SegmentPlan Untagged(int frames, std::map<std::string, std::string> tags) {
    SegmentPlan plan;
    plan.frames = frames;
    plan.untagged = true;
    plan.tags = std::move(tags);
    return plan;
}

// Takes the plan by value, so it can wrap a call of Segment or Untagged.
SegmentPlan WithCutCopy(SegmentPlan plan, const std::filesystem::path& cutCopy) {
    plan.cutCopy = cutCopy;
    return plan;
}

// An ASSERT leaves only this function; the calling test carries on unless it checks for the
// failure.
void WriteSegment(const std::filesystem::path& path, const SegmentPlan& plan) {
    const bool h264 = plan.codec == SegmentCodec::kH264;
    const AVCodec* codec = avcodec_find_encoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = plan.width;
    encoder->height = plan.height;
    encoder->pix_fmt = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
    // One tick is a millisecond, so a frame's pts is simply its offset from the start.
    encoder->time_base = AVRational{1, 1000};
    if (h264) {
        // Packets out of presentation order, as many cameras send them.
        encoder->max_b_frames = 3;
        // 1000 ms at 100 ms per frame is a keyframe every 10 frames. The lower bound of 1 covers
        // frames longer than the interval.
        encoder->gop_size = std::max(1, plan.gopMs / plan.frameMs);
        // Keyframes exactly where asked, as a camera sets them.
        encoder->keyint_min = encoder->gop_size;
        encoder->framerate = AVRational{1000, plan.frameMs};
        // Matroska keeps the H.264 parameter sets in the track header, so the encoder must supply
        // them there; this has to be set before it is opened.
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    ASSERT_EQ(avcodec_open2(encoder, codec, nullptr), 0);

    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = AVRational{1, 1000};
    if (!plan.untagged) {
        const std::string start = UtcText(plan.startMs);
        av_dict_set(&out->metadata, "title", ("Camera " + std::to_string(plan.camera)).c_str(), 0);
        av_dict_set(&out->metadata, "HALVUE_CAMERA", std::to_string(plan.camera).c_str(), 0);
        av_dict_set(&out->metadata, "HALVUE_KIND", "stream", 0);
        av_dict_set(&out->metadata, "HALVUE_LENS", "0", 0);
        av_dict_set(&out->metadata, "HALVUE_MOUNT", "0", 0);
        av_dict_set(&out->metadata, "HALVUE_START", start.c_str(), 0);
        av_dict_set(&out->metadata, "creation_time", start.c_str(), 0);
    }
    // Set after the archive's tags, so an entry with the same key replaces the one above.
    for (const auto& [key, value] : plan.tags)
        av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0);
    ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "cluster_time_limit", "1000", 0);
    ASSERT_GE(avformat_write_header(out, &options), 0);
    av_dict_free(&options);

    AVFrame* frame = av_frame_alloc();
    frame->width = plan.width;
    frame->height = plan.height;
    frame->format = encoder->pix_fmt;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            packet->stream_index = 0;
            // Writing the header may change the stream's time base, so the packet times are
            // converted from the encoder's.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            if (av_interleaved_write_frame(out, packet) < 0)
                ADD_FAILURE() << "packet not written";
        }
    };
    for (int i = 0; i < plan.frames; ++i) {
        // The encoder may still hold the previous picture, above all with B-frames. This gives the
        // frame its own buffer before the pixels are overwritten.
        av_frame_make_writable(frame);
        for (int plane = 0; plane < 3; ++plane) {
            // In 4:2:0 the two colour planes have half the rows: 24 for a height of 48.
            const int rows = plane == 0 ? plan.height : plan.height / 2;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < frame->linesize[plane]; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        static_cast<std::uint8_t>(x * 3 + y * 5 + i * 11 + plane * 40);
        }
        frame->pts = std::int64_t{i} * plan.frameMs;
        ASSERT_GE(avcodec_send_frame(encoder, frame), 0);
        drain();
        avio_flush(out->pb);
    }
    // A null frame makes the encoder release the pictures it still holds back for reordering.
    avcodec_send_frame(encoder, nullptr);
    drain();
    if (!plan.cutCopy.empty()) {
        // A null packet empties the muxer's interleaving queue. With the flush below, the copy
        // holds the packets written so far and lacks only what the trailer adds.
        av_interleaved_write_frame(out, nullptr);
        avio_flush(out->pb);
        std::filesystem::copy_file(path, plan.cutCopy,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_GE(av_write_trailer(out), 0);
    // avformat_free_context does not close the file, so it is closed first.
    avio_closep(&out->pb);
    avformat_free_context(out);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
}

}  // namespace halvue::test
