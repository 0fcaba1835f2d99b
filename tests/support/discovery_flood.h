// A hostile WS-Discovery peer on loopback: it waits for one Probe, then answers it with
// ProbeMatches as fast as it can, every answer naming new devices, until it is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace halvue::test {

// Listens on 127.0.0.1 on a free UDP port. Thread-safe getters; stops in its destructor.
class DiscoveryFlood {
public:
    // Each answer holds `matchesPerAnswer` ProbeMatch entries with `addressesPerMatch` new
    // service addresses each, all for new endpoints, or all for one endpoint when `oneDevice`.
    explicit DiscoveryFlood(int matchesPerAnswer = 8, int addressesPerMatch = 4,
                            bool oneDevice = false);
    ~DiscoveryFlood();
    DiscoveryFlood(const DiscoveryFlood&) = delete;
    DiscoveryFlood& operator=(const DiscoveryFlood&) = delete;

    int port() const { return port_; }
    // Stops sending (the destructor does too).
    void stop();
    bool probed() const { return probed_.load(); }
    std::uint64_t answersSent() const { return sent_.load(); }

private:
    void run();

    int fd_ = -1;
    int port_ = 0;
    int matches_;
    int addresses_;
    bool oneDevice_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> probed_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace halvue::test
