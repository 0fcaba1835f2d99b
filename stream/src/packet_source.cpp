// The packet source: one camera connection after another, every packet handed on as it came.
#include "halvue/stream/packet_source.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "access_unit.h"
#include "halvue/net.h"
#include "halvue/platform.h"
#include "media.h"
#include "picture_probe.h"

namespace halvue {

namespace {

using std::chrono::microseconds;
using stream::Clock;

// Microseconds of the system clock, which can be set while running; durations within a connection
// are measured with Clock instead.
int64_t WallNowMicros() {
    return std::chrono::duration_cast<microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Maps a stream's timestamps onto wall-clock time. The first packet of a connection ties the
// stream clock to the moment it arrived; later packets keep the camera's own spacing, so the
// recording does not take on the network's jitter. A stream whose clock is far from the
// others (no sender report yet) or that jumps is tied again on its own.
class WallClockMap {
public:
    // How far a mapped time may lie from the arrival time, before or after it, until the stream is
    // tied again.
    static constexpr int64_t kTolerance = 3'000'000;  // microseconds

    void reset() {
        anchored_ = false;
        offsets_.clear();
    }

    // Example: a first packet with stream time 5,000,000 arriving at 100,000,000 sets the offset
    // to 95,000,000. The next, at stream time 5,040,000 but arriving at 100,070,000, gets
    // 100,040,000, so its 30 ms of delay is left out. `stream` indexes the offsets and must not be
    // negative.
    int64_t wallOf(int stream, int64_t streamMicros, int64_t now) {
        if (static_cast<size_t>(stream) >= offsets_.size())
            offsets_.resize(static_cast<size_t>(stream) + 1, kUnset);
        int64_t& offset = offsets_[static_cast<size_t>(stream)];
        // A stream seen for the first time borrows the common offset, which keeps audio and video
        // aligned when their clocks agree.
        if (offset == kUnset) {
            if (!anchored_) {
                common_ = now - streamMicros;
                anchored_ = true;
            }
            offset = common_;
        }
        int64_t wall = streamMicros + offset;
        // Only this stream's offset moves; common_ stays for the others. With a common offset of
        // 95,000,000, a second stream starting at 0 when now is 100,050,000 would map five seconds
        // into the past, so it gets its own offset of 100,050,000.
        if (wall > now + kTolerance || wall < now - kTolerance) {
            offset = now - streamMicros;
            wall = now;
        }
        return wall;
    }

private:
    static constexpr int64_t kUnset = INT64_MIN;
    bool anchored_ = false;
    int64_t common_ = 0;
    std::vector<int64_t> offsets_;
};

}  // namespace

// Shared by the owner's handle and the worker, each holding a shared_ptr, so it outlives whichever
// goes first. Target, sink and timings are filled in before the worker starts and only read
// afterwards; `lock` covers `done` and `status`.
struct CameraPacketSource::State {
    CameraTarget target;
    std::shared_ptr<PacketSink> sink;
    SessionTimings timings;
    // Atomic because the owner sets it while the worker polls it without taking the lock.
    std::atomic<bool> stopRequested{false};
    HttpClient http;

    mutable std::mutex lock;
    mutable std::condition_variable ended;
    // Set once, as the worker's last act, and not cleared again.
    bool done = false;
    PacketSourceStatus status;

    bool stopping() const { return stopRequested.load(); }
    // Takes the lock itself, so it must not be called with the lock held. An empty text clears the
    // last error.
    void setError(std::string text) {
        std::lock_guard guard(lock);
        status.lastError = std::move(text);
    }
};

namespace {

using State = CameraPacketSource::State;

// One connection: announces the streams, hands on the packets, and says how it ended.
struct Connection {
    State& state;
    // Tells RunSource whether the sink has seen streams and is therefore owed an onGap.
    bool announced = false;
    // Left at kNone when a connection ends without a stated reason; RunSource then counts it as
    // kLost.
    PanelFailure failure = PanelFailure::kNone;
    Clock::time_point firstPacket{};
    Clock::time_point lastPacket{};

    // May be called again within one connection when the stream set changes. The sink hears of
    // each change, but the connection is counted, and the old error cleared, only the first time.
    void announce(const std::vector<PacketStream>& streams) {
        state.sink->onStreams(streams);
        if (!announced) {
            announced = true;
            std::lock_guard guard(state.lock);
            ++state.status.connections;
            state.status.connected = true;
            state.status.lastError.clear();
        }
    }

