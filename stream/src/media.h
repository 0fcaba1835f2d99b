// Pieces every session shares: the worker launcher, pauses, read pacing, the decoder and the
// conversion of decoded pictures into the panel's frame buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "halvue/net/http_client.h"
#include "halvue/panel_core.h"
#include "halvue/stream/sessions.h"
#include "hw_decode.h"

namespace halvue::stream {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The picture size a JPEG image declares in its frame header; false when it has none before
// the scan. Reads only `length` bytes.
bool JpegPictureSize(const uint8_t* data, int length, int& width, int& height);
// "Picture too large: WxH".
std::string PictureTooLargeText(int width, int height);
// Whether a ReadJpegImage result says the image ran past the room for one.
inline bool JpegTooLong(int result) {
    return result == HttpClient::kJpegCapacityReached || result == HttpClient::kJpegSegmentTooLong;
}

// The session bodies without their worker, as the connect loop runs them one after another on
// its own thread. Each returns the session result it reported.
int RunMjpegSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                    uint64_t session, const SessionTimings& timings);
int RunRtspSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                   const SessionTimings& timings);
int RunNvrSession(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                  uint64_t session, const SessionTimings& timings);

// Guards blocking libavformat calls of a worker without a panel: installed as the format
// context's interrupt callback, it aborts once `stop` says so, or when an armed call has run
// for `limit`. Used by one worker; the callback may run on FFmpeg's threads.
class LibraryGuard {
public:
    LibraryGuard(std::function<bool()> stop, milliseconds limit)
        : stop_(std::move(stop)), limit_(limit) {}
    void install(AVFormatContext* context);
    void arm();
    void disarm() { armed_.store(0); }
    // False once the armed call was aborted (stop or time limit).
    bool armed() const { return armed_.load() != 0; }

private:
    static int interrupt(void* opaque);
    std::function<bool()> stop_;
    milliseconds limit_;
    std::atomic<int> armed_{0};
    std::atomic<Clock::rep> start_{0};
};

// How RTP travels on one open: interleaved in the RTSP connection, or in UDP datagrams.
enum class RtspWire { kTcp, kUdp };

// The options every RTSP open uses: the wire, one decoder thread unless set later, the bounds
// on what a description and the probing may take, and a probe short enough for live video
// (the stream's rate is not measured over frames, so the first picture is shown as soon as it
// is decoded instead of after a second of buffered frames).
void SetRtspOpenOptions(AVDictionary** options, RtspWire wire = RtspWire::kTcp);

// What a failed RTSP open (an FFmpeg error code) tells the user; `timedOut` when the time
// limit cut the open short. `httpStatus` gets the status a kHttpStatus stands for.
PanelFailure RtspOpenFailure(int error, bool timedOut, int& httpStatus);

// Opens an RTSP address as the camera's settings ask. rtsps:// is opened only after the
// certificate check; TCP goes first, and in automatic mode a camera that refuses TCP is opened
// over UDP, as is that address from then on. `newContext` gives a format context with the
// interrupt callback installed and the timing armed, for each attempt. Returns the open's
// result (0, or an FFmpeg error); on failure `failure` says why (kNone after a stop) and
// `error` holds a line for logs. `options` is left holding what the open did not use (free it).
struct RtspOpenRequest {
    std::string address;
    int32_t transport = kRtspTransportAuto;
    CertificatePin trustedCertificate;
    milliseconds limit{10000};
    std::function<bool()> stop;
    std::function<AVFormatContext*()> newContext;
};
struct RtspOpenOutcome {
    PanelFailure failure = PanelFailure::kNone;
    int httpStatus = 0;
    RtspWire wire = RtspWire::kTcp;
    CertificatePin certificate;  // the peer's, once the check saw it
};
int OpenRtspInput(AVFormatContext** input, const RtspOpenRequest& request, AVDictionary** options,
                  RtspOpenOutcome& outcome);

// The certificate an rtsps:// address showed last when it was refused as unknown or changed,
// so the window can ask the user about it; not set when there is none. Thread-safe.
CertificatePin RefusedCertificate(const std::string& address);

// Waits what `pacer` asks before a retry; false when `stop` cut the wait short.
bool PaceRetry(RetryPacer& pacer, const std::function<bool()>& stop);

