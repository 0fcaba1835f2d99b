/*
 * Decides when a stream should end or stall and lays out the bytes of the multipart and NVR
 * framings. FaultPlan is asked before each frame and watches the clock, the server's stop flag and
 * the client socket. The framing functions hold no state and return complete buffers for the
 * caller to send. NVR-E numbers are written big-endian and NVR-A numbers little-endian, so the two
 * helpers must not be swapped.
 */
#include "streaming.h"

#include <poll.h>
#include <sys/socket.h>

#include <thread>

namespace halvue::camsim {

namespace {
constexpr size_t kChunkSize = 16384;

void putBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void putLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

// The clock for both time limits starts here, so the object should be created when the stream
// begins. Options and the stop flag are kept by reference and must outlive it.
FaultPlan::FaultPlan(const Options& options, const std::atomic<bool>& stopping, int fd)
    : options_(options), stopping_(stopping), fd_(fd), start_(std::chrono::steady_clock::now()) {}

bool FaultPlan::proceed() {
    if (stopping_)
        return false;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (options_.endAfter > 0 && elapsed >= options_.endAfter)
        return false;
    // A stall keeps the connection open without sending. Once in this loop the end time is no
    // longer checked: with a stall at 3 s and an end at 5 s, the stream hangs past 5 s until the
    // client leaves or the server stops. With the values reversed it ends at 3 s.
    if (options_.stallAfter > 0 && elapsed >= options_.stallAfter) {
        while (!stopping_ && !peerClosed(fd_))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
    }
    return true;
}

// Having something to read does not mean the peer left, so the data is actually read: zero bytes
// is an orderly close, while would-block and interrupted count as still open. Up to 256 bytes the
// client sent are thrown away by each call.
bool peerClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR))
        return true;
    char c[256];
    const ssize_t n = recv(fd, c, sizeof c, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::string garbageBytes(size_t length) {
    static const char kPattern[] = "GARBAGE!";
    std::string out;
    out.reserve(length);
    // The pattern repeats every 8 characters, leaving out its terminator: a length of 10 gives
    // GARBAGE!GA.
    for (size_t i = 0; i < length; ++i) out += kPattern[i % 8];
    return out;
}

// Writes no line break before the boundary, so the caller must end the previous part's body
// itself. A length of 0 is still written; only a negative one leaves the header out.
std::string partHead(const std::string& boundary, const char* type, long long length) {
    std::string out = "--" + boundary + "\r\nContent-Type: " + type + "\r\n";
    if (length >= 0)
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += "\r\n";
    return out;
}

std::vector<uint8_t> nvrEFrame(const std::vector<uint8_t>& payload, int64_t time, uint32_t number,
                               bool key, int width, int height) {
    std::vector<uint8_t> out;
    // 42 is the 10-byte start plus the 32-byte information block, and each chunk adds 10 more. A
    // payload of 40000 bytes makes three chunks of 16384, 16384 and 7232, 40072 bytes in total.
    out.reserve(payload.size() + 42 + 10 * (payload.size() / kChunkSize + 1));
    uint8_t start[10] = {0x80, static_cast<uint8_t>(key ? 1 : 0)};
    putBE32(start + 6, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), start, start + 10);
    uint8_t info[32] = {};
    putBE32(info, number);
    // Only the low 32 bits of the time fit the field, so larger values wrap.
    putBE32(info + 4, static_cast<uint32_t>(static_cast<int32_t>(time)));
    putBE32(info + 8, static_cast<uint32_t>(width));
    putBE32(info + 12, static_cast<uint32_t>(height));
    info[16] = 1;  // H.264
    out.insert(out.end(), info, info + 32);
    size_t offset = 0;
    uint32_t index = 0;
    // The body runs at least once, so an empty payload still yields one chunk of length 0 marked
    // as last.
    do {
        const size_t n = std::min(kChunkSize, payload.size() - offset);
        uint8_t chunk[10] = {};
        // The last chunk is the one that reaches the end of the payload, and it alone carries
        // 0x40.
        chunk[0] = offset + n == payload.size() ? 0x40 : 0x00;
        putBE32(chunk + 2, index++);
        putBE32(chunk + 6, static_cast<uint32_t>(n));
        out.insert(out.end(), chunk, chunk + 10);
        out.insert(out.end(), payload.begin() + static_cast<long>(offset),
                   payload.begin() + static_cast<long>(offset + n));
        offset += n;
    } while (offset < payload.size());
    return out;
}

std::vector<uint8_t> nvrAHeader(bool jpeg, bool key, int64_t time, uint32_t payloadLength,
                                uint32_t number, int width, int height) {
    // All 44 bytes start as zero, so fields not set below go out as zero.
    std::vector<uint8_t> h(44, 0);
    h[2] = 0x01;
    h[3] = 0xB2;
    h[4] = jpeg ? 4 : 5;
    h[5] = key ? 1 : 0;
    putLE32(&h[8], 44);  // header length; readers require more than 32
    putLE32(&h[12], static_cast<uint32_t>(static_cast<int32_t>(time)));
    putLE32(&h[16], payloadLength);
    putLE32(&h[20], number);
    putLE32(&h[24], static_cast<uint32_t>(width));
    putLE32(&h[28], static_cast<uint32_t>(height));
    return h;
}

}  // namespace halvue::camsim
