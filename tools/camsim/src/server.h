// The listening socket, one thread per connection, and what the request handlers share.
#pragma once

#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth.h"
#include "halvue/camsim/fisheye_scene.h"
#include "http.h"
#include "live_feed.h"
#include "options.h"
#include "playback.h"
#include "wsd_responder.h"

namespace halvue::camsim {

// One line per request to a file or standard error. Thread-safe.
class RequestLog {
public:
    explicit RequestLog(FILE* out) : out_(out) {}
    void write(const std::string& line);

private:
    std::mutex mutex_;
    FILE* out_;
};

// State every handler may use. Thread-safe as a whole: the members are immutable after start
// or guard themselves.
struct ServerContext {
    Options options;
    std::unique_ptr<Authenticator> auth;
    std::unique_ptr<RequestLog> log;
    std::shared_ptr<const FisheyeScene> scene;
    std::vector<std::unique_ptr<LiveFeed>> feeds;  // camera n at index n - 1
    // Each camera's second stream: the same scene at half the size, under "/sub" + any
    // Motion-JPEG path.
    std::shared_ptr<const FisheyeScene> subScene;
    std::vector<std::unique_ptr<LiveFeed>> subFeeds;
    PlaybackRegistry playbacks;
    std::atomic<bool> stopping{false};
    int port = 0;  // the HTTP port, for the service addresses ONVIF hands out

    LiveFeed* feed(int camera) const {
        return camera >= 1 && camera <= static_cast<int>(feeds.size()) ? feeds[camera - 1].get()
                                                                       : nullptr;
    }
    LiveFeed* subFeed(int camera) const {
        return camera >= 1 && camera <= static_cast<int>(subFeeds.size())
                   ? subFeeds[camera - 1].get()
                   : nullptr;
    }
};

// One request on one connection. Logs exactly once, when the reply starts. Not shared.
class Exchange {
public:
    Exchange(ServerContext& context, int socket, std::string peer, Request received,
             std::string user)
        : ctx(context),
          fd(socket),
          request(std::move(received)),
          peer_(std::move(peer)),
          user_(std::move(user)) {}

    // Sends a whole small reply.
    void reply(int status, std::string_view body = {}, std::string_view extraHeaders = {});
    // Sends the head of a streamed 200 reply; the caller then sends the body.
    bool beginStream(std::string_view contentType);
    void logStatus(int status);

    ServerContext& ctx;
    const int fd;
    const Request request;

private:
    std::string peer_;
    std::string user_;
    bool logged_ = false;
};

// Routes a request to its handler (handlers.cpp).
void handleRequest(Exchange& ex);

// The ONVIF device and media services (onvif_services.cpp).
inline constexpr size_t kMaxSoapRequest = 64 * 1024;
bool isOnvifPath(const std::string& path);
void handleOnvif(Exchange& ex);

class Server {
public:
    explicit Server(Options options);
    ~Server();

    // Builds the scene, binds 127.0.0.1 and listens. False with `error` set on failure.
    bool start(std::string& error);
    int port() const { return port_; }
    // The WS-Discovery port, 0 when discovery is off; `discoveryWarning` says why multicast
    // is not answered when it was asked for.
    int discoveryPort() const { return discovery_ ? discovery_->port() : 0; }
    const std::string& discoveryWarning() const { return discoveryWarning_; }
    // Accepts until `stop` (from any thread, e.g. a signal watcher); then ends every connection.
    void run();
    void stop();

private:
    void serve(int fd, std::string peer);
    void reapFinished();

    ServerContext ctx_;
    std::unique_ptr<DiscoveryResponder> discovery_;
    std::string discoveryWarning_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    FILE* logFile_ = nullptr;

    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex connectionsMutex_;
    std::list<Connection> connections_;
};

}  // namespace halvue::camsim
