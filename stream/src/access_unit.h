// Joins the packets of one picture. Over RTSP, FFmpeg hands an H.264 or H.265 picture over a
// slice at a time when the camera codes it in several slices (many cameras do, and x264's
// low-latency mode does), and parameter sets as packets of their own. A decoder fed those
// packets one by one decodes each slice as a whole picture and conceals the rest, and a
// container would store a block per slice.
//
// Each packet is read for its NAL units: parameter sets and other units without picture data
// wait for the picture they precede; a slice that begins a picture (first macroblock 0, or the
// first-slice flag) starts one; any other slice continues the picture before it. A picture
// whose end cannot be seen (the next may still bring slices) is held until the next picture
// begins. The first picture is held so to learn what kind of stream it is; after that, a
// stream of single-slice pictures passes at once.
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvue::stream {

// What the NAL units of a packet (Annex B, start codes) hold.
enum class PictureUnits {
    kNone,      // no picture data: parameter sets, SEI, delimiters
    kFirst,     // a slice that begins a picture (or a packet that cannot be read: taken whole)
    kFollowing  // only slices that continue a picture
};
PictureUnits ClassifyPacket(AVCodecID codec, const uint8_t* data, int size);

class AccessUnitJoiner {
public:
    // A picture larger than this (a peer that never begins a new one) leaves in parts.
    static constexpr int kMaxPictureBytes = 32 << 20;

    explicit AccessUnitJoiner(AVCodecID codec, int maxBytes = kMaxPictureBytes)
        : codec_(codec), maxBytes_(maxBytes) {}
    ~AccessUnitJoiner();
    AccessUnitJoiner(const AccessUnitJoiner&) = delete;
    AccessUnitJoiner& operator=(const AccessUnitJoiner&) = delete;

    using Ready = std::function<void(AVPacket* packet)>;

    // Whether packets of this codec may come a slice at a time.
    static bool Joins(AVCodecID codec);

    // Takes the packet's content (it is left empty) and passes on, in order, the packets that
    // are complete. `ready` gets a packet it may read but must not keep.
    void push(AVPacket* packet, const Ready& ready);
    // Passes on what is held (the stream ended).
    void flush(const Ready& ready);

    // Whether the stream was seen sending a picture in several packets.
    bool joining() const { return mode_ == Mode::kJoining; }

private:
    enum class Mode { kLearning, kWhole, kJoining };
    void hold(AVPacket* packet);
    bool append(const AVPacket* packet);

    AVCodecID codec_;
    int maxBytes_;
    AVPacket* held_ = nullptr;
    bool heldPicture_ = false;  // the held packet has picture data
    Mode mode_ = Mode::kLearning;
};

}  // namespace halvue::stream
