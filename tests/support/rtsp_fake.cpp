/*
 * Plays the server side of an RTSP exchange from one background thread. The constructor binds the
 * listener, learns its port and starts run(), which accepts a connection and stays in serve()
 * until that client leaves. serve() cuts the incoming bytes into request heads and writes a reply
 * for each. Both loops poll for at most 20 ms at a time, so they notice stop_ soon after the
 * destructor sets it. The counters are atomic because a test reads them while this thread adds to
 * them.
 */
#include "support/rtsp_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace halvue::test {
namespace {

// Searches after line breaks, so the request line itself is not matched. The name is compared
// without regard to case and a colon must follow it at once. A missing header gives an empty
// string.
std::string HeaderValue(const std::string& head, const std::string& name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
            head.compare(at + name.size(), 1, ":") == 0) {
            size_t start = at + name.size() + 1;
            while (start < head.size() && head[start] == ' ') ++start;
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
        // write to a closed connection into an error here instead of a SIGPIPE that would end the
        // test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string FakeRtspServer::ManyStreams(int videoStreams) {
    std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=many\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "a=control:*\r\n";
    // Streams differ in their control name alone: 2 gives track0 and track1, and 0 leaves just the
    // session lines.
    for (int i = 0; i < videoStreams; ++i) {
        sdp +=
            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAC9kBQfsBEAAAAwAQAAADACDxQqSA,"
            "aMuDyyA=\r\na=control:track" +
            std::to_string(i) + "\r\n";
    }
    return sdp;
}

FakeRtspServer::FakeRtspServer(std::string sdp) : sdp_(std::move(sdp)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // Port 0 in `at` lets the kernel choose, and getsockname() reads the choice back. On a failure
    // port_ stays 0 and no thread starts.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
}

FakeRtspServer::~FakeRtspServer() {
    // The thread uses listener_ until it ends, so the join has to come before the close.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void FakeRtspServer::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
}

void FakeRtspServer::serve(int fd) {
    // Keeps bytes between reads: a request may arrive in pieces, or several in one read.
    std::string pending;
    char buffer[8192];
    int setups = 0;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
            // The head keeps the line break of its last header, which HeaderValue() needs to find
            // the end of that value; the erase also drops the blank line.
            const std::string head = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
            const std::string method = head.substr(0, head.find(' '));
            const std::string url = head.substr(
                method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
            std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + HeaderValue(head, "CSeq") + "\r\n";
            if (method == "OPTIONS") {
                reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
            } else if (method == "DESCRIBE") {
                describes_.fetch_add(1);
                reply += "Content-Base: " + url +
                         "/\r\nContent-Type: application/sdp\r\n"
                         "Content-Length: " +
                         std::to_string(sdp_.size()) + "\r\n\r\n" + sdp_;
            } else if (method == "SETUP") {
                setups_.fetch_add(1);
                const std::string transport = HeaderValue(head, "Transport");
                std::string answer = transport;
                // A client that asks for interleaved transport gets its own line back. Another is
                // answered with TCP channels counted per connection: its second SETUP (setups = 1)
                // gets 2-3.
                if (transport.find("interleaved") == std::string::npos) {
                    answer = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * setups) + "-" +
                             std::to_string(2 * setups + 1);
                }
                ++setups;
                reply += "Session: 4711;timeout=60\r\nTransport: " + answer + "\r\n\r\n";
            } else {
                reply += "Session: 4711\r\n\r\n";
            }
            if (!SendAll(fd, reply))
                return;
        }
    }
}

}  // namespace halvue::test
