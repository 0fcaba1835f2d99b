// The RTSP session: FFmpeg opens and reads the address, every picture goes to the panel.
#include <atomic>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "halvue/net.h"
#include "halvue/stream/sessions.h"
#include "media.h"

namespace halvue {

namespace {

using stream::Clock;

// Guards every blocking libavformat call: aborts on a stop, or once an armed call has run
// for the time limit.
struct LibraryTiming {
    PanelCore* panel = nullptr;
    uint64_t session = 0;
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
        if (self->panel->shouldStop(self->session)) {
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
    RtspSession(std::shared_ptr<PanelCore> panel, uint64_t session, const SessionTimings& timings)
        : panel_(std::move(panel)), session_(session), timings_(timings) {
        timing_.panel = panel_.get();
        timing_.session = session_;
        timing_.limit = timings_.libraryLimit;
    }

    ~RtspSession() { closeInput(); }

    int run() {
        const CameraTarget target = CameraTarget::FromEntry(panel_->entry());
        const std::string address = BuildRtspAddress(target, panel_->streamPath());
        // The stream description goes to standard error; the password must not.
        shownAddress_ = MaskRtspPassword(address);
        int result = kSessionStopped;
        bool reopen = true;
        if (!RtspLoginFits(address)) {
            // The library would cut the login and the camera refuse it: say why instead.
            panel_->noteFailure(session_, PanelFailure::kLoginTooLong);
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
        panel_->streamEnded(session_, SessionKind::kLive);
        stream::ReportEnd(*panel_, session_, result, timings_);
        return result;
    }

private:
    bool stopping() const { return panel_->shouldStop(session_); }

    // One open and the read loop. Sets `reopen` when the stream ended and should be opened
    // again on the same address.
    int openAndRead(const std::string& address, bool& reopen) {
        if (!stream::PauseFor(timings_.openPause, [&] { return stopping(); }))
            return kSessionOpenFailed;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        av_dict_set(&options, "threads", "1", 0);
        // A description may list any number of streams, and each one probed costs a decoder:
        // a camera offers a few (video, audio, metadata, a back channel), so more are left
        // out, and probing reads a bounded amount.
        av_dict_set_int(&options, "max_streams", stream::kRtspMaxStreams, 0);
        av_dict_set_int(&options, "probesize", stream::kRtspProbeBytes, 0);
        av_dict_set_int(&options, "analyzeduration", stream::kRtspAnalyzeMicroseconds, 0);
        const int result = openAndReadWith(address, &options, reopen);
        av_dict_free(&options);
        return result;
    }

    int openAndReadWith(const std::string& address, AVDictionary** options, bool& reopen) {
        input_ = avformat_alloc_context();
        if (input_ == nullptr)
            return kSessionOpenFailed;
        input_->interrupt_callback.callback = &LibraryTiming::interrupt;
        input_->interrupt_callback.opaque = &timing_;
        timing_.arm();
        if (avformat_open_input(&input_, address.c_str(), nullptr, options) < 0) {
            // A failed open frees the context.
            input_ = nullptr;
            return kSessionOpenFailed;
        }
        if (!stream::PauseFor(timings_.openPause, [&] { return stopping(); }))
            return kSessionOpenFailed;
        if (avformat_find_stream_info(input_, nullptr) < 0)
            return kSessionOpenFailed;
        // Stream information cut short by the time limit still reports success, but what it
        // read is incomplete and the connection may be out of step: the open failed.
        if (timing_.armed.load() == 0)
            return kSessionOpenFailed;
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
        const AVCodecParameters* parameters = input_->streams[videoIndex]->codecpar;
        if (parameters->width == 0 || parameters->height == 0)
            return kSessionFailed;
        // The decoder would take these pictures and the panel drop every one of them: say why
        // nothing is shown instead.
        if (!PictureSizeAllowed(parameters->width, parameters->height)) {
            panel_->noteFailure(session_, PanelFailure::kPictureTooLarge);
            return kSessionFailed;
        }
        stream::SetDecoderThreads(options, parameters->width, parameters->height, true);
        if (!decoder_.open(parameters, options))
            return kSessionOpenFailed;

        timing_.disarm();
        panel_->streamOpened(session_, SessionKind::kLive);
        panel_->notifyStarted(session_);
        return readLoop(videoIndex, reopen);
    }

    int readLoop(int videoIndex, bool& reopen) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr)
            return kSessionFailed;
        stream::ReadPacer pacer(timings_.rtspReadPeriod);
        int result = kSessionStopped;
        for (;;) {
            if (!pacer.pause([&] { return stopping(); }) || stopping())
                break;
            panel_->runPendingSnapshot();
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
            if (packet->stream_index == videoIndex && packet->size > 0) {
                decoder_.decode(packet, [&](const AVFrame* picture) { show(picture); });
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return result;
    }

    void show(const AVFrame* picture) {
        if (!panel_->isCurrent(session_))
            return;
        if (converter_.store(*panel_, picture)) {
            retries_.frameArrived();
            panel_->frameStored(false);
        }
    }

    void closeInput() {
        decoder_.close();
        if (input_ != nullptr)
            avformat_close_input(&input_);
    }

    std::shared_ptr<PanelCore> panel_;
    uint64_t session_;
    SessionTimings timings_;
    LibraryTiming timing_;
    std::string shownAddress_;
    AVFormatContext* input_ = nullptr;
    stream::VideoDecoder decoder_;
    stream::FrameConverter converter_;
    RetryPacer retries_;
};

}  // namespace

namespace stream {
int RunRtspSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                   const SessionTimings& timings) {
    return RtspSession(std::move(panel), session, timings).run();
}
}  // namespace stream

void StartRtspSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                      const SessionTimings& timings) {
    stream::LaunchWorker([panel = std::move(panel), session, timings]() mutable {
        RtspSession(std::move(panel), session, timings).run();
    });
}

}  // namespace halvue
