// Answers WS-Discovery probes for network video transmitters with this simulator's device
// service address: unicast on a loopback port, and on the multicast group where joining is
// allowed.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace halvue::camsim {

class RequestLog;

class DiscoveryResponder {
public:
    DiscoveryResponder(RequestLog& log, std::string deviceXaddr);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and, when `multicast`, also joins the
    // discovery group on port 3702 (a failure there is reported in `warning` only).
    bool start(int port, bool multicast, std::string& error, std::string& warning);
    int port() const { return port_; }
    void stop();

private:
    void run();
    void answer(int fd, const char* data, size_t length, const void* from, unsigned fromLength);

    RequestLog& log_;
    std::string deviceXaddr_;
    std::string endpoint_;
    int unicastFd_ = -1;
    int multicastFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace halvue::camsim