    // The sink is called before the lock is taken, so a slow sink does not block status(). The
    // packet stays the caller's, who drops its reference afterwards.
    void deliver(const AVPacket* packet, int64_t wallMicros) {
        state.sink->onPacket(packet, wallMicros);
        lastPacket = Clock::now();
        if (firstPacket == Clock::time_point{})
            firstPacket = lastPacket;
        std::lock_guard guard(state.lock);
        ++state.status.packets;
        state.status.bytes += packet->size;
    }

    // Measures from first to last packet, so neither the open nor a silent wait at the end counts:
    // packets from second 2 to second 62 give 60 seconds even if the time limit passes later.
    // RunSource bases the next delay on it.
    Clock::duration streamedFor() const {
        return firstPacket == Clock::time_point{} ? Clock::duration::zero()
                                                  : lastPacket - firstPacket;
    }
};

// With a base of 1/90000, 180,000 ticks become 2,000,000 microseconds. av_rescale_q avoids the
// overflow a plain 64-bit multiplication could meet.
int64_t ToMicros(int64_t ts, AVRational base) {
    return av_rescale_q(ts, base, AVRational{1, 1000000});
}

// The video of an HTTP feed (Motion-JPEG images, a recorder's H.264 access units) as packets
// with a stream set, announced whenever the codec, size or parameter sets change. H.264 waits
// for its first keyframe with parameter sets.
class ElementaryVideo {
public:
    // Either allocation may fail and leave a null pointer; deliver() checks for that, as a
    // constructor has no result to return.
    explicit ElementaryVideo(Connection& connection)
        : connection_(connection),
          parameters_(avcodec_parameters_alloc()),
          packet_(av_packet_alloc()) {}
    ~ElementaryVideo() {
        avcodec_parameters_free(&parameters_);
        av_packet_free(&packet_);
    }
    // A copy would free the same parameters and packet twice.
    ElementaryVideo(const ElementaryVideo&) = delete;
    ElementaryVideo& operator=(const ElementaryVideo&) = delete;