// Runs `body` on a detached thread at below-normal priority, counted by RunningStreamWorkers.
// The body (and every share it holds) is destroyed before the count drops.
void LaunchWorker(std::function<void()> body);

// Sleeps `duration` in short steps; returns false early once `stop` says so.
bool PauseFor(milliseconds duration, const std::function<bool()>& stop);

// The end of every session: an NVR-E entry of model 11 or 12 holds a failure back for
// timings.failureHold (cut short by a stop), then the end notification goes out.
void ReportEnd(PanelCore& panel, uint64_t session, int result, const SessionTimings& timings);

// Pause before the next read. A read that returned in less than `waitThreshold` found data
// waiting: no pause, so a backlog drains at full speed and live video never lags. After a
// read that had to wait, pause only for what is left of `period` since that read began, which
// keeps idle polling at most once a period.
milliseconds PauseBeforeRead(milliseconds period, Clock::duration lastReadTook,
                             Clock::duration sinceLastReadBegan,
                             Clock::duration waitThreshold = std::chrono::milliseconds(2));

// Tracks the last read for PauseBeforeRead.
class ReadPacer {
public:
    explicit ReadPacer(milliseconds period) : period_(period) {}
    // Pauses as PauseBeforeRead decides; false when `stop` cut the pause short.
    bool pause(const std::function<bool()>& stop);
    void readBegins() { began_ = Clock::now(); }
    void readEnded() { took_ = Clock::now() - began_; }

private:
    milliseconds period_;
    Clock::time_point began_{};
    Clock::duration took_{};  // zero before the first read: no pause
};

// A byte buffer with the zeroed padding FFmpeg wants after packet data.
class MediaBuffer {
public:
    explicit MediaBuffer(int capacity);
    uint8_t* data() { return bytes_.get(); }
    int capacity() const { return capacity_; }
    // Zeroes the padding after `length` bytes before the data goes to the decoder.
    void pad(int length);

private:
    int capacity_;
    // Left uninitialised: a buffer sized for the largest picture costs memory only as far as
    // pictures fill it.
    std::unique_ptr<uint8_t[]> bytes_;
};

// Room for one picture or frame as received: as much as a JPEG reader takes, which is enough
// for an 8192 x 8192 picture at high quality.
inline constexpr int kMediaBufferSize = HttpClient::kMaxJpegImageBytes;

// What an RTSP open takes at most: streams from the description, bytes and stream time read
// to learn their formats.
inline constexpr int kRtspMaxStreams = 16;
inline constexpr int kRtspProbeBytes = 4 * 1024 * 1024;
inline constexpr int kRtspAnalyzeMicroseconds = 3 * 1000 * 1000;
// Frames read to measure the rate: none, as a live stream's pictures are shown when they come.
inline constexpr int kRtspFpsProbeFrames = 0;

// Scaling to BGRX. swscale's fast paths repeat each chroma sample over two pixels; the exact
// ones (full chroma interpolation, accurate rounding) cost twenty times as much.
inline constexpr int kScaleFlags = SWS_BICUBIC;

// CPU time of the calling thread, in nanoseconds.
int64_t ThreadCpuNanoseconds();

// A video decoder on the send/receive API. Owns its codec context and picture.
class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Opens the decoder for `id` without options. False when there is none or it fails.
    bool open(AVCodecID id);
    // Opens the decoder for a stream's parameters with `options` (left holding what was
    // not used).
    bool open(const AVCodecParameters* parameters, AVDictionary** options);
    void close();
    bool isOpen() const { return context_ != nullptr; }
    AVCodecID codec() const { return codec_; }

    // Decodes one packet; `picture` runs for every completed picture. Decoding errors of a
    // single packet are skipped, as a damaged frame should not end a stream.
    void decode(const AVPacket* packet, const std::function<void(const AVFrame*)>& picture);
    // Decodes `length` bytes of `buffer` (padded) as one packet.
    void decode(MediaBuffer& buffer, int offset, int length,
                const std::function<void(const AVFrame*)>& picture);
    // Forgets what the decoder holds (after a seek, or to decode again after a drain).
    void flush();
    // Pictures no other picture refers to are dropped undecoded, for the packets sent from now
    // on (the way to a seek's target, which shows none of them).
    void setSkipNonReference(bool on);
    // Packets the decoder refused or failed on since it was made.
    int64_t errors() const { return errors_; }
    // Which decoder runs: "software" or the hardware device type ("vaapi", ...).
    const char* name() const { return name_; }
    // Times a hardware decoder failed and software decoding took over.
    int fallbacks() const { return fallbacks_; }

