/*
 * Opens RTSP inputs, decodes packets and turns the pictures into panel frames, on worker threads
 * that are counted so that a caller can wait for them. OpenRtspInput settles certificate and
 * transport; VideoDecoder takes packets, on a hardware device where one opens, and calls back with
 * pictures, which FrameConverter passes on as planes or as BGRA. When a device fails, the decoder
 * changes to software inside the same decode call and replays the packets since the last keyframe.
 * The counters and the memos of refused certificates and UDP addresses are shared by the whole
 * process.
 */
#include "media.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "halvue/net.h"
#include "halvue/platform.h"
#include "halvue/stream/camera_source.h"
#include "halvue/stream/sessions.h"

namespace halvue {

namespace {
std::atomic<int> g_workers{0};
// Raised once an open succeeds, lowered by close() or by a fallback that cannot reopen. A
// decoder's codec_ differs from AV_CODEC_ID_NONE exactly while it is counted here.
std::atomic<int> g_openDecoders{0};
std::atomic<int> g_corruptPictures{0};
}  // namespace

int OpenVideoDecoders() {
    return g_openDecoders.load();
}

int CorruptVideoPictures() {
    return g_corruptPictures.load();
}

int RunningStreamWorkers() {
    return g_workers.load();
}

// Polls every 10 ms. The count is tested before the clock, so a limit of zero still returns true
// when no worker is running.
bool WaitForStreamWorkers(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (g_workers.load() != 0) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace stream {

void LaunchWorker(std::function<void()> body) {
    // Counted before the thread exists, so a waiter cannot see zero between the launch and the
    // thread's first step.
    g_workers.fetch_add(1);
    try {
        std::thread([body = std::move(body)]() mutable {
            platform::LowerCurrentThreadPriority();
            {
                // The inner scope destroys everything the body captured before the count drops: a
                // waiter that sees zero knows those destructors have run too.
                auto run = std::move(body);
                run();
            }
            g_workers.fetch_sub(1);
        }).detach();
    } catch (...) {
        // No thread will run to take this count back.
        g_workers.fetch_sub(1);
        throw;
    }
}

// True when the whole duration has passed, false once `stop` says so. It sleeps in slices of at
// most 50 ms, so a stop is noticed within about that time: 120 ms becomes 50, 50 and 20. `stop` is
// asked first, even for a duration of zero.
bool PauseFor(milliseconds duration, const std::function<bool()>& stop) {
    constexpr milliseconds kStep{50};
    const auto end = Clock::now() + duration;
    for (;;) {
        if (stop && stop())
            return false;
        const auto now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kStep));
    }
}

// The context keeps a bare pointer to this guard, so the guard must outlive every call that uses
// the context.
void LibraryGuard::install(AVFormatContext* context) {
    context->interrupt_callback.callback = &LibraryGuard::interrupt;
    context->interrupt_callback.opaque = this;
}

// The start is stored before the flag, so a callback that sees the guard newly armed reads this
// start and not an older one.
void LibraryGuard::arm() {
    start_.store(Clock::now().time_since_epoch().count());
    armed_.store(1);
}

// FFmpeg calls this while it blocks, and a result of 1 makes it give up with AVERROR_EXIT. A stop
// counts whether the guard is armed or not; the time limit counts only while it is armed.
int LibraryGuard::interrupt(void* opaque) {
    auto* self = static_cast<LibraryGuard*>(opaque);
    if (self->stop_ && self->stop_()) {
        self->disarm();
        return 1;
    }
    if (self->armed_.load() != 0) {
        const auto began = Clock::time_point(Clock::duration(self->start_.load()));
        if (Clock::now() - began >= self->limit_) {
            self->disarm();
            return 1;
        }
    }
    return 0;
}

void SetRtspOpenOptions(AVDictionary** options, RtspWire wire) {
    av_dict_set(options, "rtsp_transport", wire == RtspWire::kUdp ? "udp" : "tcp", 0);
    av_dict_set(options, "threads", "1", 0);
    // A description may list any number of streams, and each one probed costs a decoder: a
    // camera offers a few (video, audio, metadata, a back channel), so more are left out, and
    // probing reads a bounded amount.
    av_dict_set_int(options, "max_streams", kRtspMaxStreams, 0);
    av_dict_set_int(options, "probesize", kRtspProbeBytes, 0);
    av_dict_set_int(options, "analyzeduration", kRtspAnalyzeMicroseconds, 0);
    // Probing then ends once every stream's format is known, with the first decoded picture.
    av_dict_set_int(options, "fpsprobesize", kRtspFpsProbeFrames, 0);
}

// Turns an FFmpeg error into the reason kept for the status text. `httpStatus` is set only for
// 400, 403 and 500; 401 and 404 have reasons of their own and leave it 0. A timeout wins over the
// error code that came with it.
PanelFailure RtspOpenFailure(int error, bool timedOut, int& httpStatus) {
    httpStatus = 0;
    if (timedOut)
        return PanelFailure::kNoAnswer;
    switch (error) {
        case AVERROR_HTTP_UNAUTHORIZED:
            return PanelFailure::kLoginRefused;
        case AVERROR_HTTP_NOT_FOUND:
            return PanelFailure::kNoSuchStream;
        case AVERROR_HTTP_FORBIDDEN:
            httpStatus = 403;
            return PanelFailure::kHttpStatus;
        case AVERROR_HTTP_BAD_REQUEST:
            httpStatus = 400;
            return PanelFailure::kHttpStatus;
        case AVERROR_HTTP_SERVER_ERROR:
            httpStatus = 500;
            return PanelFailure::kHttpStatus;
        case AVERROR(ECONNREFUSED):
            return PanelFailure::kConnectionRefused;
        case AVERROR(ETIMEDOUT):
        case AVERROR(EHOSTUNREACH):
        case AVERROR(ENETUNREACH):
        // The interrupt callback gave up. OpenRtspInput returns before asking for a reason when it
        // was a stop, so from there this means the time limit.
        case AVERROR_EXIT:
            return PanelFailure::kNoAnswer;
        case AVERROR(EPROTONOSUPPORT):  // what 461 Unsupported Transport becomes
            return PanelFailure::kTcpRefused;
        default:
            return PanelFailure::kNotOpened;
    }
}

namespace {

// Guards the two memos below. They are never freed, so a detached worker still running at process
// exit does not find them destroyed.
std::mutex gRtspMemoLock;
// Addresses whose camera refused TCP: opened over UDP from then on. gRtspMemoLock.
std::set<std::string>* const gUdpOnly = new std::set<std::string>;
// The certificate each rtsps:// endpoint ("host:port") was refused with. gRtspMemoLock.
std::map<std::string, CertificatePin>* const gRefused = new std::map<std::string, CertificatePin>;

// The path is not part of the key: all streams of one endpoint share its certificate.
std::string EndpointKey(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// Errors after which a TCP setup may work over UDP: the camera refused the transport (461),
// or answered the setup with another refusal.
bool MayWorkOverUdp(int error) {
    return error == AVERROR(EPROTONOSUPPORT) || error == AVERROR_HTTP_BAD_REQUEST ||
           error == AVERROR_HTTP_OTHER_4XX;
}

// An accepted certificate and a stop give no failure, as there is nothing to report. The last
// return only serves values outside the enumeration.
PanelFailure CertificateFailure(CertificateVerdict verdict) {
    switch (verdict) {
        case CertificateVerdict::kTrusted:
        case CertificateVerdict::kPinned:
        case CertificateVerdict::kStopped:
            return PanelFailure::kNone;
        case CertificateVerdict::kUnknown:
            return PanelFailure::kCertificateUnknown;
        case CertificateVerdict::kChanged:
            return PanelFailure::kCertificateChanged;
        case CertificateVerdict::kRefused:
            return PanelFailure::kConnectionRefused;
        case CertificateVerdict::kNoAnswer:
            return PanelFailure::kNoAnswer;
        case CertificateVerdict::kHostNotFound:
            return PanelFailure::kHostNotFound;
        case CertificateVerdict::kHandshakeFailed:
            return PanelFailure::kTlsFailed;
    }
    return PanelFailure::kTlsFailed;
}

}  // namespace

// Checks the certificate of an rtsps address, chooses the transport, then opens, with at most one
// more try over UDP. On success `*input` is the open context and the result is not negative. On
// failure `outcome.failure` holds the reason, except that a stop or a missing context sets none.
// `options` ends up with the entries FFmpeg did not use, for the caller to free.
int OpenRtspInput(AVFormatContext** input, const RtspOpenRequest& request, AVDictionary** options,
                  RtspOpenOutcome& outcome) {
    outcome = RtspOpenOutcome();
    const auto stopped = [&] { return request.stop && request.stop(); };
    std::string host;
    int port = 0;
    if (RtspsEndpoint(request.address, host, port)) {
        const CertificateCheck check = CheckServerCertificate(
            host, port, request.trustedCertificate, request.limit, request.stop);
        outcome.certificate = check.seen;
        {
            // An unknown or changed certificate is kept for RefusedCertificate() to return, and an
            // accepted one clears the entry. Other verdicts, such as no answer, say nothing about
            // the certificate and leave an earlier entry in place.
            std::lock_guard lock(gRtspMemoLock);
            if (check.verdict == CertificateVerdict::kUnknown ||
                check.verdict == CertificateVerdict::kChanged)
                (*gRefused)[EndpointKey(host, port)] = check.seen;
            else if (check.accepted())
                gRefused->erase(EndpointKey(host, port));
        }
        if (!check.accepted()) {
            // A check cut short by a stop must not be reported as a certificate problem.
            outcome.failure = stopped() ? PanelFailure::kNone : CertificateFailure(check.verdict);
            return AVERROR(EACCES);
        }
    }
    bool udpKnown = false;
    {
        // Locked for the lookup only: the open further down may block for long and would hold up
        // every other session.
        std::lock_guard lock(gRtspMemoLock);
        udpKnown = gUdpOnly->count(request.address) != 0;
    }
    // UDP when it is asked for, or in automatic mode when this address has needed it before. A
    // transport chosen explicitly ignores the memo.
    RtspWire wire = request.transport == kRtspTransportUdp ||
                            (request.transport == kRtspTransportAuto && udpKnown)
                        ? RtspWire::kUdp
                        : RtspWire::kTcp;
    for (;;) {
        // The open removes the entries it recognises, so a second try needs the dictionary filled
        // again.
        av_dict_free(options);
        SetRtspOpenOptions(options, wire);
        *input = request.newContext();
        if (*input == nullptr)
            return AVERROR(ENOMEM);
        const int opened = avformat_open_input(input, request.address.c_str(), nullptr, options);
        outcome.wire = wire;
        if (opened >= 0) {
            // Remembered only after UDP has really worked, and only in automatic mode. A camera
            // that answers TCP with 461 costs two tries the first time; the next connect begins
            // with UDP.
            if (wire == RtspWire::kUdp && request.transport == kRtspTransportAuto) {
                std::lock_guard lock(gRtspMemoLock);
                gUdpOnly->insert(request.address);
            }
            return opened;
        }
        *input = nullptr;  // a failed open frees the context
        if (stopped())
            return opened;
        if (wire == RtspWire::kTcp && request.transport == kRtspTransportAuto &&
            MayWorkOverUdp(opened)) {
            // Some cameras (and restreamers) send RTP over UDP only.
            wire = RtspWire::kUdp;
            // Happens once at most, because the test above requires TCP. A timeout or a refused
            // connection does not get here, since another transport would not help.
            continue;
        }
        outcome.failure = RtspOpenFailure(opened, opened == AVERROR_EXIT, outcome.httpStatus);
        return opened;
    }
}

}  // namespace stream

// Only the host and port of the built address matter to the lookup, so the entry is found
// whichever stream was refused on that endpoint.
CertificatePin RefusedCertificateFor(const Camera& entry, const CameraExtra& extra) {
    const CameraTarget camera = CameraTarget::FromCamera(entry, extra);
    return stream::RefusedCertificate(BuildRtspAddress(camera, SelectGenericStream(camera).path));
}

namespace stream {

// Gives an empty pin when the address is not an rtsps one or nothing is recorded for its endpoint.
// The pin is copied out under the lock, so a later change to the memo does not touch it.
CertificatePin RefusedCertificate(const std::string& address) {
    std::string host;
    int port = 0;
    if (!RtspsEndpoint(address, host, port))
        return {};
    std::lock_guard lock(gRtspMemoLock);
    const auto it = gRefused->find(EndpointKey(host, port));
    return it == gRefused->end() ? CertificatePin() : it->second;
}

// Sends the end notification, held back for a failed session of the two models. A stop shortens
// the hold but does not cancel the notification, as PauseFor's result is not used.
void ReportEnd(PanelCore& panel, uint64_t session, int result, const SessionTimings& timings) {
    const Camera entry = panel.camera();
    if (result != kSessionStopped && entry.type == kCameraTypeNvrE &&
        (entry.modelCode == 11 || entry.modelCode == 12)) {
        PauseFor(timings.failureHold, [&] { return panel.session().shouldStop(session); });
    }
    panel.session().notifyEnded(session, result);
}

// Spreads reads out to one per period, but only once a read has had to wait: one that returned
// faster than the threshold is followed at once by the next, so queued data drains. With a period
// of 40 ms and a threshold of 2 ms, a read that took 5 ms and began 12.3 ms ago leaves 27.7 ms,
// rounded up to 28 so that the pause does not end early.
milliseconds PauseBeforeRead(milliseconds period, Clock::duration lastReadTook,
                             Clock::duration sinceLastReadBegan, Clock::duration waitThreshold) {
    if (lastReadTook < waitThreshold)
        return milliseconds(0);
    const auto left = period - sinceLastReadBegan;
    if (left <= Clock::duration::zero())
        return milliseconds(0);
    return std::chrono::ceil<milliseconds>(left);
}

// False only when `stop` cut a pause short. When no pause is due the result is true without asking
// `stop`, so the caller still needs its own check.
bool ReadPacer::pause(const std::function<bool()>& stop) {
    const auto wait = PauseBeforeRead(period_, took_, Clock::now() - began_);
    if (wait.count() == 0)
        return true;
    return PauseFor(wait, stop);
}

// The extra bytes are for FFmpeg's bitstream readers, which may read past the end of the data.
// They hold no defined value until pad() clears them.
MediaBuffer::MediaBuffer(int capacity)
    : capacity_(capacity),
      bytes_(new uint8_t[static_cast<size_t>(capacity) + AV_INPUT_BUFFER_PADDING_SIZE]) {}

// `length` may be at most the capacity. The zeros overwrite whatever lies behind the data.
void MediaBuffer::pad(int length) {
    std::memset(bytes_.get() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
}

// A failed allocation is not reported here: the decode() calls find picture_ or packet_ null and
// return without decoding.
VideoDecoder::VideoDecoder()
    : transferred_(av_frame_alloc()), picture_(av_frame_alloc()), packet_(av_packet_alloc()) {}

VideoDecoder::~VideoDecoder() {
    close();
    av_frame_free(&picture_);
    av_frame_free(&transferred_);
    av_packet_free(&packet_);
    // Gives up this decoder's own references; a buffer referenced elsewhere lives until its last
    // holder lets go.
    for (AVBufferRef*& buffer : packetBuffers_) av_buffer_unref(&buffer);
}

bool VideoDecoder::open(AVCodecID id) {
    close();
    return openBest(id, nullptr, nullptr);
}

// Keeps copies of the parameters and options, because fallBack() may have to open the same stream
// again long after the caller's are gone.
bool VideoDecoder::open(const AVCodecParameters* parameters, AVDictionary** options) {
    close();
    parameters_ = avcodec_parameters_alloc();
    if (parameters_ == nullptr || avcodec_parameters_copy(parameters_, parameters) < 0)
        return false;
    // Copied before the open, which takes the entries it uses out of the caller's dictionary.
    if (options != nullptr)
        av_dict_copy(&options_, *options, 0);
    return openBest(parameters->codec_id, parameters_, options);
}

// Tries the hardware candidates in order, then software. The decoder is counted and codec_ set
// only on success, so after false close() has no count to take back.
bool VideoDecoder::openBest(AVCodecID id, const AVCodecParameters* parameters,
                            AVDictionary** options) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return false;
    const std::vector<HardwareCandidate> candidates = HardwareCandidatesFor(id);
    for (const HardwareCandidate& candidate : candidates) {
        // Each try gets the options as given: a failed open may have used some of them.
        AVDictionary* tried = nullptr;
        if (options != nullptr)
            av_dict_copy(&tried, *options, 0);
        const bool opened = openContext(codec, parameters, &tried, &candidate);
        // The caller gets what the successful try left unused, just as from a direct open. A
        // failed try leaves the caller's dictionary as it was.
        if (opened && options != nullptr) {
            av_dict_free(options);
            *options = tried;
        } else {
            av_dict_free(&tried);
        }
        if (opened) {
            codec_ = id;
            g_openDecoders.fetch_add(1);
            return true;
        }
    }
    if (!openContext(codec, parameters, options, nullptr))
        return false;
    if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
        // With a value of 2, deliver() lets two pictures through and refuses the third, as a
        // device that broke down would.
        simulateFailAfter_ = SimulatedHardwareFailAfter();
        if (simulateFailAfter_ >= 0)
            name_ = "simulated";
    }
    codec_ = id;
    g_openDecoders.fetch_add(1);
    return true;
}

// One attempt, in software when `hardware` is null. Each failure leaves context_ null and
// hwFormat_ unset, so the next candidate starts from the same state as the first.
bool VideoDecoder::openContext(const AVCodec* codec, const AVCodecParameters* parameters,
                               AVDictionary** options, const HardwareCandidate* hardware) {
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr)
        return false;
    // The decoder refuses larger pictures before allocating them.
    context_->max_pixels = kMaxPicturePixels;
    if (parameters != nullptr && avcodec_parameters_to_context(context_, parameters) < 0) {
        avcodec_free_context(&context_);
        return false;
    }
    if (hardware != nullptr) {
        AVBufferRef* device = OpenHardwareDevice(*hardware);
        if (device == nullptr) {
            avcodec_free_context(&context_);
            return false;
        }
        // The context now owns this reference and releases it when it is freed.
        context_->hw_device_ctx = device;
        // pickFormat is static and finds the decoder through this pointer, so the object must stay
        // at its address while the context lives.
        context_->opaque = this;
        context_->get_format = &VideoDecoder::pickFormat;
        // Set before the open, since pickFormat compares against it as soon as the codec asks for
        // a format.
        hwFormat_ = hardware->format;
    }
    if (avcodec_open2(context_, codec, options) < 0) {
        avcodec_free_context(&context_);
        hwFormat_ = AV_PIX_FMT_NONE;
        return false;
    }
    name_ = hardware != nullptr ? av_hwdevice_get_type_name(hardware->type) : "software";
    return true;
}

