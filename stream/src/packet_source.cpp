// The packet source: one camera connection after another, every packet handed on as it came.
#include "halvue/stream/packet_source.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "halvue/net.h"
#include "halvue/platform.h"
#include "media.h"

namespace halvue {

namespace {

using std::chrono::microseconds;
using stream::Clock;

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
    static constexpr int64_t kTolerance = 3'000'000;  // microseconds

    void reset() {
        anchored_ = false;
        offsets_.clear();
    }

    int64_t wallOf(int stream, int64_t streamMicros, int64_t now) {
        if (static_cast<size_t>(stream) >= offsets_.size())
            offsets_.resize(static_cast<size_t>(stream) + 1, kUnset);
        int64_t& offset = offsets_[static_cast<size_t>(stream)];
        if (offset == kUnset) {
            if (!anchored_) {
                common_ = now - streamMicros;
                anchored_ = true;
            }
            offset = common_;
        }
        int64_t wall = streamMicros + offset;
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

struct CameraPacketSource::State {
    CameraEntry entry{};
    CameraExtra extra;
    std::shared_ptr<PacketSink> sink;
    SessionTimings timings;
    std::atomic<bool> stopRequested{false};
    HttpClient http;

    mutable std::mutex lock;
    mutable std::condition_variable ended;
    bool done = false;
    PacketSourceStatus status;

    bool stopping() const { return stopRequested.load(); }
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
    bool announced = false;
    PanelFailure failure = PanelFailure::kNone;
    Clock::time_point firstPacket{};
    Clock::time_point lastPacket{};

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

    void deliver(const AVPacket* packet, int64_t wallMicros) {
        state.sink->onPacket(packet, wallMicros);
        lastPacket = Clock::now();
        if (firstPacket == Clock::time_point{})
            firstPacket = lastPacket;
        std::lock_guard guard(state.lock);
        ++state.status.packets;
        state.status.bytes += packet->size;
    }

    Clock::duration streamedFor() const {
        return firstPacket == Clock::time_point{} ? Clock::duration::zero()
                                                  : lastPacket - firstPacket;
    }
};

int64_t ToMicros(int64_t ts, AVRational base) {
    return av_rescale_q(ts, base, AVRational{1, 1000000});
}

// RTSP through libavformat, with the live session's options and time limits. Video (the
// first video stream) and every audio stream are handed on; other streams are left out.
void RunRtsp(State& state, Connection& connection, const std::string& address,
             const std::string& shownAddress) {
    if (!stream::PauseFor(state.timings.openPause, [&] { return state.stopping(); }))
        return;
    stream::LibraryGuard guard([&] { return state.stopping(); }, state.timings.libraryLimit);
    AVFormatContext* input = avformat_alloc_context();
    if (input == nullptr)
        return;
    guard.install(input);
    AVDictionary* options = nullptr;
    stream::SetRtspOpenOptions(&options);
    guard.arm();
    const int opened = avformat_open_input(&input, address.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        connection.failure = PanelFailure::kNotOpened;
        state.setError(state.stopping() ? "" : "cannot open " + shownAddress);
        return;  // a failed open frees the context
    }
    AVPacket* packet = av_packet_alloc();
    auto close = [&] {
        av_packet_free(&packet);
        avformat_close_input(&input);
    };
    if (avformat_find_stream_info(input, nullptr) < 0 || !guard.armed()) {
        connection.failure = PanelFailure::kNotOpened;
        state.setError(state.stopping() ? "" : "no stream information from " + shownAddress);
        close();
        return;
    }
    guard.disarm();

    // Our stream numbers by the input's, -1 for streams left out.
    std::vector<int> ours(input->nb_streams, -1);
    std::vector<int> inputOf;
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* p = input->streams[i]->codecpar;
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
    if (video < 0) {
        connection.failure = PanelFailure::kNotOpened;
        state.setError("no video stream in " + shownAddress);
        close();
        return;
    }
    auto streamSet = [&] {
        std::vector<PacketStream> streams;
        for (int i : inputOf) {
            const AVStream* s = input->streams[i];
            streams.push_back({s->codecpar, s->time_base.num, s->time_base.den});
        }
        return streams;
    };
    int announcedWidth = input->streams[video]->codecpar->width;
    int announcedHeight = input->streams[video]->codecpar->height;
    connection.announce(streamSet());

    WallClockMap clock;
    stream::ReadPacer pacer(state.timings.rtspReadPeriod);
    while (!state.stopping()) {
        if (!pacer.pause([&] { return state.stopping(); }))
            break;
        guard.arm();
        pacer.readBegins();
        const int read = av_read_frame(input, packet);
        pacer.readEnded();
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
        if (index < 0 || static_cast<unsigned>(index) >= ours.size() || ours[index] < 0 ||
            packet->size <= 0) {
            av_packet_unref(packet);
            continue;
        }
        const AVCodecParameters* p = input->streams[index]->codecpar;
        if (index == video && (p->width != announcedWidth || p->height != announcedHeight)) {
            announcedWidth = p->width;
            announcedHeight = p->height;
            connection.announce(streamSet());
        }
        if (packet->buf == nullptr && av_packet_make_refcounted(packet) < 0) {
            av_packet_unref(packet);
            continue;
        }
        const AVRational base = input->streams[index]->time_base;
        const int64_t now = WallNowMicros();
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        int64_t wall = now;
        if (stamp != AV_NOPTS_VALUE)
            wall = clock.wallOf(ours[index], ToMicros(stamp, base), now);
        packet->stream_index = ours[index];
        connection.deliver(packet, wall);
        av_packet_unref(packet);
    }
    close();
}

// Motion-JPEG over HTTP: each JPEG image the framing reader cuts out becomes one key packet
// of an mjpeg stream, stamped with its arrival time in milliseconds.
void RunMjpeg(State& state, Connection& connection, const std::string& path) {
    const CameraTarget target = CameraTarget::FromEntry(state.entry, state.extra);
    const int answer = state.http.Request(target.httpPort, target.host.c_str(), target.user.c_str(),
                                          target.password.c_str(), path.c_str());
    if (answer != HttpClient::kOk) {
        connection.failure = FailureForHttpResult(answer);
        if (!state.stopping())
            state.setError(PanelFailureText(connection.failure, answer));
        state.http.Close();
        return;
    }
    stream::MediaBuffer image(stream::kMediaBufferSize);
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    AVPacket* packet = av_packet_alloc();
    if (parameters == nullptr || packet == nullptr) {
        avcodec_parameters_free(&parameters);
        av_packet_free(&packet);
        state.http.Close();
        return;
    }
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_MJPEG;
    int64_t firstWall = 0;
    stream::ReadPacer pacer(state.timings.mjpegReadPeriod);
    while (!state.stopping()) {
        if (!pacer.pause([&] { return state.stopping(); }))
            break;
        pacer.readBegins();
        const int length = state.http.ReadJpegImage(image.data(), image.capacity());
        pacer.readEnded();
        if (length <= 0) {
            if (!state.stopping()) {
                connection.failure = length == HttpClient::kSkippedTooMuch ? PanelFailure::kGarbage
                                                                           : PanelFailure::kLost;
                state.setError(length == HttpClient::kPeerClosed ? "the camera closed the stream"
                                                                 : "read error");
            }
            break;
        }
        int width = 0;
        int height = 0;
        if (!stream::JpegPictureSize(image.data(), length, width, height) ||
            !PictureSizeAllowed(width, height))
            continue;
        if (width != parameters->width || height != parameters->height) {
            parameters->width = width;
            parameters->height = height;
            connection.announce({{parameters, 1, 1000}});
        }
        if (av_new_packet(packet, length) < 0)
            break;
        std::memcpy(packet->data, image.data(), static_cast<size_t>(length));
        const int64_t wall = WallNowMicros();
        if (firstWall == 0)
            firstWall = wall;
        packet->pts = packet->dts = (wall - firstWall) / 1000;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        connection.deliver(packet, wall);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avcodec_parameters_free(&parameters);
    state.http.Close();
}

void RunSource(const std::shared_ptr<State>& share) {
    State& state = *share;
    RecoveryPolicy recovery;
    const auto stop = [&] { return state.stopping(); };
    while (!state.stopping()) {
        const CameraTarget target = CameraTarget::FromEntry(state.entry, state.extra);
        const StreamChoice choice = SelectStream(target, state.http);
        {
            std::lock_guard guard(state.lock);
            state.status.kind = StreamKindName(choice.kind);
        }
        Connection connection{state};
        if (state.stopping())
            break;
        if (choice.kind == StreamKind::kRtsp) {
            const std::string address = BuildRtspAddress(target, choice.path);
            if (address.empty()) {
                connection.failure = PanelFailure::kNotOpened;
                state.setError("the camera has no stream address");
            } else {
                RunRtsp(state, connection, address,
                        MaskRtspPassword(address, target.user, target.password));
            }
        } else if (choice.kind == StreamKind::kMjpeg) {
            RunMjpeg(state, connection, choice.path);
        } else {
            connection.failure = PanelFailure::kNotOpened;
            state.setError("recorder channels are not recorded without a panel");
        }
        if (connection.announced) {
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
    std::lock_guard guard(state.lock);
    state.done = true;
    state.ended.notify_all();
}

}  // namespace

CameraPacketSource::CameraPacketSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

CameraPacketSource::~CameraPacketSource() {
    stop();
}

std::shared_ptr<CameraPacketSource> CameraPacketSource::Start(const CameraEntry& entry,
                                                              const CameraExtra& extra,
                                                              std::shared_ptr<PacketSink> sink,
                                                              const SessionTimings& timings) {
    InitStreamLibrary();
    auto state = std::make_shared<State>();
    state->entry = entry;
    state->extra = extra;
    state->sink = std::move(sink);
    state->timings = timings;
    state->http.UseOwnCancelFlag();
    std::shared_ptr<CameraPacketSource> source(new CameraPacketSource(state));
    stream::LaunchWorker([state] { RunSource(state); });
    return source;
}

void CameraPacketSource::stop() {
    state_->stopRequested.store(true);
    state_->http.Abort();
}

bool CameraPacketSource::wait(std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->ended.wait_for(guard, limit, [&] { return state_->done; });
}

bool CameraPacketSource::finished() const {
    std::lock_guard guard(state_->lock);
    return state_->done;
}

PacketSourceStatus CameraPacketSource::status() const {
    std::lock_guard guard(state_->lock);
    return state_->status;
}

}  // namespace halvue