private:
    AVBufferRef* packetBuffer(int bytes);
    // Opens the codec context, on `hardware` when given. False leaves nothing open.
    bool openContext(const AVCodec* codec, const AVCodecParameters* parameters,
                     AVDictionary** options, const HardwareCandidate* hardware);
    // Tries the hardware devices, then software.
    bool openBest(AVCodecID id, const AVCodecParameters* parameters, AVDictionary** options);
    static AVPixelFormat pickFormat(AVCodecContext* context, const AVPixelFormat* formats);
    bool onHardware() const { return hwFormat_ != AV_PIX_FMT_NONE || simulateFailAfter_ >= 0; }
    // A picture for the callback: hardware pictures copied into memory, NV12 split into
    // planes. False when the device failed to hand it over.
    bool deliver(const std::function<void(const AVFrame*)>& picture);
    // Keeps the packets since the last keyframe while on hardware, so software can take over
    // at the picture where the device failed.
    void remember(const AVPacket* packet);
    void forgetPackets();
    // The device failed on the last remembered packet: software decoding again from the last
    // keyframe, showing only the pictures of that packet.
    void fallBack(const std::function<void(const AVFrame*)>& picture);
    bool decodeOnce(const AVPacket* packet, const std::function<void(const AVFrame*)>& picture);

    AVCodecParameters* parameters_ = nullptr;  // what the decoder was opened for
    AVDictionary* options_ = nullptr;
    AVPixelFormat hwFormat_ = AV_PIX_FMT_NONE;
    AVFrame* transferred_ = nullptr;
    std::vector<AVPacket*> sinceKey_;
    size_t sinceKeyBytes_ = 0;
    bool sinceKeyValid_ = false;
    int simulateFailAfter_ = -1;
    const char* name_ = "software";
    int fallbacks_ = 0;

    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    // Reused packet storage for decode(MediaBuffer&...); two, as the decoder may still hold
    // the last packet while the next one is filled.
    AVBufferRef* packetBuffers_[2] = {nullptr, nullptr};
    AVCodecID codec_ = AV_CODEC_ID_NONE;
    int64_t errors_ = 0;
    int64_t pictures_ = 0;
};

// Decoder threads for pictures of width x height on `cores` processor cores: one below 4
// megapixels, else up to four. Pure function.
int DecoderThreadsFor(int width, int height, unsigned cores);
// Puts the thread count for the picture size and this machine into `options`. Live streams
// get slice threads only: frame threads hold every picture back by a frame per thread, and a
// live picture must not wait longer than one frame interval. Files get frame threads too.
void SetDecoderThreads(AVDictionary** options, int width, int height, bool live);

// Turns decoded pictures into panel frames. The planar YUV forms the renderer samples itself
// (4:2:0, 4:2:2 and 4:4:4, video or full range) are passed on as they are, by reference;
// other formats are converted to BGRX with one scaling context kept for as long as the
// picture size and format stay the same. Used by one thread at a time.
class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // False converts every format to BGRX (the path of formats the renderer cannot sample).
    void setPassPlanes(bool on) { passPlanes_ = on; }

    // The panel frame for `picture`; null for a picture without size or when no scaling
    // context can be made.
    std::shared_ptr<PanelFrame> convert(const AVFrame* picture);
    // convert, then PanelCore::storeFrame. False when nothing was stored.
    bool store(PanelCore& panel, const AVFrame* picture);

private:
    std::shared_ptr<PanelFrame> planesOf(const AVFrame* picture);
    std::shared_ptr<PanelFrame> scaled(const AVFrame* picture);

    bool passPlanes_ = true;
    SwsContext* scaler_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    // The last BGRX buffer, used again once no frame refers to it.
    std::shared_ptr<std::vector<uint8_t>> buffer_;
};

}  // namespace halvue::stream