// The device's format where the decoder offers it for this stream; otherwise the stream is
// one the device refuses (a profile or size it lacks) and software decodes it from the start.
AVPixelFormat VideoDecoder::pickFormat(AVCodecContext* context, const AVPixelFormat* formats) {
    auto* self = static_cast<VideoDecoder*>(context->opaque);
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == self->hwFormat_)
            return *f;
    }
    // With no device format set, deliver() passes pictures on without a transfer. The remembered
    // packets go too, as no device is left to fail.
    self->hwFormat_ = AV_PIX_FMT_NONE;
    self->name_ = "software";
    self->forgetPackets();
    // Takes the first format that lies in ordinary memory and skips the surfaces of other devices.
    // If there is none, AV_PIX_FMT_NONE makes the codec give up on the stream.
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
        if (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0)
            return *f;
    }
    return AV_PIX_FMT_NONE;
}

// May be called on a decoder that is not open: codec_ tells whether a count was raised, and the
// FFmpeg free calls accept null. The frames, the packet and the reusable buffers stay for the next
// open.
void VideoDecoder::close() {
    if (codec_ != AV_CODEC_ID_NONE)
        g_openDecoders.fetch_sub(1);
    avcodec_free_context(&context_);
    codec_ = AV_CODEC_ID_NONE;
    avcodec_parameters_free(&parameters_);
    av_dict_free(&options_);
    hwFormat_ = AV_PIX_FMT_NONE;
    simulateFailAfter_ = -1;
    name_ = "software";
    pictures_ = 0;
    forgetPackets();
}

