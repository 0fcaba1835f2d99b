/*
 * Plays prepared byte sequences to HTTP clients, over loopback TCP or straight into a client's
 * socket. Chained Script calls build a list of steps, and PlayScript alone turns that list into
 * writes, pauses and waits, then closes the descriptor. FakeHttpServer accepts, reads and replies
 * on a single thread, so connections are served one after another. Its mutex covers the script
 * queue and the recorded requests, while an atomic flag tells the polling loops to end. SocketFeed
 * skips connecting and reading a head by setting the client's fields itself, and StalledListener
 * holds connections that it does not accept.
 */
#include "support/http_fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "halvue/net/http_client.h"

namespace halvue::test {
namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A stream socket may take just part of the bytes, so the loop resumes at `done`. MSG_NOSIGNAL
// turns a write to a closed peer into an error return; a SIGPIPE would end the whole test process.
bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int ListenLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
    // reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

Script& Script::send(std::string bytes) {
    steps.push_back({std::move(bytes), 0, false});
    return *this;
}

// Ten bytes with `piece` 4 become 4, pause, 4, pause, 2, with no pause after the last piece.
// `piece` must be above 0 or the loop would not advance. Empty input adds no step.
Script& Script::sendSplit(const std::string& bytes, size_t piece, int pauseMs) {
    for (size_t i = 0; i < bytes.size(); i += piece) {
        steps.push_back({bytes.substr(i, piece), 0, false});
        if (i + piece < bytes.size())
            steps.push_back({"", pauseMs, false});
    }
    return *this;
}

Script& Script::pause(int ms) {
    steps.push_back({"", ms, false});
    return *this;
}

Script& Script::hold() {
    steps.push_back({"", 0, true});
    return *this;
}

Script& Script::keepOpen() {
    // This is a setting for the whole script, not a step, so its place in the chain does not
    // matter.
    closeAtEnd = false;
    return *this;
}

// Takes over `fd` and closes it on both paths; `closeAtEnd` decides whether that happens at once
// or after `stop` is set. A failed send skips the remaining steps but still reaches the close.
// TCP_NODELAY keeps small pieces from being held back and merged; on a Unix socket pair the option
// does not apply and its result is ignored.
void PlayScript(int fd, const Script& script, const std::atomic<bool>& stop) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const auto& step : script.steps) {
        if (stop)
            break;
        if (!step.bytes.empty() && !SendAll(fd, step.bytes))
            break;
        if (step.pauseMs)
            SleepMs(step.pauseMs);
        while (step.hold && !stop) SleepMs(10);
    }
    if (script.closeAtEnd) {
        ::close(fd);
    } else {
        while (!stop) SleepMs(10);
        ::close(fd);
    }
}

FakeHttpServer::FakeHttpServer() {
    // The port is stored before the thread starts, so port() needs no lock. A client that connects
    // before the first poll waits in the backlog.
    listener_ = ListenLoopback(16, port_);
    thread_ = std::thread([this] { run(); });
}

FakeHttpServer::~FakeHttpServer() {
    // The flag must be set before the join, or run() would not end. The listener is closed last
    // because the thread polls it until then.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void FakeHttpServer::add(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

std::vector<std::string> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string FakeHttpServer::ok(const std::string& body, const std::string& extraHeaders) {
    // Each line in `extraHeaders` must bring its own CRLF, as the CRLF after it is the blank line
    // that ends the head. No Content-Length is added, so the closing connection marks the end of
    // the body.
    return "HTTP/1.0 200 OK\r\n" + extraHeaders + "\r\n" + body;
}

std::string FakeHttpServer::status(int code, const std::string& extraHeaders) {
    return "HTTP/1.0 " + std::to_string(code) + " Status\r\n" + extraHeaders + "\r\n";
}

void FakeHttpServer::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short time-out lets the loop look at `stop_` about every 20 ms even when nobody
        // connects.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            serve(fd);
    }
}

void FakeHttpServer::serve(int fd) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The head, and a body as long as its Content-Length says (so a POST is read whole and
    // closing the connection does not reset it under the reply).
    auto complete = [&request] {
        const size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        std::string head = request.substr(0, end);
        // Header names ignore case, so the search uses a lower-case copy and the recorded request
        // keeps its original bytes.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = head.find("\r\ncontent-length:");
        if (at == std::string::npos)
            return true;
        // 17 is the length of the searched text, CRLF and colon included. With the head ending at
        // offset 60 and a length of 5, the request is complete at 60 + 4 + 5 = 69 bytes.
        const size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        return request.size() >= end + 4 + length;
    };
    while (!complete() && std::chrono::steady_clock::now() < deadline && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, static_cast<size_t>(n));
    }
    Script script;
    bool have = false;
    {
        std::lock_guard lock(mutex_);
        // Whatever arrived is recorded, even if the deadline or a disconnect cut it short. This
        // happens before the reply, so a client that has its answer can already find its request
        // in requests().
        requests_.push_back(request);
        if (next_ < scripts_.size()) {
            // The script is copied under the lock and played after it is released, so add() and
            // requests() do not wait for a long playback.
            script = scripts_[next_++];
            have = true;
        }
    }
    if (!have) {
        ::close(fd);
        return;
    }
    PlayScript(fd, script, stop_);
}

SocketFeed::SocketFeed(HttpClient& client, const std::string& buffered, Script script) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::runtime_error("socketpair");
    // Splits milliseconds into seconds and microseconds: 2500 would give 2 and 500000. The client
    // did not open this socket itself, so the time-out is set here.
    timeval tv{HttpClient::kReceiveTimeoutMs / 1000, (HttpClient::kReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Close comes before the assignments so that it acts on the client's earlier connection and
    // not on the new socket.
    client.Close();
    client.socket = sv[0];
    client.connected = 1;
    if (buffered.size() > sizeof client.buffer)
        throw std::runtime_error("buffered bytes too long");
    std::memcpy(client.buffer, buffered.data(), buffered.size());
    // The unread bytes lie between `readPos` and `readEnd`; with nothing buffered the two are
    // equal and the next read has to use the socket.
    client.readPos = client.buffer;
    client.readEnd = client.buffer + buffered.size();
    peer_ = sv[1];
    thread_ = std::thread([this, s = std::move(script)] { PlayScript(peer_, s, stop_); });
}

SocketFeed::~SocketFeed() {
    // Ends a script that holds or stays open. PlayScript closes the peer end, so nothing is closed
    // here.
    stop_ = true;
    thread_.join();
}

StalledListener::StalledListener() {
    listener_ = ListenLoopback(0, port_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    // Connect without accepting until one attempt no longer completes: the queue is full.
    for (int i = 0; i < 64 && !ready_; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Each filler stays open until the destructor, because closing them could free places in
        // the queue.
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        // A result of 0 means the connect was still pending after 300 ms, which is taken as a full
        // queue. Any event means the attempt finished, so another is made. After 64 attempts
        // `ready_` stays false, so callers must check ready().
        if (::poll(&p, 1, 300) == 0)
            ready_ = true;
    }
}

StalledListener::~StalledListener() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
}

}  // namespace halvue::test