    // Hands on one picture of `codec`; false when memory ran out.
    bool deliver(AVCodecID codec, const uint8_t* data, int length) {
        if (parameters_ == nullptr || packet_ == nullptr)
            return false;
        stream::PictureFacts facts;
        // A picture that cannot be read or has a refused size is dropped, yet the result is true:
        // false would make the caller end the connection.
        if (!probe_.look(codec, data, length, facts) ||
            !PictureSizeAllowed(facts.width, facts.height))
            return true;
        // Freshly allocated parameters have no codec, so the first picture always counts as a
        // change. A picture without parameter sets is not compared on them, or each ordinary H.264
        // picture would look like a new stream.
        const bool changed =
            codec != parameters_->codec_id || facts.width != parameters_->width ||
            facts.height != parameters_->height ||
            (!facts.sets.empty() && !stream::SameExtradata(facts.sets, parameters_));
        if (changed) {
            // A new H.264 stream set needs the parameter sets of a keyframe.
            if (codec != AV_CODEC_ID_MJPEG && (!facts.key || facts.sets.empty()))
                return true;
            parameters_->codec_type = AVMEDIA_TYPE_VIDEO;
            parameters_->codec_id = codec;
            parameters_->width = facts.width;
            parameters_->height = facts.height;
            if (!stream::SetExtradata(parameters_, facts.sets))
                return false;
            // The time base of 1/1000 must match the millisecond timestamps set below.
            connection_.announce({{parameters_, 1, 1000}});
        }
        // `data` lies in the caller's read buffer, which the next read overwrites. The packet
        // therefore gets its own reference-counted buffer, with the padding libavcodec expects
        // after the data.
        if (av_new_packet(packet_, length) < 0)
            return false;
        std::memcpy(packet_->data, data, static_cast<size_t>(length));
        const int64_t wall = WallNowMicros();
        // Zero means no picture yet. Timestamps count from the first picture and run on through
        // later stream set changes: a picture 40,500 microseconds after it gets 40.
        if (firstWall_ == 0)
            firstWall_ = wall;
        packet_->pts = packet_->dts = (wall - firstWall_) / 1000;
        if (facts.key)
            packet_->flags |= AV_PKT_FLAG_KEY;
        packet_->stream_index = 0;
        connection_.deliver(packet_, wall);
        // Drops only this reference; a sink that took its own keeps the buffer alive, and the
        // packet can be filled again.
        av_packet_unref(packet_);
        return true;
    }

private:
    Connection& connection_;
    AVCodecParameters* parameters_;
    AVPacket* packet_;
    stream::PictureProbe probe_;
    int64_t firstWall_ = 0;
};

// RTSP through libavformat, with the live session's options and time limits. Video (the
// first video stream) and every audio stream are handed on; other streams are left out.
void RunRtsp(State& state, Connection& connection, const std::string& address,
             const std::string& shownAddress) {
    if (!stream::PauseFor(state.timings.openPause, [&] { return state.stopping(); }))
        return;
    stream::LibraryGuard guard([&] { return state.stopping(); }, state.timings.libraryLimit);
    const CameraTarget& camera = state.target;
    stream::RtspOpenRequest request;
    request.address = address;
    request.transport = camera.rtspTransport;
    request.trustedCertificate = camera.trustedCertificate;
    request.limit = state.timings.libraryLimit;
    request.stop = [&] { return state.stopping(); };
    // Gives the open a context that already carries the guard, with the time limit running. The
    // lambdas refer to locals here, so the request must not outlive this function.
    request.newContext = [&]() -> AVFormatContext* {
        AVFormatContext* context = avformat_alloc_context();
        if (context == nullptr)
            return nullptr;
        guard.install(context);
        guard.arm();
        return context;
    };
    AVFormatContext* input = nullptr;
    AVDictionary* options = nullptr;
    stream::RtspOpenOutcome outcome;
    const int opened = stream::OpenRtspInput(&input, request, &options, outcome);
    av_dict_free(&options);
    if (opened < 0) {
        // A refused login is tried again at the longest interval, as the panels do.
        const PanelFailure why =
            outcome.failure == PanelFailure::kNone ? PanelFailure::kNotOpened : outcome.failure;
        connection.failure = why;
        // A stop also makes the open fail, so it leaves an empty text rather than an error.
        // Messages use shownAddress because the real address may contain the password.
        state.setError(state.stopping()
                           ? ""
                           : PanelFailureText(why, outcome.httpStatus) +
                                 (why == PanelFailure::kLoginRefused ? " by " : " at ") +
                                 shownAddress);
        return;  // a failed open frees the context
    }
    AVPacket* packet = av_packet_alloc();
    // Every exit after a successful open has to call this. It does not cover videoNow, which is
    // freed separately.
    auto close = [&] {
        av_packet_free(&packet);
        avformat_close_input(&input);
    };
    // The guard armed for the open is still running here, as this call also reads from the
    // network. A guard that is no longer armed counts as a failure even if the call reports
    // success.
    if (avformat_find_stream_info(input, nullptr) < 0 || !guard.armed()) {
        connection.failure = PanelFailure::kNotOpened;
        state.setError(state.stopping() ? "" : "no stream information from " + shownAddress);
        close();
        return;
    }
    guard.disarm();

    // Our stream numbers by the input's, -1 for streams left out.
    std::vector<int> ours(input->nb_streams, -1);
    // The reverse table, input stream by our number. For an input of audio, data and video, `ours`
    // is 0, -1, 1 and `inputOf` is 0, 2.
    std::vector<int> inputOf;
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* p = input->streams[i]->codecpar;
        // A video stream without a known size is passed over, and a later one with a size can
        // still be chosen.
        const bool take =
            (p->codec_type == AVMEDIA_TYPE_VIDEO && video < 0 && p->width > 0 && p->height > 0) ||
            p->codec_type == AVMEDIA_TYPE_AUDIO;
        if (!take)
            continue;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO)
            video = static_cast<int>(i);
        ours[i] = static_cast<int>(inputOf.size());
        inputOf.push_back(static_cast<int>(i));
    }
    // Audio alone is not enough; the code below relies on a valid video index.
    if (video < 0) {
        connection.failure = PanelFailure::kNotOpened;
        state.setError("no video stream in " + shownAddress);
        close();
        return;
    }
    // The video's parameters as the stream itself last gave them, when they differ from what
    // the open found; owned here.
    AVCodecParameters* videoNow = avcodec_parameters_alloc();
    // The copy is deep, extradata included, so later changes to videoNow leave the input's own
    // parameters alone.
    if (videoNow == nullptr ||
        avcodec_parameters_copy(videoNow, input->streams[video]->codecpar) < 0) {
        avcodec_parameters_free(&videoNow);
        close();
        return;
    }
    // Entries follow inputOf, so a stream's place here equals its number in `ours`. The parameter
    // pointers are only lent: they belong to videoNow and the input, and end with them.
    auto streamSet = [&] {
        std::vector<PacketStream> streams;
        for (int i : inputOf) {
            const AVStream* s = input->streams[i];
            streams.push_back(
                {i == video ? videoNow : s->codecpar, s->time_base.num, s->time_base.den});
        }
        return streams;
    };
    connection.announce(streamSet());
    stream::PictureProbe probe;
    const bool probed = stream::PictureProbe::Handles(videoNow->codec_id);

