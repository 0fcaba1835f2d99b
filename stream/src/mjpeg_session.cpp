// The Motion-JPEG session: the panel's HTTP client fetches the body, each JPEG image it cuts
// out is decoded and shown.
#include <string>

#include "halvue/stream/sessions.h"
#include "media.h"

namespace halvue {

namespace {

class MjpegSession {
public:
    MjpegSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                 uint64_t session, const SessionTimings& timings)
        : panel_(std::move(panel)),
          session_(session),
          timings_(timings),
          http_(std::move(http)),
          image_(stream::kMediaBufferSize) {}

    int run() {
        panel_->streamOpened(session_, SessionKind::kLive);
        panel_->notifyStarted(session_);
        const int result = fetch();
        http_->Close();
        decoder_.close();
        panel_->streamEnded(session_, SessionKind::kLive);
        stream::ReportEnd(*panel_, session_, result, timings_);
        return result;
    }

private:
    bool stopping() const { return panel_->shouldStop(session_); }

    // Request (or re-request) the body and open the decoder. False ends the session.
    bool request(int& result) {
        // Request clears the cancel flag, so a stop that came first must be seen here.
        if (stopping()) {
            result = kSessionStopped;
            return false;
        }
        const CameraEntry entry = panel_->entry();
        const std::string host = panel_->hostA();
        const std::string user = panel_->userA();
        const std::string password = panel_->passwordA();
        const int answer = http_->Request(entry.httpPort, host.c_str(), user.c_str(),
                                          password.c_str(), path_.c_str());
        if (answer != HttpClient::kOk) {
            // A camera that cannot be reached now is tried again later, not given up.
            panel_->noteFailure(session_, FailureForHttpResult(answer), answer);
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
        return true;
    }

    int fetch() {
        path_ = panel_->streamPath();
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
            const int length = http_->ReadJpegImage(image_.data(), image_.capacity());
            pacer.readEnded();
            if (length == HttpClient::kPeerClosed) {
                // The camera closed the connection: ask again on the same path, spaced so a
                // camera that answers with nothing is not asked hundreds of times a second.
                decoder_.close();
                if (!stream::PaceRetry(retries_, [&] { return stopping(); }))
                    return result;
                if (!request(result))
                    return result;
                continue;
            }
            if (length == HttpClient::kSkippedTooMuch) {
                panel_->noteFailure(session_, PanelFailure::kGarbage);
                return kSessionFailed;
            }
            if (length <= 0)
                return kSessionOpenFailed;
            int width = 0;
            int height = 0;
            if (stream::JpegPictureSize(image_.data(), length, width, height) &&
                !PictureSizeAllowed(width, height)) {
                panel_->setNotice(session_, stream::PictureTooLargeText(width, height));
                continue;
            }
            decoder_.decode(image_, 0, length, [&](const AVFrame* picture) {
                if (!panel_->isCurrent(session_))
                    return;
                if (converter_.store(*panel_, picture)) {
                    framesSeen_ = true;
                    retries_.frameArrived();
                    panel_->frameStored(true);
                }
            });
        }
    }

    std::shared_ptr<PanelCore> panel_;
    uint64_t session_;
    SessionTimings timings_;
    std::shared_ptr<HttpClient> http_;
    std::string path_;
    stream::MediaBuffer image_;
    stream::VideoDecoder decoder_;
    stream::FrameConverter converter_;
    RetryPacer retries_;
    bool framesSeen_ = false;
};

}  // namespace

namespace stream {
int RunMjpegSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                    uint64_t session, const SessionTimings& timings) {
    return MjpegSession(std::move(panel), std::move(http), session, timings).run();
}
}  // namespace stream

void StartMjpegSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                       const SessionTimings& timings) {
    // The client share is taken here, on the owner's thread, which alone replaces it.
    std::shared_ptr<HttpClient> http = panel->httpClient();
    stream::LaunchWorker(
        [panel = std::move(panel), http = std::move(http), session, timings]() mutable {
            MjpegSession(std::move(panel), std::move(http), session, timings).run();
        });
}

}  // namespace halvue
