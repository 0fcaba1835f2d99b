// A bare-socket HTTP client for checking the simulator byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camsim_test {

// One GET on a fresh connection. Not shared between threads.
class RawConnection {
public:
    RawConnection(int port, const std::string& target, const std::string& extraHeaders = "");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Reads until the head is complete (or `seconds` pass); the status, 0 when none arrived.
    int readHead(double seconds = 5);
    // Reads body bytes until `minBytes` are held, the peer closes or `seconds` pass.
    void readBody(size_t minBytes, double seconds);

    const std::string& head() const { return head_; }
    std::string& body() { return body_; }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    std::string head_;
    std::string body_;
    bool closed_ = false;
};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;
};

// A whole short exchange: head, then body until close, `maxBody` bytes or `seconds`.
Reply get(int port, const std::string& target, const std::string& extraHeaders = "",
          size_t maxBody = 1 << 20, double seconds = 5);

std::string basicHeader(const std::string& user, const std::string& password);
// The Authorization header answering the Digest challenge in `challengeHead` for `target`.
std::string digestHeader(const std::string& challengeHead, const std::string& user,
                         const std::string& password, const std::string& target,
                         unsigned nonceCount);

// Output of a shell command (stderr included) and its exit status.
std::string run(const std::string& command, int* status = nullptr);

// NVR-E frames in a body: the time from the information block and the joined payload.
struct NvrFrame {
    int64_t time;
    std::string payload;
};
std::vector<NvrFrame> parseNvrFrames(const std::string& body, std::string* leftover = nullptr);

// Parts of a multipart body with the given boundary (Content-Length framing).
std::vector<std::string> parseParts(const std::string& body, const std::string& boundary);

}  // namespace camsim_test
