// Pieces shared by the stream handlers: the fault plan and byte layouts of the media framings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace halvue::camsim {

// Applies --end-after, --stall-after and the garbage options to one stream. Not shared.
class FaultPlan {
public:
    FaultPlan(const Options& options, const std::atomic<bool>& stopping, int fd);
    // Called before every frame; false ends the stream (time is up, or it stalled until the
    // client left or the server stops).
    bool proceed();
    // Whether a garbage unit follows the `sent`-th frame.
    bool garbageAfter(int sent) const {
        return options_.garbageEvery > 0 && sent % options_.garbageEvery == 0;
    }
    int leadGarbage() const { return options_.garbageLead; }

private:
    const Options& options_;
    const std::atomic<bool>& stopping_;
    int fd_;
    std::chrono::steady_clock::time_point start_;
};

// True when the client has closed its side (checked without blocking).
bool peerClosed(int fd);

// `length` bytes of filler that contain neither 0xFF nor 0x80, so no reader mistakes them for a
// JPEG marker or an NVR frame start.
std::string garbageBytes(size_t length);

// "--<boundary>\r\nContent-Type: <type>\r\n[Content-Length: n\r\n]\r\n"; `length` < 0 omits it.
std::string partHead(const std::string& boundary, const char* type, long long length);

// One NVR-E media frame: frame start, 32-byte information with the time, payload in chunks.
std::vector<uint8_t> nvrEFrame(const std::vector<uint8_t>& payload, int64_t time, uint32_t number,
                               bool key, int width, int height);

// The 44-byte header in front of every NVR-A part body.
std::vector<uint8_t> nvrAHeader(bool jpeg, bool key, int64_t time, uint32_t payloadLength,
                                uint32_t number, int width, int height);

}  // namespace halvue::camsim
