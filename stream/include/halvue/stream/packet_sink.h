// The receiving end of a camera's packets as they arrive, before any decoding: what a source
// recording (or any other consumer of the camera's own stream) implements.
//
// Threading: a source calls one sink from one worker thread at a time, never two calls at
// once; the thread may change between connections. A sink must return quickly: anything
// slower than copying a packet goes to a bounded queue of its own, and what does not fit is
// dropped and counted there, so a slow disk never stalls the camera's connection.
//
// FFmpeg's own types appear here, by pointer only and forward-declared: the stream set is
// exactly what libavformat's demuxer gives and its muxers take (extradata, profile, channel
// layout), and a copy into types of our own would lose what a muxer needs. Users of this
// header include <libavcodec/avcodec.h> themselves to look inside.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

namespace halvue {

// One stream of a connection. Plain value; `parameters` is borrowed for the call only (the
// sink copies it with avcodec_parameters_copy to keep it).
struct PacketStream {
    // Codec of the stream: video H.264, H.265 or Motion-JPEG (width/height set), or audio as
    // the camera sends it. Never null.
    const AVCodecParameters* parameters = nullptr;
    // Time base of the packets' pts and dts, as numerator / denominator (both > 0).
    int timeBaseNum = 1;
    int timeBaseDen = 90000;
};

// Why a connection's packets stopped. Plain value.
enum class PacketGap {
    kOutage,   // the camera went away or the connection failed; the source tries again
    kStopped,  // the source was asked to stop; no more packets follow
};

// Short text of a gap reason ("outage", "stopped"). Safe from any thread.
const char* PacketGapText(PacketGap gap);

// Interface of a packet consumer. Owned by whoever made it; a source holds a pointer or share
// and never destroys it. Every call below is made from the source's worker thread.
class PacketSink {
public:
    virtual ~PacketSink() = default;

    // The stream set of a connection that starts: called before the first packet of every
    // connection, again after a reconnect and when the picture size or codec changes. Index i
    // of `streams` is the stream_index of its packets. Borrowed for the call only.
    virtual void onStreams(const std::vector<PacketStream>& streams) = 0;

    // One packet exactly as the camera sent it: stream_index, data/size, AV_PKT_FLAG_KEY in
    // flags, pts/dts in that stream's time base (AV_NOPTS_VALUE where unknown). `packet` is
    // borrowed for the call and is always reference-counted (buf set), so a sink keeps it
    // without copying by av_packet_ref. `wallMicros` is the frame's wall-clock time in
    // microseconds since 1970 UTC, as the session stamps its frames (NVR playback: the
    // recorder's time).
    virtual void onPacket(const AVPacket* packet, int64_t wallMicros) = 0;

    // The connection ended; packets that follow (after a new onStreams) belong to a new
    // segment. Called once per connection that delivered a stream set, never twice in a row.
    virtual void onGap(PacketGap gap) = 0;
};

}  // namespace halvue
