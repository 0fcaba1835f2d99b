/*
 * Serves HTTP on the loopback address with one thread per connection and one request per
 * connection. `start` builds the scenes, sockets and camera feeds and must succeed before `run`,
 * which accepts clients until `stop` sets the shared stopping flag and writes to a pipe that wakes
 * the poll. Each connection thread reads a request, checks its method and credentials, and passes
 * it to a handler as an Exchange, which logs the status before sending. Finished threads only mark
 * themselves done; the accepting thread joins them and closes their sockets.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace halvue::camsim {

namespace {

// UTC time with milliseconds. The milliseconds are the remainder of the count since the epoch, so
// 1700000000123 gives 123, while `tm` counts years from 1900 and months from 0, hence the
// additions.
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// The timeouts bound each blocking receive or send, not the whole exchange, so a slow client that
// keeps moving bytes can stay longer. TCP_NODELAY sends small writes at once instead of holding
// them for earlier data to be acknowledged.
void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

void RequestLog::write(const std::string& line) {
    // The timestamp is taken under the lock too, so lines from different threads neither mix nor
    // land in another order than they were stamped. The flush makes each line visible to a reader
    // of the log right away.
    std::lock_guard lock(mutex_);
    std::fputs((timestamp() + " " + line + "\n").c_str(), out_);
    std::fflush(out_);
}

// Only the first status counts: a handler that has begun a stream and later calls `reply` adds no
// second line. The user is left out when empty.
void Exchange::logStatus(int status) {
    if (logged_)
        return;
    logged_ = true;
    std::string line = peer_ + " \"" + printable(request.method) + " " + printable(request.target) +
                       "\" " + std::to_string(status);
    if (!user_.empty())
        line += " user=" + printable(user_);
    ctx.log->write(line);
}

void Exchange::reply(int status, std::string_view body, std::string_view extraHeaders) {
    logStatus(status);
    sendAll(fd, simpleReply(status, body, extraHeaders));
}

// No Content-Length is sent, so the client finds the end of the body by the connection closing.
// False means the head could not be sent.
bool Exchange::beginStream(std::string_view contentType) {
    logStatus(200);
    std::string head = statusLine(200);
    head +=
        "Server: halvue-camsim\r\nConnection: close\r\nCache-Control: no-cache\r\nContent-Type: ";
    head += contentType;
    head += "\r\n\r\n";
    return sendAll(fd, head);
}

Server::Server(Options options) {
    ctx_.options = std::move(options);
}

// Also cleans up after a `start` that failed halfway, which is why each descriptor is tested
// first. Connection threads are joined before the log file closes because they may still write to
// it.
Server::~Server() {
    stop();
    for (auto& c : connections_) {
        if (c.thread.joinable())
            c.thread.join();
        close(c.fd);
    }
    ctx_.feeds.clear();
    if (listenFd_ >= 0)
        close(listenFd_);
    for (int fd : wakeFds_)
        if (fd >= 0)
            close(fd);
    if (logFile_)
        std::fclose(logFile_);
}

bool Server::start(std::string& error) {
    const Options& o = ctx_.options;
    FILE* logOut = stderr;
    if (!o.logFile.empty()) {
        logFile_ = std::fopen(o.logFile.c_str(), "a");
        if (!logFile_) {
            error = "cannot open log file '" + o.logFile + "': " + std::strerror(errno);
            return false;
        }
        logOut = logFile_;
    }
    ctx_.log = std::make_unique<RequestLog>(logOut);
    ctx_.auth = std::make_unique<Authenticator>(o.auth, o.user, o.password);
    try {
        if (o.circleRadius > 0)
            ctx_.scene = std::make_shared<const FisheyeScene>(
                o.width, o.height, lensProjectionWithRadius(o.lens, o.circleRadius),
                PixelPoint{o.circleX, o.circleY});
        else
            ctx_.scene = std::make_shared<const FisheyeScene>(
                o.width, o.height, lensProjection(o.lens, o.width, o.height));
        const int subWidth = std::max(16, o.width / 2);
        const int subHeight = std::max(16, o.height / 2);
        // Ratios come from the clamped size, not a fixed half: width 1280 gives 640 and 0.5, but
        // width 20 gives 16 and 0.8. The cast keeps integer division from making them 0. At 0.5, a
        // circle at 640,480 with radius 400 becomes 320,240 with radius 200.
        const double sx = static_cast<double>(subWidth) / o.width;
        const double sy = static_cast<double>(subHeight) / o.height;
        if (o.circleRadius > 0)
            ctx_.subScene = std::make_shared<const FisheyeScene>(
                subWidth, subHeight, lensProjectionWithRadius(o.lens, o.circleRadius * sx),
                PixelPoint{o.circleX * sx, o.circleY * sy});
        else
            ctx_.subScene = std::make_shared<const FisheyeScene>(
                subWidth, subHeight, lensProjection(o.lens, subWidth, subHeight));
    } catch (const std::exception& e) {
        error = std::string("cannot build the scene: ") + e.what();
        return false;
    }

    // Non-blocking, so `stop` can never hang on the write.
    if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    // Lets a restarted simulator bind its port while old connections are still in TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind 127.0.0.1:" + std::to_string(o.port) + ": " + std::strerror(errno);
        return false;
    }
    if (listen(listenFd_, 64) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    // With port 0 the system picks a free port, so the real number is read back here. Discovery
    // starts afterwards because it announces an address containing it.
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ctx_.port = port_;
    if (o.wsdPort >= 0) {
        discovery_ = std::make_unique<DiscoveryResponder>(
            *ctx_.log, "http://127.0.0.1:" + std::to_string(port_) + "/onvif/device_service");
        if (!discovery_->start(o.wsdPort, o.wsdMulticast, error, discoveryWarning_))
            return false;
    }

    for (int camera = 1; camera <= o.cameras; ++camera)
        ctx_.feeds.push_back(std::make_unique<LiveFeed>(ctx_.scene, camera, o.fps, 80));
    // Encoded only while somebody watches, as the main feeds are.
    for (int camera = 1; camera <= o.cameras; ++camera)
        ctx_.subFeeds.push_back(std::make_unique<LiveFeed>(ctx_.subScene, camera, o.fps, 80));
    return true;
}

void Server::stop() {
    // The exchange lets only the first call write to the pipe. Before `start` there is no pipe
    // yet, and the flag alone makes a later `run` skip its loop.
    if (ctx_.stopping.exchange(true))
        return;
    if (wakeFds_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = write(wakeFds_[1], &c, 1);
    }
}

void Server::reapFinished() {
    std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->done) {
            it->thread.join();
            close(it->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::run() {
    while (!ctx_.stopping) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        // The one-second limit lets finished connections be reaped even when no client arrives.
        // The wake byte is never read; the loop condition ends the loop.
        const int r = poll(fds, 2, 1000);
        reapFinished();
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0 || !(fds[0].revents & POLLIN))
            continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char host[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        std::string name = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
        std::lock_guard lock(connectionsMutex_);
        // A list keeps this reference valid for the thread while other entries are added or
        // erased.
        auto& c = connections_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, &c, name] {
            serve(c.fd, name);
            // Must stay last: once it is set, the entry may be joined, closed and erased.
            c.done = true;
        });
    }
    if (discovery_)
        discovery_->stop();
    // Wake every connection: blocked sends and receives fail, waits check `stopping`.
    for (auto& feed : ctx_.feeds) feed->stop();
    {
        // This lock has its own block because the mutex is taken again below and is not recursive.
        // Shutting down instead of closing keeps the descriptor numbers reserved until the threads
        // are joined.
        std::lock_guard lock(connectionsMutex_);
        for (auto& c : connections_)
            if (!c.done)
                shutdown(c.fd, SHUT_RDWR);
    }
    std::lock_guard lock(connectionsMutex_);
    for (auto& c : connections_) {
        if (c.thread.joinable())
            c.thread.join();
        close(c.fd);
    }
    connections_.clear();
}

void Server::serve(int fd, std::string peer) {
    setTimeouts(fd, 10);
    std::string rest;
    // `rest` receives what was read beyond the head, which is the start of a POST body. Without a
    // complete head the client gets no reply and nothing is logged.
    const auto head = readRequestHead(fd, &rest);
    if (head) {
        auto request = parseRequest(*head);
        if (!request) {
            Request bad;
            bad.method = "?";
            // Logs the first line, at most 200 characters; without a newline `find` returns the
            // largest value, so 200 wins.
            bad.target = head->substr(0, std::min<size_t>(head->find('\n'), 200));
            Exchange ex(ctx_, fd, peer, std::move(bad), {});
            ex.reply(400, "bad request\r\n");
        } else if (request->method == "POST" && isOnvifPath(request->path)) {
            // SOAP requests carry a body; anything without a sane length is refused unread.
            const auto length = request->header("Content-Length");
            // A missing length becomes -1 and leads to 400, as does a body that cannot be read;
            // 70000 exceeds the 65536 limit and leads to 413.
            const long size = length ? std::strtol(length->c_str(), nullptr, 10) : -1;
            std::optional<std::string> body;
            if (size >= 0 && size <= static_cast<long>(kMaxSoapRequest))
                body = readBody(fd, std::move(rest), static_cast<size_t>(size));
            if (!body) {
                Exchange ex(ctx_, fd, peer, std::move(*request), {});
                ex.reply(size > static_cast<long>(kMaxSoapRequest) ? 413 : 400,
                         "bad request body\r\n");
            } else {
                // The body has to be filled in before the move, since the request is const inside
                // an Exchange.
                request->body = std::move(*body);
                const auto outcome = ctx_.auth->check(*request);
                Exchange ex(ctx_, fd, peer, std::move(*request), outcome.user);
                if (!outcome.allowed)
                    ex.reply(401, "authorization required\r\n", outcome.challenge);
                else
                    handleOnvif(ex);
            }
        } else if (request->method != "GET") {
            Exchange ex(ctx_, fd, peer, std::move(*request), {});
            ex.reply(405, "only GET is served\r\n", "Allow: GET\r\n");
        } else {
            const auto outcome = ctx_.auth->check(*request);
            Exchange ex(ctx_, fd, peer, std::move(*request), outcome.user);
            if (!outcome.allowed)
                ex.reply(401, "authorization required\r\n", outcome.challenge);
            else
                handleRequest(ex);
        }
    }
    // Half-close first so the client reads everything sent before the connection goes.
    // The socket itself is closed when the thread is reaped, so its number cannot be reused
    // while `run` may still shut it down.
    shutdown(fd, SHUT_WR);
}

}  // namespace halvue::camsim
