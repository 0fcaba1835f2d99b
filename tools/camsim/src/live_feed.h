// The live picture of one simulated camera: rendered and encoded once per tick while anybody
// watches, and handed to every watching connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "halvue/camsim/fisheye_scene.h"

namespace halvue::camsim {

// One encoded picture. Immutable once published; shared by all connections that send it.
struct EncodedFrame {
    uint64_t sequence = 0;
    double time = 0;  // seconds since 1970
    bool key = true;
    std::vector<uint8_t> data;
};

enum class FrameKind { Jpeg, H264 };

// Owns a ticker thread. All members are safe from any thread.
class LiveFeed {
public:
    LiveFeed(std::shared_ptr<const FisheyeScene> scene, int camera, int fps, int jpegQuality);
    ~LiveFeed();  // stops and joins the ticker
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Keeps the feed encoding `kind` for as long as it lives.
    class Subscription {
    public:
        Subscription(LiveFeed& feed, FrameKind kind);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        LiveFeed& feed_;
        FrameKind kind_;
    };

    // The newest frame of `kind` newer than `after`, waiting at most `timeout`; null when none
    // came in time or the feed stopped.
    std::shared_ptr<const EncodedFrame> wait(FrameKind kind, uint64_t after,
                                             std::chrono::milliseconds timeout);

    void stop();

private:
    void run();

    std::shared_ptr<const FisheyeScene> scene_;
    int camera_;
    int fps_;
    int jpegQuality_;
    std::atomic<int> jpegWatchers_{0};
    std::atomic<int> h264Watchers_{0};
    std::atomic<bool> keyWanted_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    uint64_t sequence_ = 0;
    std::shared_ptr<const EncodedFrame> jpeg_;
    std::shared_ptr<const EncodedFrame> h264_;
    std::thread thread_;
};

// Wall-clock seconds since 1970 with fractions.
double nowSeconds();

}  // namespace halvue::camsim
