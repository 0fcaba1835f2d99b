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
#include <libswscale/swscale.h>
}

#include "halvue/net.h"
#include "halvue/platform.h"
#include "halvue/stream/camera_source.h"
#include "halvue/stream/sessions.h"

namespace halvue {

namespace {
std::atomic<int> g_workers{0};
std::atomic<int> g_openDecoders{0};
}  // namespace

int OpenVideoDecoders() {
    return g_openDecoders.load();
}

int RunningStreamWorkers() {
    return g_workers.load();
}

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
    g_workers.fetch_add(1);
    try {
        std::thread([body = std::move(body)]() mutable {
            platform::LowerCurrentThreadPriority();
            {
                auto run = std::move(body);
                run();
            }
            g_workers.fetch_sub(1);
        }).detach();
    } catch (...) {
        g_workers.fetch_sub(1);
        throw;
    }
}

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

void LibraryGuard::install(AVFormatContext* context) {
    context->interrupt_callback.callback = &LibraryGuard::interrupt;
    context->interrupt_callback.opaque = this;
}

void LibraryGuard::arm() {
    start_.store(Clock::now().time_since_epoch().count());
    armed_.store(1);
}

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
        case AVERROR_EXIT:
            return PanelFailure::kNoAnswer;
        case AVERROR(EPROTONOSUPPORT):  // what 461 Unsupported Transport becomes
            return PanelFailure::kTcpRefused;
        default:
            return PanelFailure::kNotOpened;
    }
}

namespace {

std::mutex gRtspMemoLock;
// Addresses whose camera refused TCP: opened over UDP from then on. gRtspMemoLock.
std::set<std::string>* const gUdpOnly = new std::set<std::string>;
// The certificate each rtsps:// endpoint ("host:port") was refused with. gRtspMemoLock.
std::map<std::string, CertificatePin>* const gRefused = new std::map<std::string, CertificatePin>;

std::string EndpointKey(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// Errors after which a TCP setup may work over UDP: the camera refused the transport (461),
// or answered the setup with another refusal.
bool MayWorkOverUdp(int error) {
    return error == AVERROR(EPROTONOSUPPORT) || error == AVERROR_HTTP_BAD_REQUEST ||
           error == AVERROR_HTTP_OTHER_4XX;
}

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
            std::lock_guard lock(gRtspMemoLock);
            if (check.verdict == CertificateVerdict::kUnknown ||
                check.verdict == CertificateVerdict::kChanged)
                (*gRefused)[EndpointKey(host, port)] = check.seen;
            else if (check.accepted())
                gRefused->erase(EndpointKey(host, port));
        }
        if (!check.accepted()) {
            outcome.failure = stopped() ? PanelFailure::kNone : CertificateFailure(check.verdict);
            return AVERROR(EACCES);
        }
    }
    bool udpKnown = false;
    {
        std::lock_guard lock(gRtspMemoLock);
        udpKnown = gUdpOnly->count(request.address) != 0;
    }
    RtspWire wire = request.transport == kRtspTransportUdp ||
                            (request.transport == kRtspTransportAuto && udpKnown)
                        ? RtspWire::kUdp
                        : RtspWire::kTcp;
    for (;;) {
        av_dict_free(options);
        SetRtspOpenOptions(options, wire);
        *input = request.newContext();
        if (*input == nullptr)
            return AVERROR(ENOMEM);
        const int opened = avformat_open_input(input, request.address.c_str(), nullptr, options);
        outcome.wire = wire;
        if (opened >= 0) {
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
            continue;
        }
        outcome.failure = RtspOpenFailure(opened, opened == AVERROR_EXIT, outcome.httpStatus);
        return opened;
    }
}

}  // namespace stream

CertificatePin RefusedCertificateFor(const CameraEntry& entry, const CameraExtra& extra) {
    const CameraTarget camera = CameraTarget::FromEntry(entry, extra);
    return stream::RefusedCertificate(BuildRtspAddress(camera, SelectGenericStream(camera).path));
}

namespace stream {

CertificatePin RefusedCertificate(const std::string& address) {
    std::string host;
    int port = 0;
    if (!RtspsEndpoint(address, host, port))
        return {};
    std::lock_guard lock(gRtspMemoLock);
    const auto it = gRefused->find(EndpointKey(host, port));
    return it == gRefused->end() ? CertificatePin() : it->second;
}

void ReportEnd(PanelCore& panel, uint64_t session, int result, const SessionTimings& timings) {
    const CameraEntry entry = panel.entry();
    if (result != kSessionStopped && entry.type == kCameraTypeNvrE &&
        (entry.modelCode == 11 || entry.modelCode == 12)) {
        PauseFor(timings.failureHold, [&] { return panel.shouldStop(session); });
    }
    panel.notifyEnded(session, result);
}

milliseconds PauseBeforeRead(milliseconds period, Clock::duration lastReadTook,
                             Clock::duration sinceLastReadBegan, Clock::duration waitThreshold) {
    if (lastReadTook < waitThreshold)
        return milliseconds(0);
    const auto left = period - sinceLastReadBegan;
    if (left <= Clock::duration::zero())
        return milliseconds(0);
    return std::chrono::ceil<milliseconds>(left);
}

bool ReadPacer::pause(const std::function<bool()>& stop) {
    const auto wait = PauseBeforeRead(period_, took_, Clock::now() - began_);
    if (wait.count() == 0)
        return true;
    return PauseFor(wait, stop);
}

MediaBuffer::MediaBuffer(int capacity)
    : capacity_(capacity),
      bytes_(new uint8_t[static_cast<size_t>(capacity) + AV_INPUT_BUFFER_PADDING_SIZE]) {}

void MediaBuffer::pad(int length) {
    std::memset(bytes_.get() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
}

VideoDecoder::VideoDecoder() : picture_(av_frame_alloc()), packet_(av_packet_alloc()) {}

VideoDecoder::~VideoDecoder() {
    close();
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    for (AVBufferRef*& buffer : packetBuffers_) av_buffer_unref(&buffer);
}

bool VideoDecoder::open(AVCodecID id) {
    close();
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return false;
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr)
        return false;
    // The decoder refuses larger pictures before allocating them.
    context_->max_pixels = kMaxPicturePixels;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        close();
        return false;
    }
    codec_ = id;
    g_openDecoders.fetch_add(1);
    return true;
}

