/*
 * Reads the video stream of a file through libavformat and hands out its decoded pictures one at a
 * time, as PanelFrames. open() has to succeed first; next() then calls decode(), which reads
 * packets until a picture waits in a queue, and stores that picture in the panel's frames. The
 * position, the queue and the end-of-file flags live in State, and seek() resets them together so
 * that reading can go on from another place. Decoding and conversion are timed separately in
 * thread CPU time.
 */
#include "halvue/stream/file_source.h"

#include <deque>
#include <limits>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "media.h"

namespace halvue {

namespace {

// CPU time of the calling thread: the figures hold on a busy machine, and with one decoder
// thread all the work is on this thread.
double ThreadSeconds() {
    return static_cast<double>(stream::ThreadCpuNanoseconds()) / 1e9;
}

// `start` must come from ThreadSeconds() on this same thread, since the CPU clocks of two threads
// cannot be compared.
double SecondsSince(double start) {
    return ThreadSeconds() - start;
}

// Returns an empty string when the size is acceptable. It is asked for the size the container
// declares and again for each decoded picture, because the two can differ.
std::string SizeProblem(int width, int height) {
    if (width <= 0 || height <= 0)
        return "the video stream has no picture size";
    // The product is taken in 64 bits, so two large int sides cannot overflow before the
    // comparison.
    if (width > kMaxVideoSide || height > kMaxVideoSide ||
        static_cast<int64_t>(width) * height > kMaxVideoPixels) {
        return "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
               ", larger than " + std::to_string(kMaxVideoSide) + " a side or " +
               std::to_string(kMaxVideoPixels / (1024 * 1024)) + " megapixels";
    }
    return {};
}

}  // namespace

struct VideoFileSource::State {
    AVFormatContext* input = nullptr;
    AVPacket* packet = nullptr;
    int videoIndex = -1;
    AVRational timeBase{1, 1};
    // Timestamp of the first picture next() handed out, the zero point of its seconds. A seek
    // leaves it alone, so times stay on one scale across seeks.
    int64_t startPts = AV_NOPTS_VALUE;
    stream::VideoDecoder decoder;
    stream::FrameConverter converter;
    // Pictures decoded but not handed out yet: a packet (or the final flush) may complete
    // several.
    struct Picture {
        std::shared_ptr<PanelFrame> frame;
        int64_t pts = 0;
        bool keyframe = false;
    };
    std::deque<Picture> ready;
    bool keyframesOnly = false;
    // The default is the smallest int64, so no packet lies before it and nothing is skipped until
    // a limit is set.
    int64_t discardBefore = std::numeric_limits<int64_t>::min();
    // What the decoder was last told about skipping, kept so that it is told again only when the
    // answer changes.
    bool skipping = false;
    std::function<void(std::span<const uint8_t>, int64_t)> observer;
    // The end of the file takes two steps: readEnded stops the reading, then flushed records that
    // the decoder has given up its last pictures.
    bool readEnded = false;
    bool flushed = false;
    bool readFailed = false;
    // Once set it stays set, through seeks too, and decode() keeps returning -1 with this text.
    std::string pictureProblem;

