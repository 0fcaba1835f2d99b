#include "test_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
}

namespace camsim_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string md5(const std::string& text) {
    uint8_t d[16];
    av_md5_sum(d, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

std::string quoted(const std::string& head, const std::string& key) {
    const size_t at = head.find(key + "=\"");
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size() + 2;
    return head.substr(start, head.find('"', start) - start);
}

}  // namespace

RawConnection::RawConnection(int port, const std::string& target, const std::string& extraHeaders) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        closed_ = true;
        return;
    }
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
}

RawConnection::~RawConnection() {
    if (fd_ >= 0)
        close(fd_);
}

int RawConnection::readHead(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (body_.find("\r\n\r\n") == std::string::npos && !closed_ && Clock::now() < deadline)
        readBody(body_.size() + 1, std::chrono::duration<double>(deadline - Clock::now()).count());
    const size_t end = body_.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    head_ = body_.substr(0, end + 4);
    body_.erase(0, end + 4);
    return head_.size() > 12 ? std::atoi(head_.c_str() + 9) : 0;
}

void RawConnection::readBody(size_t minBytes, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    char buf[65536];
    while (!closed_ && body_.size() < minBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            closed_ = true;
        else
            body_.append(buf, static_cast<size_t>(n));
    }
}

Reply get(int port, const std::string& target, const std::string& extraHeaders, size_t maxBody,
          double seconds) {
    RawConnection c(port, target, extraHeaders);
    Reply r;
    r.status = c.readHead(seconds);
    c.readBody(maxBody, seconds);
    r.head = c.head();
    r.body = c.body();
    r.closed = c.closed();
    return r;
}

std::string basicHeader(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    char out[256];
    av_base64_encode(out, sizeof out, reinterpret_cast<const uint8_t*>(plain.data()),
                     static_cast<int>(plain.size()));
    return std::string("Authorization: Basic ") + out + "\r\n";
}

std::string digestHeader(const std::string& challengeHead, const std::string& user,
                         const std::string& password, const std::string& target,
                         unsigned nonceCount) {
    const std::string realm = quoted(challengeHead, "realm");
    const std::string nonce = quoted(challengeHead, "nonce");
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);
    const std::string cnonce = "0123456789abcdef";
    const std::string response = md5(md5(user + ":" + realm + ":" + password) + ":" + nonce + ":" +
                                     nc + ":" + cnonce + ":auth:" + md5("GET:" + target));
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
           nonce + "\", uri=\"" + target + "\", response=" + response + ", qop=auth, nc=" + nc +
           ", cnonce=\"" + cnonce + "\"\r\n";
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int s = pclose(p);
    if (status)
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

std::vector<NvrFrame> parseNvrFrames(const std::string& body, std::string* leftover) {
    std::vector<NvrFrame> frames;
    size_t i = 0;
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(body[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(body[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(body[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(body[at + 3]));
    };
    while (i + 42 <= body.size()) {
        if (static_cast<uint8_t>(body[i]) != 0x80) {
            i += 10;  // not a frame start: readers skip ten bytes and look again
            continue;
        }
        NvrFrame f{static_cast<int32_t>(be32(i + 14)), {}};
        size_t j = i + 42;
        bool complete = false;
        while (j + 10 <= body.size()) {
            const uint32_t n = be32(j + 6);
            if (j + 10 + n > body.size())
                break;
            f.payload += body.substr(j + 10, n);
            const bool last = static_cast<uint8_t>(body[j]) == 0x40;
            j += 10 + n;
            if (last) {
                complete = true;
                break;
            }
        }
        if (!complete)
            break;
        frames.push_back(std::move(f));
        i = j;
    }
    if (leftover)
        *leftover = body.substr(i);
    return frames;
}

std::vector<std::string> parseParts(const std::string& body, const std::string& boundary) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        at = body.find("--" + boundary + "\r\n", at);
        if (at == std::string::npos)
            break;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            break;
        const std::string head = body.substr(at, headEnd - at);
        const size_t cl = head.find("Content-Length: ");
        if (cl == std::string::npos)
            break;
        const size_t length = std::stoul(head.substr(cl + 16));
        if (headEnd + 4 + length > body.size())
            break;
        parts.push_back(body.substr(headEnd + 4, length));
        at = headEnd + 4 + length;
    }
    return parts;
}

}  // namespace camsim_test