namespace {

// CPU time spent in every VideoDecoder's decode so far, without its picture callbacks.
std::atomic<int64_t> gDecoderCpuNanoseconds{0};

}  // namespace

// Time spent waiting is not included, and two readings can be compared only when taken on the same
// thread. The result is 0 if the clock cannot be read.
int64_t ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

namespace {
// The decoder whose picture is being delivered on this thread, for the frame it becomes.
thread_local const char* tDeliveringDecoder = nullptr;
// Packets since the last keyframe kept at most for a software take-over.
constexpr size_t kMaxRememberedPackets = 600;
// Bounds memory where packets are large: 600 packets of 200 KiB would need about 117 MiB, so this
// limit steps in after 327 of them.
constexpr size_t kMaxRememberedBytes = 64u * 1024 * 1024;
}  // namespace

// In software an error is counted and the next packet is tried. On hardware it is taken as a
// failure of the device, and the change to software happens within this call, so `picture` may
// then be called with software pictures. After a fallback that could not reopen, context_ is null
// and packets are ignored.
void VideoDecoder::decode(const AVPacket* packet,
                          const std::function<void(const AVFrame*)>& picture) {
    if (context_ == nullptr || picture_ == nullptr)
        return;
    if (!onHardware()) {
        decodeOnce(packet, picture);
        return;
    }
    // Remembered before decoding, so that a packet the device fails on is itself part of the
    // replay.
    remember(packet);
    if (!decodeOnce(packet, picture))
        fallBack(picture);
}