bool VideoDecoder::open(const AVCodecParameters* parameters, AVDictionary** options) {
    close();
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
        return false;
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr)
        return false;
    context_->max_pixels = kMaxPicturePixels;
    if (avcodec_parameters_to_context(context_, parameters) < 0 ||
        avcodec_open2(context_, codec, options) < 0) {
        close();
        return false;
    }
    codec_ = parameters->codec_id;
    g_openDecoders.fetch_add(1);
    return true;
}

void VideoDecoder::close() {
    if (codec_ != AV_CODEC_ID_NONE)
        g_openDecoders.fetch_sub(1);
    avcodec_free_context(&context_);
    codec_ = AV_CODEC_ID_NONE;
}

namespace {

// CPU time spent in every VideoDecoder's decode so far, without its picture callbacks.
std::atomic<int64_t> gDecoderCpuNanoseconds{0};

}  // namespace

int64_t ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void VideoDecoder::decode(const AVPacket* packet,
                          const std::function<void(const AVFrame*)>& picture) {
    if (context_ == nullptr || picture_ == nullptr)
        return;
    int64_t started = ThreadCpuNanoseconds();
    auto account = [&started] {
        const int64_t now = ThreadCpuNanoseconds();
        gDecoderCpuNanoseconds.fetch_add(now - started, std::memory_order_relaxed);
        started = now;
    };
    if (avcodec_send_packet(context_, packet) < 0) {
        ++errors_;
        account();
        return;
    }
    int received = 0;
    while ((received = avcodec_receive_frame(context_, picture_)) >= 0) {
        account();
        picture(picture_);
        av_frame_unref(picture_);
        started = ThreadCpuNanoseconds();
    }
    account();
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
        ++errors_;
}

void VideoDecoder::flush() {
    if (context_ != nullptr)
        avcodec_flush_buffers(context_);
}

void VideoDecoder::setSkipNonReference(bool on) {
    if (context_ != nullptr)
        context_->skip_frame = on ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

int DecoderThreadsFor(int width, int height, unsigned cores) {
    constexpr int64_t kLargePicture = 4000000;
    if (static_cast<int64_t>(width) * height < kLargePicture || cores < 2)
        return 1;
    return static_cast<int>(std::min(cores, 4u));
}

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
    for (AVBufferRef* buffer : packetBuffers_) {
        if (buffer != nullptr && buffer->size >= static_cast<size_t>(bytes) &&
            av_buffer_is_writable(buffer))
            return buffer;
    }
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

void VideoDecoder::decode(MediaBuffer& buffer, int offset, int length,
                          const std::function<void(const AVFrame*)>& picture) {
    if (packet_ == nullptr || length <= 0)
        return;
    av_packet_unref(packet_);
    AVBufferRef* held = packetBuffer(length + AV_INPUT_BUFFER_PADDING_SIZE);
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
    av_packet_unref(packet_);
}

FrameConverter::~FrameConverter() {
    sws_freeContext(scaler_);
}

bool FrameConverter::store(PanelCore& panel, const AVFrame* picture) {
    std::shared_ptr<PanelFrame> frame = convert(picture);
    if (!frame)
        return false;
    panel.storeFrame(std::move(frame));
    return true;
}

std::shared_ptr<PanelFrame> FrameConverter::convert(const AVFrame* picture) {
    if (picture->width <= 0 || picture->height <= 0 || picture->format < 0 ||
        !PictureSizeAllowed(picture->width, picture->height))
        return nullptr;
    if (passPlanes_) {
        if (auto frame = planesOf(picture))
            return frame;
    }
    return scaled(picture);
}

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
    for (int plane = 0; plane < 3; ++plane) {
        frame->planes[plane] = held->data[plane];
        frame->pitches[plane] = held->linesize[plane];
    }
    frame->owner = std::move(held);
    return frame;
}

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
        if (scaler_ == nullptr)
            return nullptr;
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
        format_ = picture->format;
    }
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    // ThreadSanitizer cannot follow a fence, so its builds take a new buffer every time.
#if !defined(__SANITIZE_THREAD__)
    if (buffer_ && buffer_.use_count() == 1 && buffer_->size() == bytes) {
        // The last reader has let go; see its reads before writing again.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else
#endif
    {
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
    frame->owner = buffer_;
    return frame;
}

}  // namespace stream
}  // namespace halvue

namespace halvue {

int64_t DecoderCpuNanoseconds() {
    return stream::gDecoderCpuNanoseconds.load(std::memory_order_relaxed);
}

void InitStreamLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { avformat_network_init(); });
}

}  // namespace halvue
