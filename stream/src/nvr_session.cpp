// The NVR media session (NVR-A live, NVR-E and NVR-A playback) and the playback-start thread.
#include <cstring>
#include <string>

#include "halvue/net.h"
#include "halvue/stream/sessions.h"
#include "media.h"

namespace halvue {

namespace {

// Bytes in front of the payload of an NVR-A part. A part of 1044 bytes hands 1000 bytes to the
// decoder, starting at offset 44.
constexpr int kNvrAHeaderSize = 44;
constexpr int kNvrERetries = 3;
constexpr int kNvrARetries = 100;

// The 44-byte header in front of every NVR-A part.
bool ValidNvrAHeader(const uint8_t* p, int length) {
    // Rejects zero, negative reader results and a header without payload before any byte is looked
    // at.
    if (length <= kNvrAHeaderSize)
        return false;
    if (p[0] != 0x00 || p[1] != 0x00 || p[2] != 0x01 || p[3] != 0xB2)
        return false;
    if (p[4] != 4 && p[4] != 5)
        return false;
    // Little-endian. The top byte is widened first, since shifting a value of 0x80 or more by 24
    // would not fit a signed int. The smallest size accepted is 33.
    const uint32_t size = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
    return size > 32;
}

// The time in bytes 12 to 15, little-endian and signed: FF FF FF FF gives -1, not 4294967295.
int64_t NvrAFrameTime(const uint8_t* p) {
    const uint32_t raw = p[12] | p[13] << 8 | p[14] << 16 | static_cast<uint32_t>(p[15]) << 24;
    return static_cast<int32_t>(raw);
}

// Runs one recorder stream from request to end notification on the calling thread. play nests two
// loops: the outer one requests a stream for the current identifier, the inner one opens a decoder
// on that connection. readLoop reads and decodes until it reports through Leave which of the two
// has to go round again, or that the session is over.
class NvrSession {
public:
    NvrSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http, uint64_t session,
               const SessionTimings& timings)
        : panel_(std::move(panel)),
          session_(session),
          timings_(timings),
          http_(std::move(http)),
          target_(panel_->cameraTarget()),
          identifier_(panel_->streamPath()),
          playback_(!identifier_.empty()),
          media_(stream::kMediaBufferSize) {}

    int run() {
        // Both the stream and the connection are closed before ReportEnd, which may hold a failure
        // back for a while and sends the end notification last.
        const int result = play();
        panel_->session().nvrStreamClosed(session_);
        http_->Close();
        panel_->session().streamEnded(session_, kind());
        stream::ReportEnd(*panel_, session_, result, timings_);
        return result;
    }

private:
    bool stopping() const { return panel_->session().shouldStop(session_); }
    SessionKind kind() const { return playback_ ? SessionKind::kPlayback : SessionKind::kLive; }

    int play() {
        // Only NVR-A parts change this. It outlives a resume, so the next connection starts with
        // the codec last seen.
        AVCodecID wanted = AV_CODEC_ID_H264;
        for (;;) {  // (re)start with the current identifier
            panel_->session().nvrStreamClosed(session_);
            if (stopping())
                return kSessionStopped;
            // Read anew on each pass, so a resumed playback asks for the present playback time and
            // not the first one.
            const uint32_t start = NvrStartTime(panel_->playbackTime());
            if (const int answer = RequestNvrStream(*http_, target_, identifier_, start);
                answer != HttpClient::kOk) {
                panel_->session().noteFailure(session_, FailureForHttpResult(answer), answer);
                return framesSeen_ ? kSessionFailed : kSessionOpenFailed;
            }
            panel_->session().nvrStreamOpened(session_);
            // Counts down unusable reads until the first frame or part goes to the decoder, which
            // sets it to 0 and so lifts the limit for the rest of this connection.
            retries_ = target_.type == kCameraTypeNvrE ? kNvrERetries : kNvrARetries;
            // A part left in the buffer belongs to the previous connection.
            pending_ = 0;
            for (;;) {  // (re)open the decoder
                if (!decoder_.open(wanted))
                    return kSessionOpenFailed;
                panel_->session().streamOpened(session_, kind());
                panel_->session().notifyStarted(session_);
                http_->lastFrameTime = 0;
                // Stands for a stop and for every exit of the read loop that sets no result of its
                // own.
                int result = kSessionStopped;
                const Leave leave = readLoop(wanted, result);
                decoder_.close();
                if (leave == Leave::kResume)
                    break;
                if (leave == Leave::kSwitchCodec && !stopping())
                    continue;
                return result;
            }
            // A recorder that closes every stream at once is not asked again at full speed.
            if (!stream::PaceRetry(resumes_, [&] { return stopping(); }))
                return kSessionStopped;
            if (!newIdentifier())
                return kSessionStopped;
        }
    }