    WallClockMap clock;
    stream::ReadPacer pacer(state.timings.rtspReadPeriod);
    stream::AccessUnitJoiner joiner(videoNow->codec_id);
    const bool joinSlices = stream::AccessUnitJoiner::Joins(videoNow->codec_id);
    // Takes packets both straight from the read loop and from the joiner. The new stream set must
    // reach the sink before the first packet that needs it.
    const auto deliver = [&](AVPacket* p) {
        // Read before stream_index is rewritten below; the input's tables need the input's number.
        const int index = p->stream_index;
        stream::PictureFacts facts;
        if (index == video && probed && probe.look(videoNow->codec_id, p->data, p->size, facts) &&
            (facts.width != videoNow->width || facts.height != videoNow->height)) {
            // A new picture size: a new stream set, with the parameter sets that came with it.
            videoNow->width = facts.width;
            videoNow->height = facts.height;
            if (!facts.sets.empty())
                stream::SetExtradata(videoNow, facts.sets);
            connection.announce(streamSet());
        }
        if (p->buf == nullptr && av_packet_make_refcounted(packet) < 0)
            return;
        const AVRational base = input->streams[index]->time_base;
        const int64_t now = WallNowMicros();
        // The presentation time is preferred, then the decoding time, and without either the
        // arrival time serves. Only the wall time is derived here; the packet's own timestamps
        // stay in the stream's time base.
        const int64_t stamp = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        int64_t wall = now;
        if (stamp != AV_NOPTS_VALUE)
            wall = clock.wallOf(ours[index], ToMicros(stamp, base), now);
        p->stream_index = ours[index];
        connection.deliver(p, wall);
    };
    while (!state.stopping()) {
        if (!pacer.pause([&] { return state.stopping(); }))
            break;
        // Armed after the pacing pause, so the limit applies to each single read and not to the
        // wait before it.
        guard.arm();
        pacer.readBegins();
        const int read = av_read_frame(input, packet);
        pacer.readEnded();
        // Checked before the read result, since an interrupted read also returns an error and
        // would otherwise be reported as a plain read error.
        if (!guard.armed()) {
            if (!state.stopping()) {
                connection.failure = PanelFailure::kLost;
                state.setError("no data from " + shownAddress + " within the time limit");
            }
            break;
        }
        guard.disarm();
        if (read < 0) {
            connection.failure = PanelFailure::kLost;
            state.setError(read == AVERROR_EOF ? "the stream ended" : "read error");
            break;
        }
        const int index = packet->stream_index;
        // libavformat can add streams while reading, so an index may lie past the table made at
        // the start. Dropped packets still have to be released before the next read.
        if (index < 0 || static_cast<unsigned>(index) >= ours.size() || ours[index] < 0 ||
            packet->size <= 0) {
            av_packet_unref(packet);
            continue;
        }
        // Only video of a codec the joiner handles goes through it; audio and other video go on
        // directly.
        if (index == video && joinSlices) {
            joiner.push(packet, deliver);
            continue;
        }
        deliver(packet);
        av_packet_unref(packet);
    }
    // Has to come before the two frees: deliver still uses videoNow and the input's time bases for
    // whatever the joiner hands out.
    joiner.flush(deliver);
    avcodec_parameters_free(&videoNow);
    close();
}

// Motion-JPEG over HTTP: each JPEG image the framing reader cuts out becomes one key packet
// of an mjpeg stream, stamped with its arrival time in milliseconds.
void RunMjpeg(State& state, Connection& connection, const std::string& path) {
    const CameraTarget& target = state.target;
    const int answer = state.http.Request(target.httpPort, target.host.c_str(), target.user.c_str(),
                                          target.password.c_str(), path.c_str());
    // The failure is kept even on a stop, but the error text is not, so a requested end does not
    // show as a fault.
    if (answer != HttpClient::kOk) {
        connection.failure = FailureForHttpResult(answer);
        if (!state.stopping())
            state.setError(PanelFailureText(connection.failure, answer));
        state.http.Close();
        return;
    }
    stream::MediaBuffer image(stream::kMediaBufferSize);
    ElementaryVideo video(connection);
    stream::ReadPacer pacer(state.timings.mjpegReadPeriod);
    while (!state.stopping()) {
        if (!pacer.pause([&] { return state.stopping(); }))
            break;
        pacer.readBegins();
        const int length = state.http.ReadJpegImage(image.data(), image.capacity());
        pacer.readEnded();
        // Zero ends the stream here as well as negative results. Too much skipped data counts as
        // garbage and an overlong image as too large; everything else is a lost connection.
        if (length <= 0) {
            if (!state.stopping()) {
                connection.failure = length == HttpClient::kSkippedTooMuch ? PanelFailure::kGarbage
                                     : stream::JpegTooLong(length) ? PanelFailure::kPictureTooLarge
                                                                   : PanelFailure::kLost;
                state.setError(length == HttpClient::kPeerClosed ? "the camera closed the stream"
                               : stream::JpegTooLong(length)
                                   ? PanelFailureText(PanelFailure::kPictureTooLarge)
                                   : "read error");
            }
            break;
        }
        // False means that memory ran out. No failure is set, so RunSource treats it as a lost
        // connection.
        if (!video.deliver(AV_CODEC_ID_MJPEG, image.data(), length))
            break;
    }
    state.http.Close();
}

// Where the picture starts within a part; a part must be longer than this to hold one.
constexpr int kNvrAHeaderSize = 44;

// A recorder's live channel (NVR-A): multipart parts, each a 44-byte header and one picture,
// H.264 or Motion-JPEG as byte 4 says; the codec may change in the middle.
void RunNvrLive(State& state, Connection& connection) {
    const CameraTarget& target = state.target;
    const int answer = RequestNvrStream(state.http, target, "", NvrStartTime(platform::localNow()));
    if (answer != HttpClient::kOk) {
        connection.failure = FailureForHttpResult(answer);
        if (!state.stopping())
            state.setError(PanelFailureText(connection.failure, answer));
        state.http.Close();
        return;
    }
    stream::MediaBuffer part(stream::kMediaBufferSize);
    ElementaryVideo video(connection);
    stream::ReadPacer pacer(state.timings.rtspReadPeriod);
    // Counts unreadable parts in a row; one good part sets it back to zero.
    int invalid = 0;
    while (!state.stopping()) {
        if (!pacer.pause([&] { return state.stopping(); }))
            break;
        pacer.readBegins();
        const int length = state.http.ReadMultipartPart(part.data(), part.capacity());
        pacer.readEnded();
        // Unlike the MJPEG loop, a length of zero does not end the connection: it fails the check
        // below and counts as an unreadable part.
        if (length < 0) {
            if (!state.stopping()) {
                connection.failure = length == HttpClient::kSkippedTooMuch ? PanelFailure::kGarbage
                                                                           : PanelFailure::kLost;
                state.setError(length == HttpClient::kPeerClosed ? "the recorder closed the stream"
                                                                 : "read error");
            }
            break;
        }
        const uint8_t* p = part.data();
        // The length test comes first so that the header bytes are read only when present. Bytes 8
        // to 11 form a little-endian number; the cast keeps a high top byte from shifting into the
        // sign bit. Bytes 33, 0, 0, 0 give 33 and pass, 32 does not.
        const bool valid = length > kNvrAHeaderSize && p[0] == 0 && p[1] == 0 && p[2] == 1 &&
                           p[3] == 0xB2 && (p[4] == 4 || p[4] == 5) &&
                           (p[8] | p[9] << 8 | p[10] << 16 | uint32_t{p[11]} << 24) > 32;
        if (!valid) {
            // A recorder that sends nothing but parts we cannot read is given up on.
            if (++invalid >= 100) {
                connection.failure = PanelFailure::kGarbage;
                state.setError("the recorder sends no pictures");
                break;
            }
            continue;
        }
        invalid = 0;
        // The picture is passed without its header: a part of 10,044 bytes gives 10,000. A codec
        // change needs nothing here, as ElementaryVideo announces a new stream set for it.
        if (!video.deliver(p[4] == 4 ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264, p + kNvrAHeaderSize,
                           length - kNvrAHeaderSize))
            break;
    }
    state.http.Close();
}

// The worker's whole life: choose a stream, run one connection to its end, report the gap, wait,
// and start over until a stop. The recovery policy lives outside the loop so that it can carry
// over from one failure to the next.
void RunSource(const std::shared_ptr<State>& share) {
    State& state = *share;
    RecoveryPolicy recovery;
    const auto stop = [&] { return state.stopping(); };
    while (!state.stopping()) {
        const CameraTarget& target = state.target;
        // Chosen anew for each connection, so a camera that now offers another kind of stream is
        // followed.
        const StreamChoice choice = SelectStream(target, state.http);
        {
            std::lock_guard guard(state.lock);
            state.status.kind = StreamKindName(choice.kind);
        }
        // Fresh for each round, so a failure or packet time from the last connection cannot affect
        // this one.
        Connection connection{state};
        if (state.stopping())
            break;
        if (choice.kind == StreamKind::kRtsp) {
            const std::string address = BuildRtspAddress(target, choice.path);
            if (address.empty()) {
                // A missing address is handled like a failed open and goes through the same wait,
                // so the loop does not spin.
                connection.failure = PanelFailure::kNotOpened;
                state.setError("the camera has no stream address");
            } else {
                RunRtsp(state, connection, address, MaskRtspPassword(address));
            }
        } else if (choice.kind == StreamKind::kMjpeg) {
            RunMjpeg(state, connection, choice.path);
        } else {
            RunNvrLive(state, connection);
        }
        // An attempt that never announced streams reports no gap, so for the sink each onGap
        // follows an onStreams.
        if (connection.announced) {
            // Read once, so the gap reason and the outage count agree even if a stop arrives
            // between them.
            const bool stopped = state.stopping();
            state.sink->onGap(stopped ? PacketGap::kStopped : PacketGap::kOutage);
            std::lock_guard guard(state.lock);
            state.status.connected = false;
            if (!stopped)
                ++state.status.outages;
        }
        if (state.stopping())
            break;
        const PanelFailure why =
            connection.failure == PanelFailure::kNone ? PanelFailure::kLost : connection.failure;
        if (!stream::PauseFor(recovery.nextDelay(connection.streamedFor(), why), stop))
            break;
    }
    // Nothing calls the sink after this point, so an owner whose wait() returned true can rely on
    // no further packets.
    std::lock_guard guard(state.lock);
    state.done = true;
    state.ended.notify_all();
}

}  // namespace

