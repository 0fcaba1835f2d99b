// The Motion-JPEG session: the HTTP client fetches the body, each JPEG image it cuts out is
// decoded and shown.
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

#include "halvue/stream/sessions.h"
#include "live_target.h"
#include "media.h"

namespace halvue {

namespace {

using stream::Clock;

class MjpegSession {
public:
    MjpegSession(stream::LiveTarget& target, HttpClient& http, const CameraTarget& camera,
                 std::string path, const SessionTimings& timings)
        : target_(target),
          http_(http),
          camera_(camera),
          path_(std::move(path)),
          timings_(timings),
          image_(stream::kMediaBufferSize) {}

    ~MjpegSession() {
        avcodec_parameters_free(&parameters_);
        av_packet_free(&packet_);
    }

    int run() {
        target_.opened();
        const int result = fetch();
        endConnection();
        http_.Close();
        decoder_.close();
        target_.ended(result);
        return result;
    }

private:
    bool stopping() const { return target_.stopping(); }

    // Request (or re-request) the body and open the decoder. False ends the session.
    bool request(int& result) {
        // Request clears the cancel flag, so a stop that came first must be seen here.
        if (stopping()) {
            result = kSessionStopped;
            return false;
        }
        const int answer =
            http_.Request(camera_.httpPort, camera_.host.c_str(), camera_.user.c_str(),
                          camera_.password.c_str(), path_.c_str());
        if (answer != HttpClient::kOk) {
            // A camera that cannot be reached now is tried again later, not given up.
            target_.failure(FailureForHttpResult(answer), answer);
            result = framesSeen_ ? kSessionFailed : kSessionOpenFailed;
            return false;
        }
        if (stopping()) {
            result = kSessionStopped;
            return false;
        }
        if (!decoder_.open(AV_CODEC_ID_MJPEG)) {
            result = kSessionOpenFailed;
            return false;
        }
        connectionBegan_ = Clock::now();
        return true;
    }

    int fetch() {
        int result = kSessionStopped;
        if (!request(result))
            return result;
        stream::ReadPacer pacer(timings_.mjpegReadPeriod);
        for (;;) {
            if (stopping())
                return result;
            if (!pacer.pause([&] { return stopping(); }))
                return result;
            pacer.readBegins();
            const int length = http_.ReadJpegImage(image_.data(), image_.capacity());
            pacer.readEnded();
            if (length == HttpClient::kPeerClosed) {
                // The camera closed the connection: ask again on the same path, spaced so a
                // camera that answers with nothing is not asked hundreds of times a second.
                endConnection();
                decoder_.close();
                if (!stream::PaceRetry(retries_, [&] { return stopping(); }))
                    return result;
                if (!request(result))
                    return result;
                continue;
            }
            if (length == HttpClient::kSkippedTooMuch) {
                target_.failure(PanelFailure::kGarbage);
                return kSessionFailed;
            }
            if (stream::JpegTooLong(length)) {
                target_.failure(PanelFailure::kPictureTooLarge);
                return kSessionFailed;
            }
            if (length <= 0)
                return kSessionOpenFailed;
            int width = 0;
            int height = 0;
            const bool sized = stream::JpegPictureSize(image_.data(), length, width, height);
            if (sized && !PictureSizeAllowed(width, height)) {
                target_.notice(stream::PictureTooLargeText(width, height));
                continue;
            }
            if (sized)
                passOn(length, width, height);
            // Nobody shows the pictures while only packet sinks take the stream.
            if (!target_.wantsFrames())
                continue;
            decoder_.decode(image_, 0, length, [&](const AVFrame* picture) {
                if (stopping())
                    return;
                if (auto frame = converter_.convert(picture)) {
                    framesSeen_ = true;
                    retries_.frameArrived();
                    target_.frame(std::move(frame), true);
                }
            });
        }
    }

    // Each image, as the camera sent it, to the packet sinks: one Motion-JPEG stream with
    // millisecond times from the start of the connection, a new stream set when the picture
    // size changes.
    void passOn(int length, int width, int height) {
        if (!target_.wantsPackets())
            return;
        if (parameters_ == nullptr || parameters_->width != width ||
            parameters_->height != height || !announced_) {
            if (parameters_ == nullptr)
                parameters_ = avcodec_parameters_alloc();
            if (parameters_ == nullptr)
                return;
            parameters_->codec_type = AVMEDIA_TYPE_VIDEO;
            parameters_->codec_id = AV_CODEC_ID_MJPEG;
            parameters_->width = width;
            parameters_->height = height;
            PacketStream stream;
            stream.parameters = parameters_;
            stream.timeBaseNum = 1;
            stream.timeBaseDen = 1000;
            target_.streams({stream});
            announced_ = true;
        }
        if (packet_ == nullptr)
            packet_ = av_packet_alloc();
        if (packet_ == nullptr || av_new_packet(packet_, length) < 0)
            return;
        std::memcpy(packet_->data, image_.data(), static_cast<size_t>(length));
        packet_->stream_index = 0;
        packet_->flags |= AV_PKT_FLAG_KEY;
        packet_->pts = packet_->dts =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connectionBegan_)
                .count();
        target_.packet(packet_, stream::WallMicrosNow());
        av_packet_unref(packet_);
    }

    // The connection's packets end (the camera closed it, or the session ends).
    void endConnection() {
        if (!announced_)
            return;
        announced_ = false;
        target_.gap(stopping() ? PacketGap::kStopped : PacketGap::kOutage);
    }

    stream::LiveTarget& target_;
    HttpClient& http_;
    const CameraTarget camera_;
    const std::string path_;
    SessionTimings timings_;
    stream::MediaBuffer image_;
    stream::VideoDecoder decoder_;
    stream::FrameConverter converter_;
    RetryPacer retries_;
    bool framesSeen_ = false;
    Clock::time_point connectionBegan_{};
    AVCodecParameters* parameters_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool announced_ = false;
};

}  // namespace

namespace stream {
int RunMjpegSession(LiveTarget& target, HttpClient& http, const CameraTarget& camera,
                    const std::string& path, const SessionTimings& timings) {
    return MjpegSession(target, http, camera, path, timings).run();
}

int RunMjpegSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                    uint64_t session, const SessionTimings& timings) {
    const CameraTarget camera = panel->cameraTarget();
    const std::string path = panel->streamPath();
    PanelLiveTarget target(std::move(panel), session, timings);
    return RunMjpegSession(target, *http, camera, path, timings);
}
}  // namespace stream

void StartMjpegSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                       const SessionTimings& timings) {
    // The client share is taken here, on the owner's thread, which alone replaces it.
    std::shared_ptr<HttpClient> http = panel->httpClient();
    stream::LaunchWorker(
        [panel = std::move(panel), http = std::move(http), session, timings]() mutable {
            stream::RunMjpegSession(std::move(panel), std::move(http), session, timings);
        });
}

}  // namespace halvue
