// A scripted RTSP peer on loopback that answers OPTIONS, DESCRIBE (with a session
// description the test chooses), SETUP, PLAY and the rest with 200, then sends no media.
// For tests of what a client does with a hostile or odd description.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace halvue::test {

// Listens on 127.0.0.1 on a free port; serves one connection at a time until destroyed.
// Thread-safe getters.
class FakeRtspServer {
public:
    explicit FakeRtspServer(std::string sdp);
    ~FakeRtspServer();
    FakeRtspServer(const FakeRtspServer&) = delete;
    FakeRtspServer& operator=(const FakeRtspServer&) = delete;

    int port() const { return port_; }
    int describes() const { return describes_.load(); }
    int setups() const { return setups_.load(); }

    // A description of `videoStreams` H.264 video streams, each with its own control.
    static std::string ManyStreams(int videoStreams);

private:
    void run();
    void serve(int fd);

    std::string sdp_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> describes_{0};
    std::atomic<int> setups_{0};
    std::thread thread_;
};

}  // namespace halvue::test