// False when on hardware and the device failed: nothing more is sent to it then.
bool VideoDecoder::decodeOnce(const AVPacket* packet,
                              const std::function<void(const AVFrame*)>& picture) {
    int64_t started = ThreadCpuNanoseconds();
    // Adds the time since the last mark and sets a new one. It runs before each delivery, and the
    // mark is set again afterwards, which keeps the callback's work out of the total.
    auto account = [&started] {
        const int64_t now = ThreadCpuNanoseconds();
        gDecoderCpuNanoseconds.fetch_add(now - started, std::memory_order_relaxed);
        started = now;
    };
    if (avcodec_send_packet(context_, packet) < 0) {
        ++errors_;
        account();
        return !onHardware();
    }
    int received = 0;
    // A packet may yield no picture or several. Receiving until the decoder has no more leaves it
    // able to accept the next packet.
    while ((received = avcodec_receive_frame(context_, picture_)) >= 0) {
        account();
        const bool delivered = deliver(picture);
        av_frame_unref(picture_);
        if (!delivered)
            return false;
        started = ThreadCpuNanoseconds();
    }
    account();
    // EAGAIN asks for more input and EOF ends a drain; neither is an error.
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
        ++errors_;
        return !onHardware();
    }
    return true;
}

// Brings a picture out of device memory if needed and hands it to the callback. False means the
// callback was not called, because the transfer failed or the simulated device has used up its
// pictures.
bool VideoDecoder::deliver(const std::function<void(const AVFrame*)>& picture) {
    if (simulateFailAfter_ >= 0 && pictures_ >= simulateFailAfter_)
        return false;
    const AVFrame* shown = picture_;
    AVFrame* split = nullptr;
    if (hwFormat_ != AV_PIX_FMT_NONE && picture_->format == hwFormat_) {
        // Emptied so that the transfer allocates a new buffer: a panel frame may still reference
        // the previous one. The transfer moves pixels only, so properties such as the colour
        // range, which planesOf() reads, are copied separately.
        av_frame_unref(transferred_);
        if (av_hwframe_transfer_data(transferred_, picture_, 0) < 0 ||
            av_frame_copy_props(transferred_, picture_) < 0)
            return false;
        shown = transferred_;
        // The renderer samples planar 4:2:0 itself; NV12 would otherwise go through swscale.
        split = SplitNv12(transferred_);
        if (split != nullptr)
            shown = split;
    }
    ++pictures_;
    // A damaged picture is counted but still shown. The flags are read from the decoder's own
    // frame, whichever copy is delivered.
    if ((picture_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || picture_->decode_error_flags != 0)
        g_corruptPictures.fetch_add(1, std::memory_order_relaxed);
    // Set for the length of the callback only. FrameConverter::convert() reads it on this same
    // thread to label the frame; outside a delivery the label is null.
    tDeliveringDecoder = name_;
    picture(shown);
    tDeliveringDecoder = nullptr;
    // Freed as soon as the callback returns, so a callback that keeps the picture needs its own
    // reference, as planesOf() takes.
    av_frame_free(&split);
    return true;
}

// Collects what fallBack() needs to rebuild the reference pictures. A keyframe starts a new group;
// before the first one, and after a limit or a failed clone, nothing is kept, since a group with a
// gap or without its start cannot be decoded properly.
void VideoDecoder::remember(const AVPacket* packet) {
    if (packet == nullptr)
        return;
    if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
        forgetPackets();
        sinceKeyValid_ = true;
    }
    if (!sinceKeyValid_)
        return;
    if (sinceKey_.size() >= kMaxRememberedPackets ||
        sinceKeyBytes_ + static_cast<size_t>(packet->size) > kMaxRememberedBytes) {
        // Too long a group: software takes over at the next keyframe instead.
        forgetPackets();
        return;
    }
    // A clone shares a reference-counted buffer and copies the bytes of a packet that owns none,
    // so it stays valid after the caller's packet is gone.
    AVPacket* copy = av_packet_clone(packet);
    if (copy == nullptr) {
        forgetPackets();
        return;
    }
    sinceKey_.push_back(copy);
    sinceKeyBytes_ += static_cast<size_t>(packet->size);
}