    // kEnd finishes with the result set, kSwitchCodec keeps the connection and reopens only the
    // decoder, kResume asks the recorder for a new stream.
    enum class Leave { kEnd, kSwitchCodec, kResume };

    Leave readLoop(AVCodecID& wanted, int& result) {
        stream::ReadPacer pacer(timings_.rtspReadPeriod);
        while (!stopping()) {
            panel_->runPendingSnapshot();
            if (http_->connected.load() == 0) {
                // The recorder closed the stream.
                if (!playback_) {
                    result = kSessionOpenFailed;
                    return Leave::kEnd;
                }
                // Playback is paused: no new stream is requested until the speed is non-zero
                // again. Each poll goes through the top of the loop, so stops and pending
                // snapshots are still served.
                if (panel_->playbackSpeed().forward == 0) {
                    stream::PauseFor(timings_.pausedPoll, [&] { return stopping(); });
                    continue;
                }
                return Leave::kResume;
            }
            if (!pacer.pause([&] { return stopping(); }))
                break;
            pacer.readBegins();
            const bool go =
                target_.type == kCameraTypeNvrE ? readNvrE(result) : readNvrA(wanted, result);
            pacer.readEnded();
            if (!go)
                return Leave::kEnd;
            // The part just read needs the other decoder. It stays in media_ while play reopens
            // the decoder, and the next readNvrA takes it from there.
            if (target_.type != kCameraTypeNvrE && pending_ != 0 && wanted != decoder_.codec()) {
                return Leave::kSwitchCodec;
            }
        }
        return Leave::kEnd;
    }

    // One NVR-E frame; false leaves the loop.
    bool readNvrE(int& result) {
        const int n = http_->ReadNvrFrame(media_.data(), media_.capacity());
        if (n == HttpClient::kSkippedTooMuch) {
            panel_->session().noteFailure(session_, PanelFailure::kGarbage);
            result = kSessionFailed;
            return false;
        }
        if (n == HttpClient::kNvrFrameTooLarge) {
            panel_->session().noteFailure(session_, PanelFailure::kPictureTooLarge);
            result = kSessionFailed;
            return false;
        }
        if (n == 0) {
            // No frame start here: before the first frame only a few of these are allowed.
            if (retries_ == 0)
                return true;
            // Starting from 3, the third read without a frame start ends the session, as stopped
            // and not as failed.
            if (--retries_ == 0) {
                result = kSessionStopped;
                return false;
            }
            return true;
        }
        if (n == HttpClient::kPeerClosed)
            return true;  // the next pass sees the closed connection
        if (n < 0)
            return false;
        retries_ = 0;
        decode(0, n, http_->lastFrameTime);
        return true;
    }

    // One NVR-A part; false leaves the loop. A part of another codec stays pending.
    bool readNvrA(AVCodecID& wanted, int& result) {
        // A non-zero value is the length of a part already in media_, kept over a decoder switch;
        // reading now would overwrite it.
        int n = pending_;
        if (n == 0)
            n = http_->ReadMultipartPart(media_.data(), media_.capacity());
        // These two results are told apart before the header check, which would count them as
        // ordinary invalid parts.
        if (n == HttpClient::kSkippedTooMuch) {
            panel_->session().noteFailure(session_, PanelFailure::kGarbage);
            result = kSessionFailed;
            return false;
        }
        if (n == HttpClient::kPartTooLarge) {
            panel_->session().noteFailure(session_, PanelFailure::kPictureTooLarge);
            result = kSessionFailed;
            return false;
        }
        if (!ValidNvrAHeader(media_.data(), n)) {
            pending_ = 0;
            if (n == HttpClient::kPeerClosed)
                return true;
            // Starting from 100, the hundredth invalid part in front of the first decoded one
            // fails the session. A closed connection uses up none of them.
            if (retries_ != 0 && --retries_ == 0) {
                result = kSessionFailed;
                return false;
            }
            return true;
        }
        // Set before the codecs are compared, so that the early return below keeps the part. With
        // an H264 decoder open, a part of type 4 returns here, the decoder is reopened for MJPEG,
        // and the second pass decodes the same n bytes.
        pending_ = n;
        const uint8_t* header = media_.data();
        // Taken again on the second pass too, as play zeroes the time whenever it opens a decoder.
        http_->lastFrameTime = NvrAFrameTime(header);
        wanted = header[4] == 4 ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264;
        if (wanted != decoder_.codec())
            return true;  // the loop reopens the decoder
        retries_ = 0;
        pending_ = 0;
        decode(kNvrAHeaderSize, n - kNvrAHeaderSize, http_->lastFrameTime);
        return true;
    }

