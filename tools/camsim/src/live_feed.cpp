/*
 * Runs one thread that renders a camera picture per tick and publishes it as JPEG, H.264 or both,
 * depending on which kinds have subscribers. A connection holds a Subscription and calls wait
 * repeatedly, passing the sequence number of the last frame it got. The watcher counts and the
 * key-frame request are atomics, while the newest frames, the sequence counter and the stop flag
 * are guarded by the mutex. A single condition variable wakes waiting connections and ends the
 * ticker's sleep.
 */
#include "live_feed.h"

#include <cstdio>

#include "encoders.h"

namespace halvue::camsim {

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

LiveFeed::LiveFeed(std::shared_ptr<const FisheyeScene> scene, int camera, int fps, int jpegQuality)
    : scene_(std::move(scene)), camera_(camera), fps_(fps), jpegQuality_(jpegQuality) {
    // Started in the body, after all members are initialised, because run uses them at once.
    thread_ = std::thread([this] { run(); });
}

LiveFeed::~LiveFeed() {
    stop();
    if (thread_.joinable())
        thread_.join();
}

void LiveFeed::stop() {
    {
        // Setting the flag under the mutex keeps a waiter from testing it, missing the
        // notification and then sleeping on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

// The feed is held by reference and must outlive the subscription. The key request is set before
// the count rises, so a tick that sees the new watcher also sees the request.
LiveFeed::Subscription::Subscription(LiveFeed& feed, FrameKind kind) : feed_(feed), kind_(kind) {
    if (kind == FrameKind::Jpeg) {
        ++feed_.jpegWatchers_;
    } else {
        // A newcomer cannot decode until the next key frame, so ask for one now.
        feed_.keyWanted_ = true;
        ++feed_.h264Watchers_;
    }
}

LiveFeed::Subscription::~Subscription() {
    if (kind_ == FrameKind::Jpeg)
        --feed_.jpegWatchers_;
    else
        --feed_.h264Watchers_;
}

std::shared_ptr<const EncodedFrame> LiveFeed::wait(FrameKind kind, uint64_t after,
                                                   std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    auto& slot = kind == FrameKind::Jpeg ? jpeg_ : h264_;
    // Sequences start at 1, so passing 0 accepts whatever frame is there. Stopping wins even over
    // a newer frame.
    changed_.wait_for(lock, timeout, [&] { return stopping_ || (slot && slot->sequence > after); });
    if (stopping_ || !slot || slot->sequence <= after)
        return nullptr;
    return slot;
}

void LiveFeed::run() {
    using clock = std::chrono::steady_clock;
    // fps_ must be positive; 25 gives a period of 40 ms.
    const auto period = std::chrono::microseconds(1000000 / fps_);
    std::vector<uint8_t> pixels(static_cast<size_t>(scene_->width()) * scene_->height() * 4);
    std::unique_ptr<H264Encoder> h264;
    auto next = clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_until(lock, next, [&] { return stopping_; }))
                return;
        }
        next += period;
        const auto now = clock::now();
        // At 25 fps, a lag of more than 160 ms restarts the schedule from now. Smaller lags are
        // made up by ticks that follow without sleeping.
        if (now - next > period * 4)
            next = now + period;  // fell behind: drop ticks, not pile up

        const bool wantJpeg = jpegWatchers_ > 0;
        const bool wantH264 = h264Watchers_ > 0;
        // Dropping the encoder when nobody watches means the next watcher starts with a new one.
        if (!wantH264)
            h264.reset();
        if (!wantJpeg && !wantH264)
            continue;

        const double time = nowSeconds();
        scene_->render(time, camera_, pixels.data());
        std::shared_ptr<EncodedFrame> jpeg;
        std::shared_ptr<EncodedFrame> video;
        if (wantJpeg) {
            jpeg = std::make_shared<EncodedFrame>();
            jpeg->time = time;
            if (!encodeJpeg(pixels.data(), scene_->width(), scene_->height(), jpegQuality_,
                            jpeg->data))
                jpeg.reset();
        }
        if (wantH264) {
            bool fresh = false;
            if (!h264) {
                try {
                    h264 = std::make_unique<H264Encoder>(scene_->width(), scene_->height(), fps_);
                    fresh = true;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "halvue-camsim: %s\n", e.what());
                }
            }
            if (h264) {
                video = std::make_shared<EncodedFrame>();
                video->time = time;
                // The exchange comes first so that the request is consumed even when the encoder
                // is new; otherwise the following frame would be forced as well.
                const bool force = keyWanted_.exchange(false) || fresh;
                if (!h264->encode(pixels.data(), force, video->data, video->key))
                    video.reset();
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (jpeg) {
                // Both kinds draw from one counter, so with both watched JPEG gets 1, 3, 5 and
                // H.264 gets 2, 4, 6. Gaps within a kind do not mean lost frames.
                jpeg->sequence = ++sequence_;
                jpeg_ = std::move(jpeg);
            }
            if (video) {
                video->sequence = ++sequence_;
                h264_ = std::move(video);
            }
        }
        changed_.notify_all();
    }
}

}  // namespace halvue::camsim
