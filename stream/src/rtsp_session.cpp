// The RTSP session: FFmpeg opens and reads the address, every picture goes to the panel.
#include <atomic>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "access_unit.h"
#include "halvue/net.h"
#include "halvue/stream/sessions.h"
#include "live_target.h"
#include "media.h"

namespace halvue {

namespace {

using stream::Clock;

// Guards every blocking libavformat call: aborts on a stop, or once an armed call has run
// for the time limit.
struct LibraryTiming {
    const stream::LiveTarget* target = nullptr;
    Clock::duration limit{};
    std::atomic<int> armed{0};
    std::atomic<Clock::rep> start{0};

    void arm() {
        start.store(Clock::now().time_since_epoch().count());
        armed.store(1);
    }
    void disarm() { armed.store(0); }

    static int interrupt(void* opaque) {
        auto* self = static_cast<LibraryTiming*>(opaque);
        if (self->target->stopping()) {
            self->disarm();
            return 1;
        }
        if (self->armed.load() != 0) {
            const auto began = Clock::time_point(Clock::duration(self->start.load()));
            if (Clock::now() - began >= self->limit) {
                self->disarm();
                return 1;
            }
        }
        return 0;
    }
};

class RtspSession {
public:
    RtspSession(stream::LiveTarget& target, const CameraTarget& camera, std::string path,
                const SessionTimings& timings)
        : target_(target), camera_(camera), path_(std::move(path)), timings_(timings) {
        timing_.target = &target_;
        timing_.limit = timings_.libraryLimit;
    }

    ~RtspSession() { closeInput(); }

    int run() {
        const std::string address = BuildRtspAddress(camera_, path_);
        // The stream description goes to standard error; the password must not.
        shownAddress_ = MaskRtspPassword(address);
        int result = kSessionStopped;
        bool reopen = true;
        if (!RtspLoginFits(address)) {
            // The library would cut the login and the camera refuse it: say why instead.
            target_.failure(PanelFailure::kLoginTooLong);
            result = kSessionOpenFailed;
            reopen = false;
        }
        while (reopen) {
            reopen = false;
            result = openAndRead(address, reopen);
            closeInput();
            // A stream that ends at once each time must not be reopened in a tight loop.
            if (reopen && !stream::PaceRetry(retries_, [&] { return stopping(); }))
                break;
        }
        timing_.disarm();
        target_.ended(result);
        return result;
    }

private:
    bool stopping() const { return target_.stopping(); }

    // One open and the read loop. Sets `reopen` when the stream ended and should be opened
    // again on the same address.
    int openAndRead(const std::string& address, bool& reopen) {
        if (!stream::PauseFor(timings_.openPause, [&] { return stopping(); }))
            return kSessionOpenFailed;
        AVDictionary* options = nullptr;
        const int result = openAndReadWith(address, &options, reopen);
        av_dict_free(&options);
        return result;
    }

    int openAndReadWith(const std::string& address, AVDictionary** options, bool& reopen) {
        stream::RtspOpenRequest request;
        request.address = address;
        request.transport = camera_.rtspTransport;
        request.trustedCertificate = camera_.trustedCertificate;
        request.limit = std::chrono::duration_cast<std::chrono::milliseconds>(timing_.limit);
        request.stop = [&] { return stopping(); };
        request.newContext = [&]() -> AVFormatContext* {
            AVFormatContext* context = avformat_alloc_context();
            if (context == nullptr)
                return nullptr;
            context->interrupt_callback.callback = &LibraryTiming::interrupt;
            context->interrupt_callback.opaque = &timing_;
            timing_.arm();
            return context;
        };
        stream::RtspOpenOutcome outcome;
        if (stream::OpenRtspInput(&input_, request, options, outcome) < 0) {
            input_ = nullptr;
            if (outcome.failure != PanelFailure::kNone)
                target_.failure(outcome.failure, outcome.httpStatus);
            return kSessionOpenFailed;
        }
        if (!stream::PauseFor(timings_.openPause, [&] { return stopping(); }))
            return kSessionOpenFailed;
        if (avformat_find_stream_info(input_, nullptr) < 0)
            return kSessionOpenFailed;
        // Stream information cut short by the time limit still reports success, but what it
        // read is incomplete and the connection may be out of step: the open failed.
        if (timing_.armed.load() == 0) {
            if (!stopping())
                target_.failure(PanelFailure::kNoAnswer);
            return kSessionOpenFailed;
        }
        av_dump_format(input_, 0, shownAddress_.c_str(), 0);

        int videoIndex = -1;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoIndex = static_cast<int>(i);
                break;
            }
        }
        if (videoIndex < 0)
            return kSessionOpenFailed;
        videoIndex_ = videoIndex;
        decoding_ = true;
        shownWidth_ = 0;
        shownHeight_ = 0;
        const AVCodecParameters* parameters = input_->streams[videoIndex]->codecpar;
        if (parameters->width == 0 || parameters->height == 0)
            return kSessionFailed;
        // The decoder would take these pictures and the panel drop every one of them: say why
        // nothing is shown instead.
        if (!PictureSizeAllowed(parameters->width, parameters->height)) {
            target_.failure(PanelFailure::kPictureTooLarge);
            return kSessionFailed;
        }
        stream::SetDecoderThreads(options, parameters->width, parameters->height, true);
        if (!decoder_.open(parameters, options))
            return kSessionOpenFailed;

        timing_.disarm();
        target_.opened();
        announceStreams();
        const int result = readLoop(videoIndex, reopen);
        if (streamsAnnounced_) {
            streamsAnnounced_ = false;
            target_.gap(stopping() ? PacketGap::kStopped : PacketGap::kOutage);
        }
        return result;
    }