    ~State() {
        av_packet_free(&packet);
        decoder.close();
        if (input != nullptr)
            avformat_close_input(&input);
    }
};

VideoFileSource::VideoFileSource() : state_(std::make_unique<State>()) {}

VideoFileSource::~VideoFileSource() = default;

void VideoFileSource::setPacketObserver(
    std::function<void(std::span<const uint8_t>, int64_t pts)> observer) {
    // The observer sees the compressed video packets just before they are decoded. Its span points
    // into the packet, which is released at the end of the same pass, so bytes needed later must
    // be copied.
    state_->observer = std::move(observer);
}

// Returns an empty string on success, otherwise the reason as text. A `threads` of 0 leaves the
// choice to SetDecoderThreads, which gets the picture size; another value goes to the decoder as
// it is.
std::string VideoFileSource::open(const std::string& path, int threads) {
    State& s = *state_;
    if (avformat_open_input(&s.input, path.c_str(), nullptr, nullptr) < 0) {
        s.input = nullptr;
        return "cannot open it as a video file";
    }
    if (avformat_find_stream_info(s.input, nullptr) < 0)
        return "cannot read the streams of the file";
    const int index = av_find_best_stream(s.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return "the file has no video stream";
    s.videoIndex = index;
    const AVStream* stream = s.input->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    if (auto problem = SizeProblem(parameters->width, parameters->height); !problem.empty())
        return problem;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
        return std::string("no decoder for its video (") + avcodec_get_name(parameters->codec_id) +
               ")";

    AVDictionary* options = nullptr;
    if (threads == 0) {
        stream::SetDecoderThreads(&options, parameters->width, parameters->height, false);
    } else {
        av_dict_set_int(&options, "threads", threads, 0);
    }
    const bool opened = s.decoder.open(parameters, &options);
    // The options stay this method's to free whether or not the decoder opened, so they go before
    // the result is looked at.
    av_dict_free(&options);
    if (!opened)
        return std::string("cannot open the ") + codec->name + " decoder";
    // Allocated after the last step that can fail with another reason: decode() takes a null
    // packet to mean that no file is open.
    s.packet = av_packet_alloc();
    if (s.packet == nullptr)
        return "out of memory";

    s.timeBase = stream->time_base;
    info_.secondsPerTick = av_q2d(stream->time_base);
    info_.width = parameters->width;
    info_.height = parameters->height;
    info_.frames = stream->nb_frames;
    info_.codec = codec->name;
    info_.audioStreams = 0;
    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        if (s.input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++info_.audioStreams;
    // The average rate is preferred; r_frame_rate steps in when the container gives no average.
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        info_.frameRate = av_q2d(rate);
    // The two durations have different units. With a time base of 1/90000, a stream duration of
    // 900000 ticks is 10 seconds; the container's duration counts in AV_TIME_BASE units, where
    // 10000000 is the same 10 seconds.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info_.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (s.input->duration > 0)
        info_.seconds = static_cast<double>(s.input->duration) / AV_TIME_BASE;
    return {};
}

bool VideoFileSource::seek(int64_t pts) {
    State& s = *state_;
    // The rest is reset even when the seek failed, because the reading position may have moved
    // anyway and old pictures would no longer fit it.
    const bool moved = seekBefore(pts);
    s.decoder.flush();
    s.ready.clear();
    s.readEnded = false;
    s.flushed = false;
    s.readFailed = false;
    return moved;
}

// Sets a limit for cheaper decoding on the way to a target; nothing here drops pictures, so those
// before `pts` that still get decoded are handed out as usual. It has no effect while
// keyframesOnly is on.
void VideoFileSource::setDiscardBefore(int64_t pts) {
    state_->discardBefore = pts;
}

void VideoFileSource::setKeyframesOnly(bool on) {
    State& s = *state_;
    if (s.keyframesOnly == on)
        return;
    s.keyframesOnly = on;
    // Pictures decoded after a skipped packet would be broken: start clean.
    s.decoder.flush();
}

std::string VideoFileSource::tag(const char* key) const {
    const State& s = *state_;
    if (s.input == nullptr)
        return {};
    // Looks in the metadata of the container, not of the video stream.
    const AVDictionaryEntry* entry = av_dict_get(s.input->metadata, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? std::string(entry->value) : std::string();
}

// The start the container declares for the video stream, in time base ticks, which is not the
// first picture's timestamp that next() counts from.
int64_t VideoFileSource::startPts() const {
    const State& s = *state_;
    if (s.input == nullptr || s.videoIndex < 0)
        return 0;
    const int64_t start = s.input->streams[s.videoIndex]->start_time;
    return start == AV_NOPTS_VALUE ? 0 : start;
}

bool VideoFileSource::seekBefore(int64_t pts) {
    State& s = *state_;
    if (s.input == nullptr || s.videoIndex < 0)
        return false;
    // BACKWARD lands at or before `pts`, so decoding can begin at a keyframe and run forward to
    // the wanted picture.
    if (av_seek_frame(s.input, s.videoIndex, pts, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    // A failed seek may have moved the reading anywhere.
    av_seek_frame(s.input, s.videoIndex, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    return false;
}

// Returns 1 with a picture, 0 at the end, and -1 with error_ set. The outputs are written only
// when it returns 1.
int VideoFileSource::decode(std::shared_ptr<PanelFrame>& frame, int64_t& pts, bool& keyframe) {
    State& s = *state_;
    if (s.packet == nullptr) {
        error_ = "no file is open";
        return -1;
    }
    bool fromKeyframe = false;
    // Called by the decoder for each finished picture, possibly several times for one packet,
    // which is why the pictures go into a queue.
    const auto keep = [&](const AVFrame* picture) {
        if (auto problem = SizeProblem(picture->width, picture->height); !problem.empty()) {
            s.pictureProblem = problem;
            return;
        }
        const double started = ThreadSeconds();
        auto converted = s.converter.convert(picture);
        convertSeconds_ += SecondsSince(started);
        if (converted)
            s.ready.push_back(State::Picture{std::move(converted), picture->best_effort_timestamp,
                                             fromKeyframe || picture->key_frame != 0});
    };
    // Each pass takes one packet or does the final drain. Packets of other streams, and those that
    // complete no picture yet, simply lead to another pass.
    while (s.ready.empty() && !s.flushed && s.pictureProblem.empty()) {
        const double started = ThreadSeconds();
        const double convertedBefore = convertSeconds_;
        if (!s.readEnded) {
            const int read = av_read_frame(s.input, s.packet);
            if (read < 0) {
                s.readEnded = true;
                // A read error also ends the reading, but the decoder is still drained, so the
                // pictures before the error come out and damaged() tells the difference from a
                // normal end.
                s.readFailed = read != AVERROR_EOF;
            } else {
                if (s.packet->stream_index == s.videoIndex && s.packet->size > 0) {
                    const bool key = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
                    if (s.observer)
                        s.observer({s.packet->data, static_cast<size_t>(s.packet->size)},
                                   s.packet->pts);
                    if (!s.keyframesOnly) {
                        // With a limit of 9000, a packet at 6000 is skippable and one at 9000 is
                        // not. Packets without a timestamp are never skippable.
                        const bool skip =
                            s.packet->pts != AV_NOPTS_VALUE && s.packet->pts < s.discardBefore;
                        if (skip != s.skipping) {
                            s.skipping = skip;
                            s.decoder.setSkipNonReference(skip);
                        }
                        s.decoder.decode(s.packet, keep);
                    } else if (key) {
                        // Alone: sent, drained, forgotten, so the next keyframe starts clean.
                        fromKeyframe = true;
                        s.decoder.decode(s.packet, keep);
                        s.decoder.decode(nullptr, keep);
                        s.decoder.flush();
                        fromKeyframe = false;
                    }
                }
                av_packet_unref(s.packet);
            }
        } else {
            // Drains what the decoder still holds (frame threads keep pictures back).
            s.decoder.decode(nullptr, keep);
            s.flushed = true;
        }
        // keep() runs inside this span and adds to convertSeconds_, so its share is taken out: a
        // pass of 10 ms with 3 ms of conversion adds 7 ms here.
        decodeSeconds_ += SecondsSince(started) - (convertSeconds_ - convertedBefore);
    }
    if (!s.pictureProblem.empty()) {
        error_ = s.pictureProblem;
        return -1;
    }
    if (s.ready.empty())
        return 0;
    State::Picture picture = std::move(s.ready.front());
    s.ready.pop_front();
    frame = std::move(picture.frame);
    pts = picture.pts == AV_NOPTS_VALUE ? 0 : picture.pts;
    keyframe = picture.keyframe;
    return 1;
}

int VideoFileSource::next(PanelCore& panel, int64_t& pts, double& seconds) {
    std::shared_ptr<PanelFrame> frame;
    bool keyframe = false;
    const int got = decode(frame, pts, keyframe);
    if (got <= 0)
        return got;
    const double started = ThreadSeconds();
    panel.frames().storeFrame(std::move(frame));
    // Storing the frame in the panel counts as conversion time, not decoding time.
    convertSeconds_ += SecondsSince(started);
    State& s = *state_;
    if (s.startPts == AV_NOPTS_VALUE)
        s.startPts = pts;
    // With a time base of 1/90000 and a first picture at 180000, a picture at 270000 is at 1.0
    // second.
    seconds = static_cast<double>(pts - s.startPts) * av_q2d(s.timeBase);
    return 1;
}

// Reaching the end of the file is not damage. A seek clears the read failure.
bool VideoFileSource::damaged() const {
    return state_->readFailed || state_->decoder.errors() > 0;
}

int64_t VideoFileSource::damagedPackets() const {
    return state_->decoder.errors();
}

}  // namespace halvue