// Besides freeing the packets this marks the group as invalid, so remember() ignores packets until
// the next keyframe.
void VideoDecoder::forgetPackets() {
    for (AVPacket*& p : sinceKey_) av_packet_free(&p);
    sinceKey_.clear();
    sinceKeyBytes_ = 0;
    sinceKeyValid_ = false;
}

// Replaces the failed device decoder with a software one and brings it to the same point in the
// stream by replaying the remembered packets. With none remembered, software starts at the next
// packet and needs a keyframe before its pictures are whole.
void VideoDecoder::fallBack(const std::function<void(const AVFrame*)>& picture) {
    ++fallbacks_;
    const AVCodec* codec = avcodec_find_decoder(codec_);
    avcodec_free_context(&context_);
    hwFormat_ = AV_PIX_FMT_NONE;
    simulateFailAfter_ = -1;
    AVDictionary* options = nullptr;
    if (options_ != nullptr)
        av_dict_copy(&options, options_, 0);
    const bool opened =
        codec != nullptr && openContext(codec, parameters_, options_ ? &options : nullptr, nullptr);
    av_dict_free(&options);
    // Moved out of the members, so the group counts as forgotten whether or not software opens;
    // the packets are freed below in both cases.
    std::vector<AVPacket*> replay;
    replay.swap(sinceKey_);
    sinceKeyBytes_ = 0;
    sinceKeyValid_ = false;
    if (opened) {
        // The pictures before the failed packet were shown already: decode them unseen.
        const std::function<void(const AVFrame*)> unseen = [](const AVFrame*) {};
        // If the device failed on the tenth packet of a group, the first nine only rebuild the
        // references, and what comes out during the tenth is shown.
        for (size_t i = 0; i < replay.size(); ++i)
            decodeOnce(replay[i], i + 1 == replay.size() ? picture : unseen);
    }
    for (AVPacket*& p : replay) av_packet_free(&p);
    if (!opened) {
        // Nothing decodes this stream any more: the session sees no pictures and recovers.
        g_openDecoders.fetch_sub(1);
        // Tells close() that the count has been lowered already.
        codec_ = AV_CODEC_ID_NONE;
    }
}

