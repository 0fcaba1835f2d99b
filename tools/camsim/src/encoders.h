// JPEG (libjpeg-turbo) and H.264 (libavcodec's libx264) encoding of BGRX frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace halvue::camsim {

// Encodes a BGRX frame (stride width * 4) as a baseline JPEG. Returns false only when the
// encoder failed. Stateless; safe from any thread.
bool encodeJpeg(const uint8_t* bgrx, int width, int height, int quality, std::vector<uint8_t>& out);

// One H.264 stream: Annex B output, no B-frames, one packet out per frame in, parameter sets
// before every key frame. Owns its codec state; one thread at a time.
class H264Encoder {
public:
    // Throws std::runtime_error when libx264 is not available or refuses the settings.
    H264Encoder(int width, int height, int fps);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Encodes one frame; `forceKey` makes it an IDR frame. Returns false on an encoder error.
    bool encode(const uint8_t* bgrx, bool forceKey, std::vector<uint8_t>& out, bool& isKey);

private:
    void release();

    int width_;
    int height_;
    int64_t pts_ = 0;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
};

}  // namespace halvue::camsim