CameraPacketSource::CameraPacketSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Only asks for the stop and does not wait. The worker may still call the sink for a moment; an
// owner that needs it finished calls wait() first.
CameraPacketSource::~CameraPacketSource() {
    stop();
}

std::shared_ptr<CameraPacketSource> CameraPacketSource::Start(const Camera& entry,
                                                              const CameraExtra& extra,
                                                              std::shared_ptr<PacketSink> sink,
                                                              const SessionTimings& timings) {
    InitStreamLibrary();
    auto state = std::make_shared<State>();
    state->target = CameraTarget::FromCamera(entry, extra);
    state->sink = std::move(sink);
    state->timings = timings;
    state->http.UseOwnCancelFlag();
    std::shared_ptr<CameraPacketSource> source(new CameraPacketSource(state));
    // The worker holds the state, not the source. Holding the source would keep its destructor,
    // and with it the stop, from ever running.
    stream::LaunchWorker([state] { RunSource(state); });
    return source;
}

void CameraPacketSource::stop() {
    // Set before the abort, so that a worker whose HTTP call is cut short already sees the stop
    // and does not record an error.
    state_->stopRequested.store(true);
    state_->http.Abort();
}

bool CameraPacketSource::wait(std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    // The condition is tested first and after each wake-up, so a worker already done returns true
    // at once. False means the limit passed; this call does not itself ask for a stop.
    return state_->ended.wait_for(guard, limit, [&] { return state_->done; });
}

bool CameraPacketSource::finished() const {
    std::lock_guard guard(state_->lock);
    return state_->done;
}

PacketSourceStatus CameraPacketSource::status() const {
    std::lock_guard guard(state_->lock);
    // Copied under the lock, so the counters and the error text belong to the same moment.
    return state_->status;
}

}  // namespace halvue