    int readLoop(int videoIndex, bool& reopen) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr)
            return kSessionFailed;
        stream::ReadPacer pacer(timings_.rtspReadPeriod);
        const AVCodecID codec = input_->streams[videoIndex]->codecpar->codec_id;
        stream::AccessUnitJoiner joiner(codec);
        const bool joinSlices = stream::AccessUnitJoiner::Joins(codec);
        const auto take = [&](AVPacket* p) {
            if (p->stream_index == videoIndex && p->size > 0)
                decode(p);
            // After decoding, so that a change of picture size is announced before the
            // packet that brought it.
            passOn(p);
        };
        int result = kSessionStopped;
        for (;;) {
            if (!pacer.pause([&] { return stopping(); }) || stopping())
                break;
            target_.betweenReads();
            timing_.arm();
            pacer.readBegins();
            const int read = av_read_frame(input_, packet);
            pacer.readEnded();
            if (timing_.armed.load() == 0) {
                result = kSessionFailed;
                break;
            }
            timing_.disarm();
            if (read < 0) {
                if (read == AVERROR_EOF)
                    reopen = !stopping();
                else
                    result = kSessionFailed;
                break;
            }
            if (packet->stream_index == videoIndex && joinSlices) {
                joiner.push(packet, take);
                continue;
            }
            take(packet);
            av_packet_unref(packet);
        }
        joiner.flush(take);
        av_packet_free(&packet);
        return result;
    }

    // Nobody shows the pictures while only packet sinks take the stream: no decoding then,
    // and when someone looks again, decoding resumes at a keyframe.
    void decode(const AVPacket* packet) {
        if (!target_.wantsFrames()) {
            decoding_ = false;
            return;
        }
        if (!decoding_ && (packet->flags & AV_PKT_FLAG_KEY) == 0)
            return;
        decoding_ = true;
        decoder_.decode(packet, [&](const AVFrame* picture) { show(picture); });
    }

    void show(const AVFrame* picture) {
        if (stopping())
            return;
        if (auto frame = converter_.convert(picture)) {
            retries_.frameArrived();
            shownWidth_ = picture->width;
            shownHeight_ = picture->height;
            if (streamsAnnounced_ &&
                (shownWidth_ != announcedWidth_ || shownHeight_ != announcedHeight_))
                sizeChanged_ = true;
            target_.frame(std::move(frame), false);
        }
    }

    // The connection's stream set for the packet sinks, with the picture size last decoded
    // where the stream's own parameters are out of date.
    void announceStreams() {
        sizeChanged_ = false;
        if (!target_.wantsPackets())
            return;
        std::vector<AVCodecParameters*> copies;
        std::vector<PacketStream> streams;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            const AVStream* s = input_->streams[i];
            AVCodecParameters* copy = avcodec_parameters_alloc();
            if (copy == nullptr || avcodec_parameters_copy(copy, s->codecpar) < 0) {
                avcodec_parameters_free(&copy);
                break;
            }
            if (static_cast<int>(i) == videoIndex_) {
                if (shownWidth_ > 0) {
                    copy->width = shownWidth_;
                    copy->height = shownHeight_;
                }
                announcedWidth_ = copy->width;
                announcedHeight_ = copy->height;
            }
            copies.push_back(copy);
            PacketStream stream;
            stream.parameters = copy;
            stream.timeBaseNum = s->time_base.num > 0 ? s->time_base.num : 1;
            stream.timeBaseDen = s->time_base.den > 0 ? s->time_base.den : 90000;
            streams.push_back(stream);
        }
        if (streams.size() == input_->nb_streams) {
            target_.streams(streams);
            streamsAnnounced_ = true;
        }
        for (AVCodecParameters*& copy : copies) avcodec_parameters_free(&copy);
    }

    // Hands the packet, unchanged, to the packet sinks.
    void passOn(AVPacket* packet) {
        if (!target_.wantsPackets())
            return;
        if (!streamsAnnounced_ || sizeChanged_)
            announceStreams();
        if (!streamsAnnounced_ || (packet->buf == nullptr && av_packet_make_refcounted(packet) < 0))
            return;
        target_.packet(packet, stream::WallMicrosNow());
    }

    void closeInput() {
        decoder_.close();
        if (input_ != nullptr)
            avformat_close_input(&input_);
    }

    stream::LiveTarget& target_;
    const CameraTarget camera_;
    const std::string path_;
    SessionTimings timings_;
    LibraryTiming timing_;
    std::string shownAddress_;
    AVFormatContext* input_ = nullptr;
    stream::VideoDecoder decoder_;
    stream::FrameConverter converter_;
    RetryPacer retries_;
    int videoIndex_ = -1;
    int shownWidth_ = 0;
    int shownHeight_ = 0;
    int announcedWidth_ = 0;  // the picture size in the stream set the sinks have
    int announcedHeight_ = 0;
    bool sizeChanged_ = false;
    bool streamsAnnounced_ = false;
    bool decoding_ = true;
};

}  // namespace

namespace stream {
int RunRtspSession(LiveTarget& target, const CameraTarget& camera, const std::string& path,
                   const SessionTimings& timings) {
    return RtspSession(target, camera, path, timings).run();
}

int RunRtspSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                   const SessionTimings& timings) {
    const CameraTarget camera = panel->cameraTarget();
    const std::string path = panel->streamPath();
    PanelLiveTarget target(std::move(panel), session, timings);
    return RunRtspSession(target, camera, path, timings);
}
}  // namespace stream

void StartRtspSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                      const SessionTimings& timings) {
    stream::LaunchWorker([panel = std::move(panel), session, timings]() mutable {
        stream::RunRtspSession(std::move(panel), session, timings);
    });
}

}  // namespace halvue