// Drops the buffered pictures along with the references, so decoding has to go on from a keyframe.
// It also lets a decoder that was drained with a null packet accept packets again.
void VideoDecoder::flush() {
    if (context_ != nullptr)
        avcodec_flush_buffers(context_);
}

// Skipping only pictures that no other depends on leaves the rest intact. The setting belongs to
// the context, so a newly opened one starts with the default.
void VideoDecoder::setSkipNonReference(bool on) {
    if (context_ != nullptr)
        context_->skip_frame = on ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

// 1920x1080 is 2073600 pixels and gets one thread; 3840x2160 is 8294400 and gets four on eight
// cores, two on two. The product is taken in 64 bits. `cores` may be 0 when the system cannot
// tell, which also gives one thread.
int DecoderThreadsFor(int width, int height, unsigned cores) {
    constexpr int64_t kLargePicture = 4000000;
    if (static_cast<int64_t>(width) * height < kLargePicture || cores < 2)
        return 1;
    return static_cast<int>(std::min(cores, 4u));
}

// Frame threading delays output by about a picture for each further thread, so live streams use
// slices only, which adds no such delay.
void SetDecoderThreads(AVDictionary** options, int width, int height, bool live) {
    const int threads = DecoderThreadsFor(width, height, std::thread::hardware_concurrency());
    av_dict_set_int(options, "threads", threads, 0);
    if (threads > 1)
        av_dict_set(options, "thread_type", live ? "slice" : "frame+slice", 0);
}

// The decoder keeps a packet that owns no buffer by copying it into a fresh allocation, and
// freeing those picture after picture hands their pages back to the system: page faults and
// TLB flushes on every picture. A buffer of ours, reused, is referenced instead.
AVBufferRef* VideoDecoder::packetBuffer(int bytes) {
    // Writable means that ours is the only reference left: the decoder has finished with the
    // bytes.
    for (AVBufferRef* buffer : packetBuffers_) {
        if (buffer != nullptr && buffer->size >= static_cast<size_t>(bytes) &&
            av_buffer_is_writable(buffer))
            return buffer;
    }
    // No free buffer is large enough, so an empty or free slot gets a new one with a quarter to
    // spare and at least 65536 bytes: 100000 asked for gives 125000. A failed allocation leaves
    // the slot empty and returns null.
    for (AVBufferRef*& buffer : packetBuffers_) {
        if (buffer == nullptr || av_buffer_is_writable(buffer)) {
            av_buffer_unref(&buffer);
            // Room to spare, so pictures a little larger than this one fit as well.
            buffer = av_buffer_alloc(static_cast<size_t>(std::max(bytes + bytes / 4, 65536)));
            return buffer;
        }
    }
    return nullptr;
}

// Decodes `length` bytes at `offset` as one packet, copied into a reused buffer when one is free.
// Otherwise the packet points into `buffer`, and the padding overwrites the bytes that follow the
// range there.
void VideoDecoder::decode(MediaBuffer& buffer, int offset, int length,
                          const std::function<void(const AVFrame*)>& picture) {
    if (packet_ == nullptr || length <= 0)
        return;
    av_packet_unref(packet_);
    AVBufferRef* held = packetBuffer(length + AV_INPUT_BUFFER_PADDING_SIZE);
    // A second reference, owned by the packet. The slot keeps its own, so the buffer can be used
    // again once packet and decoder have dropped theirs.
    if (held != nullptr)
        packet_->buf = av_buffer_ref(held);
    if (packet_->buf != nullptr) {
        std::memcpy(held->data, buffer.data() + offset, static_cast<size_t>(length));
        std::memset(held->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet_->data = held->data;
    } else {
        // Both buffers still held, or no memory: the decoder copies the bytes itself.
        buffer.pad(offset + length);
        packet_->data = buffer.data() + offset;
    }
    packet_->size = length;
    decode(packet_, picture);
    // Done at once, so that the packet neither holds back the reused buffer nor keeps a pointer
    // into the caller's memory.
    av_packet_unref(packet_);
}

FrameConverter::~FrameConverter() {
    sws_freeContext(scaler_);
}

// On false nothing has been stored, so the panel keeps the frame it had.
bool FrameConverter::store(PanelCore& panel, const AVFrame* picture) {
    std::shared_ptr<PanelFrame> frame = convert(picture);
    if (!frame)
        return false;
    panel.frames().storeFrame(std::move(frame));
    return true;
}

// Hands over the decoder's planes without copying where that is allowed and the format fits, and
// otherwise converts to BGRA. Null for an empty or too large picture, an unknown format, or when
// the conversion fails.
std::shared_ptr<PanelFrame> FrameConverter::convert(const AVFrame* picture) {
    if (picture->width <= 0 || picture->height <= 0 || picture->format < 0 ||
        !PictureSizeAllowed(picture->width, picture->height))
        return nullptr;
    if (passPlanes_) {
        if (auto frame = planesOf(picture)) {
            frame->decoder = tDeliveringDecoder;
            return frame;
        }
    }
    auto frame = scaled(picture);
    if (frame)
        frame->decoder = tDeliveringDecoder;
    return frame;
}

// The frame points into the decoder's own buffers and no pixels are converted. Null sends
// convert() on to scaled(). The "J" formats are full range by definition, whatever color_range
// says.
std::shared_ptr<PanelFrame> FrameConverter::planesOf(const AVFrame* picture) {
    int layout = 0;
    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    switch (picture->format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            [[fallthrough]];
        case AV_PIX_FMT_YUV420P:
            layout = DWRP_LAYOUT_YUV420;
            break;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            [[fallthrough]];
        case AV_PIX_FMT_YUV422P:
            layout = DWRP_LAYOUT_YUV422;
            break;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            [[fallthrough]];
        case AV_PIX_FMT_YUV444P:
            layout = DWRP_LAYOUT_YUV444;
            break;
        default:
            return nullptr;
    }
    // A negative line size means rows stored bottom up; such a picture is left to swscale.
    for (int plane = 0; plane < 3; ++plane) {
        if (picture->data[plane] == nullptr || picture->linesize[plane] <= 0)
            return nullptr;
    }
    // The decoder's buffers are reference counted: holding a reference keeps the planes.
    std::shared_ptr<AVFrame> held(av_frame_clone(picture), [](AVFrame* f) { av_frame_free(&f); });
    if (!held)
        return nullptr;
    auto frame = std::make_shared<PanelFrame>();
    frame->layout = layout;
    frame->width = picture->width;
    frame->height = picture->height;
    frame->fullRange = fullRange;
    // The pointers come from the clone, because a picture without counted buffers is copied by the
    // clone and then lies at other addresses.
    for (int plane = 0; plane < 3; ++plane) {
        frame->planes[plane] = held->data[plane];
        frame->pitches[plane] = held->linesize[plane];
    }
    // The planes live exactly as long as something holds this owner.
    frame->owner = std::move(held);
    return frame;
}

// Converts to BGRA at the same size. The swscale context is kept until size or format changes,
// since setting one up for each picture would be costly.
std::shared_ptr<PanelFrame> FrameConverter::scaled(const AVFrame* picture) {
    const int width = picture->width;
    const int height = picture->height;
    if (scaler_ == nullptr || width != width_ || height != height_ || picture->format != format_) {
        sws_freeContext(scaler_);
        // The full-range "J" formats are the plain ones with the full input range; naming them so
        // keeps the context reusable (swscale swaps them internally and would never match again).
        AVPixelFormat source = static_cast<AVPixelFormat>(picture->format);
        bool fullRange = true;
        switch (source) {
            case AV_PIX_FMT_YUVJ420P:
                source = AV_PIX_FMT_YUV420P;
                break;
            case AV_PIX_FMT_YUVJ422P:
                source = AV_PIX_FMT_YUV422P;
                break;
            case AV_PIX_FMT_YUVJ444P:
                source = AV_PIX_FMT_YUV444P;
                break;
            case AV_PIX_FMT_YUVJ440P:
                source = AV_PIX_FMT_YUV440P;
                break;
            case AV_PIX_FMT_YUVJ411P:
                source = AV_PIX_FMT_YUV411P;
                break;
            default:
                fullRange = false;
                break;
        }
        scaler_ = sws_getContext(width, height, source, width, height, AV_PIX_FMT_BGRA, kScaleFlags,
                                 nullptr, nullptr, nullptr);
        // scaler_ stays null, so the next picture tries again whatever size and format are stored.
        if (scaler_ == nullptr)
            return nullptr;
        // The plain format name no longer says full range. Without this, swscale would stretch
        // luma 16 to 235 over the whole scale, and a dark value of 10 would turn black. The other
        // settings are read first so that they go back unchanged.
        if (fullRange) {
            int* inverse = nullptr;
            int* table = nullptr;
            int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
            sws_getColorspaceDetails(scaler_, &inverse, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation);
            sws_setColorspaceDetails(scaler_, inverse, 1, table, dstRange, brightness, contrast,
                                     saturation);
        }
        width_ = width;
        height_ = height;
        // The picture's own format is stored, not the plain one put in its place, so the next "J"
        // picture matches and the context is reused.
        format_ = picture->format;
    }
    // Widened before multiplying. The buffer is written again only when its use count is 1: while
    // a panel still shows the last frame, that frame's owner holds the buffer, and writing would
    // change the picture on screen.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    // ThreadSanitizer cannot follow a fence, so its builds take a new buffer every time.
#if !defined(__SANITIZE_THREAD__)
    if (buffer_ && buffer_.use_count() == 1 && buffer_->size() == bytes) {
        // The last reader has let go; see its reads before writing again.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else
#endif
    {
        // The old buffer stays alive through the frames that own it; only the reference here moves
        // on.
        buffer_ = std::make_shared<std::vector<uint8_t>>(bytes);
    }
    uint8_t* planes[4] = {buffer_->data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler_, picture->data, picture->linesize, 0, height, planes, strides);
    auto frame = std::make_shared<PanelFrame>();
    frame->layout = kPanelImageLayout;
    frame->width = width;
    frame->height = height;
    frame->planes[0] = buffer_->data();
    frame->pitches[0] = width * 4;
    // Shares the buffer with the frame, so the use count stays above 1 until its last holder lets
    // go.
    frame->owner = buffer_;
    return frame;
}

}  // namespace stream
}  // namespace halvue

namespace halvue {

// Relaxed order is enough for a running total that no other data depends on.
int64_t DecoderCpuNanoseconds() {
    return stream::gDecoderCpuNanoseconds.load(std::memory_order_relaxed);
}

// May be called from several threads: later callers wait for the first to finish, so the network
// layer is ready whenever this returns.
void InitStreamLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { avformat_network_init(); });
}

}  // namespace halvue