    void decode(int offset, int length, int64_t frameSeconds) {
        // A picture over the size limit is said so on the panel, as on a camera's own stream,
        // instead of being dropped without a word.
        int width = 0;
        int height = 0;
        // A JPEG image declares its size up front, so an oversized one is turned away before
        // decoding. Other pictures are checked once decoded. Either way only a notice is set and
        // the stream goes on.
        if (decoder_.codec() == AV_CODEC_ID_MJPEG &&
            stream::JpegPictureSize(media_.data() + offset, length, width, height) &&
            !PictureSizeAllowed(width, height)) {
            panel_->session().setNotice(session_, stream::PictureTooLargeText(width, height));
            return;
        }
        decoder_.decode(media_, offset, length, [&](const AVFrame* picture) {
            // The session may have been replaced during decoding; its late pictures must not reach
            // the panel.
            if (!panel_->session().isCurrent(session_))
                return;
            if (!PictureSizeAllowed(picture->width, picture->height)) {
                panel_->session().setNotice(
                    session_, stream::PictureTooLargeText(picture->width, picture->height));
                return;
            }
            if (!converter_.store(*panel_, picture))
                return;
            // Only a stored picture counts. From here on a refused request reports kSessionFailed
            // instead of kSessionOpenFailed.
            framesSeen_ = true;
            resumes_.frameArrived();
            panel_->setFrameTimes(platform::localFromSeconds(frameSeconds, 0));
            panel_->frameStored(false);
        });
    }

    // Resuming after the recorder closed the stream: speed 1 and a new identifier, so that the
    // playback goes on from the time of the last frame shown.
    bool newIdentifier() {
        panel_->resetPlaybackSpeed(session_);
        if (stopping())
            return false;
        // NVR-E has to be asked for an identifier over the network, which can fail; NVR-A gets one
        // made locally. A false return makes play end the session as stopped.
        if (target_.type == kCameraTypeNvrE) {
            if (RegisterNvrEStream(*http_, target_, identifier_) != HttpClient::kOk)
                return false;
        } else {
            identifier_ = NewNvrASessionId();
        }
        const std::string identifier = identifier_;
        // Written only while this session is current, so a replaced worker does not overwrite the
        // path of its successor.
        return panel_->session().ifCurrent(session_, [&] { panel_->setStreamPath(identifier); });
    }

    // Declared first because target_ and identifier_ are initialised through it, after the
    // constructor argument has been moved from.
    std::shared_ptr<PanelCore> panel_;
    uint64_t session_;
    SessionTimings timings_;
    std::shared_ptr<HttpClient> http_;
    CameraTarget target_;
    std::string identifier_;
    // Fixed at construction from the first identifier; later identifiers do not change the kind of
    // session.
    bool playback_;
    stream::MediaBuffer media_;
    stream::VideoDecoder decoder_;
    stream::FrameConverter converter_;
    int retries_ = 0;
    int pending_ = 0;
    RetryPacer resumes_;
    bool framesSeen_ = false;
};

}  // namespace

namespace stream {
int RunNvrSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                  uint64_t session, const SessionTimings& timings) {
    // The result returned here has already been reported to the panel by run.
    return NvrSession(std::move(panel), std::move(http), session, timings).run();
}
}  // namespace stream

}  // namespace halvue
