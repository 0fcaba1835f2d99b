/*
 * Cuts a span of wall time out of a camera's segments and writes it as one file. ExportArchive
 * checks the request, picks the overlapping segments and takes one of two routes: CopyExport moves
 * the compressed packets into a new container, DewarpSegments decodes, renders and encodes each
 * picture. Both place a frame at its segment's startMs plus its timestamp, which joins the
 * segments into one timeline. Both fill the caller's ExportResult and report through one Ticker.
 * Errors travel as text, empty meaning success, and a run that stops part way still closes its
 * file properly.
 */
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "halvue/archive.h"
#include "halvue/export.h"
#include "halvue/stream.h"

namespace halvue {
namespace {

namespace fs = std::filesystem;

// The caller's progress callback, at most ten times a second, and its cancel test.
class Ticker {
public:
    // Keeps a reference to the control, so the control must outlive the ticker.
    Ticker(const ExportControl& control, int64_t expected)
        : control_(control), expected_(expected) {}
    void update(int64_t frames, bool last = false) {
        if (!control_.progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first call gets through whatever the time, and so does one marked `last`; otherwise
        // a count that arrives within 100 ms of the last one shown is dropped. The steady clock
        // keeps this working when the system time is changed.
        if (!last && shown_ && now - shownAt_ < std::chrono::milliseconds(100))
            return;
        shown_ = true;
        shownAt_ = now;
        control_.progress(frames, expected_);
    }
    // Asks the callback afresh on each call and remembers nothing. The export tests this at
    // several levels, so a callback that has said true should go on saying it.
    bool cancelled() const { return control_.cancelled && control_.cancelled(); }

private:
    const ExportControl& control_;
    int64_t expected_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point shownAt_{};
};

// A lens number from a tag, 0..1000.
std::optional<int> ParseLens(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: from_chars stops at the first character it can't use, so
    // "12" passes while "12mm", " 12" and an empty tag fail.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 1000)
        return std::nullopt;
    return value;
}

platform::SystemTime LocalOf(int64_t ms) {
    // Splits 1234 ms into 1 s and 234 ms. Expects a time not before 1970, since a negative
    // remainder would wrap in the unsigned milliseconds.
    return platform::localFromSeconds(ms / 1000, static_cast<uint16_t>(ms % 1000));
}

std::string FormatLocalText(int64_t ms) {
    const platform::SystemTime t = LocalOf(ms);
    char text[96];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second}, unsigned{t.milliseconds});
    return text;
}

std::string FormatUtcTag(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm t{};
    // gmtime_r fills the local struct, where gmtime would share one static buffer between threads.
    // A time of 0 gives "1970-01-01T00:00:00.000Z".
    gmtime_r(&seconds, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// The camera's circle and lens as its first segment was recorded, else as configured.
struct LensSetup {
    int lens = 2;
    FittedCircle circle;
};

// Works from the weakest source to the strongest: the configured lens number, then a generic lens
// if there is one, then the segment's tags. Lens and circle are replaced separately, so a file
// with just one usable tag still contributes it.
LensSetup LensOf(const RecordedSegment& first, const ExportRequest& camera) {
    LensSetup setup;
    const int generic = GenericLensNumber(camera.entry, camera.extra);
    setup.lens = generic >= 0 ? generic : camera.entry.lensNumber;
    setup.circle = camera.extra.circle;
    AVFormatContext* input = nullptr;
    // A failed open has already freed the context, so there is nothing to close. The configured
    // values then stand.
    if (avformat_open_input(&input, first.path.c_str(), nullptr, nullptr) < 0)
        return setup;
    auto tag = [&](const char* key) -> std::string {
        const AVDictionaryEntry* e = av_dict_get(input->metadata, key, nullptr, 0);
        return e != nullptr ? e->value : "";
    };
    if (const auto lens = ParseLens(tag("HALVUE_LENS")))
        setup.lens = *lens;
    // The trailing %c detects leftovers: "1,2,3" gives a count of 3, but "1,2,3x" gives 4 and is
    // refused. Both tags must parse, because a circle means nothing without the picture size it
    // was measured in.
    float cx = 0, cy = 0, r = 0;
    int w = 0, h = 0;
    char tail = 0;
    const std::string circle = tag("HALVUE_CIRCLE");
    const std::string size = tag("HALVUE_CIRCLE_SIZE");
    if (std::sscanf(circle.c_str(), "%f,%f,%f%c", &cx, &cy, &r, &tail) == 3 &&
        std::sscanf(size.c_str(), "%dx%d%c", &w, &h, &tail) == 2) {
        const FittedCircle tagged{cx, cy, r, w, h};
        // Borrows the configuration's own check by placing the tagged circle in an otherwise
        // default record. If it doesn't come out valid, the configured circle stays.
        CameraExtra check;
        check.circle = tagged;
        if (SanitizedCameraExtra(check).circle.valid())
            setup.circle = tagged;
    }
    avformat_close_input(&input);
    return setup;
}

// --- stream copy ---------------------------------------------------------------------------

struct InputFile {
    AVFormatContext* context = nullptr;
    // Closes the input on every way out of copySegment, including its early error returns.
    ~InputFile() {
        if (context != nullptr)
            avformat_close_input(&context);
    }
};

struct OutputFile {
    AVFormatContext* context = nullptr;
    bool headerWritten = false;
    // Freeing the context doesn't close the file behind it, so pb is closed first, except for
    // formats that do their own I/O. No trailer is written here; that is the work of
    // CopyExport::finish.
    ~OutputFile() {
        if (context == nullptr)
            return;
        if (context->pb != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // The return value can be ignored: av_strerror writes a generic text for a code it doesn't
    // know.
    av_strerror(code, text, sizeof text);
    return text;
}

// The streams of one segment that the output carries.
struct StreamMap {
    int video = -1;
    int audio = -1;
};

// The output has one video stream whose parameters are fixed by its header, so a later segment has
// to match the first in codec and size to be appended.
bool SameVideo(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height;
}

bool SameAudio(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

// A packet read and waiting for the start keyframe's group to be complete, with its wall time.
struct Held {
    // Owns the packet. Its timestamps are still in the segment's time base until write() converts
    // them.
    PacketPtr packet;
    bool video = false;
    int64_t wallMs = 0;
};

// Call run() once, then finish(). The work has two phases, told apart by output_.headerWritten:
// before it, packets are gathered in held_ until the range is reached; after it, they are written
// as they are read. The phase, the last decode times and the first segment's parameters carry over
// from segment to segment.
class CopyExport {
public:
    CopyExport(const std::string& out, int64_t fromMs, int64_t toMs)
        : out_(out), fromMs_(fromMs), toMs_(toMs) {}
    ~CopyExport() {
        avcodec_parameters_free(&firstVideo_);
        avcodec_parameters_free(&firstAudio_);
    }
    CopyExport(const CopyExport&) = delete;
    CopyExport& operator=(const CopyExport&) = delete;

    // Empty, or the failure; `usage` is set when it is the command line's fault.
    std::string run(const std::vector<RecordedSegment>& segments, const ExportRequest& camera,
                    Ticker& progress, ExportResult& outcome, bool& usage) {
        // With no format given, libavformat picks the container from the name's extension. Nothing
        // is created on disk yet, which is why the caller can return at once on a usage error.
        if (avformat_alloc_output_context2(&output_.context, nullptr, nullptr, out_.c_str()) < 0 ||
            output_.context == nullptr) {
            usage = true;
            return out_ + ": no container is known for this file name";
        }
        for (const RecordedSegment& segment : segments) {
            if (progress.cancelled())
                return "interrupted after " + std::to_string(outcome.frames) + " frames";
            std::string stop;
            // Two texts come back: `error` for a failure, `stop` when the picture's format
            // changes. Both end the run, and ExportArchive adds how many frames the file keeps.
            const std::string error = copySegment(segment, camera, progress, outcome, stop);
            if (!error.empty())
                return error;
            ++outcome.segments;
            if (!stop.empty())
                return stop;
            // Segments are ordered by time, so once a picture at or past the end has been seen,
            // the later ones have nothing to add.
            if (videoDone_)
                break;
        }
        return {};
    }

    // Writes the trailer; the file then plays whatever ended the run.
    std::string finish() {
        // Without a header there is no file structure to complete, and av_write_trailer must not
        // be called.
        if (!output_.headerWritten)
            return {};
        const int rc = av_write_trailer(output_.context);
        if (output_.context->pb != nullptr)
            avio_flush(output_.context->pb);
        // Also clears pb, so the destructor doesn't close it a second time. The result matters
        // because the last buffered bytes may fail to reach the disk only here; a trailer error is
        // reported ahead of it.
        const int closed = avio_closep(&output_.context->pb);
        if (rc < 0)
            return out_ + ": " + AvError(rc);
        if (closed < 0)
            return out_ + ": " + AvError(closed);
        return {};
    }

    // OUT was opened by this run.
    bool created() const { return created_; }

private:
    // The output's streams from the first segment's, the tags, and the header.
    // The header with the picture and, where the container takes it, the sound.
    std::string start(const AVFormatContext* in, StreamMap& map, const ExportRequest& camera,
                      int64_t baseMs, ExportResult& outcome) {
        // `map` is changed on the retry: dropping the sound there makes copySegment skip the rest
        // of this segment's audio packets too.
        std::string error = tryStart(in, map, camera, baseMs);
        if (!error.empty() && map.audio >= 0) {
            // The container may have no place for the camera's sound: the pictures go alone.
            if (output_.context->pb != nullptr)
                avio_closep(&output_.context->pb);
            // A stream can't be taken out of a context once added, so the second try starts from a
            // new one. The pointer is cleared so that a failed allocation leaves the destructor
            // nothing to free twice.
            avformat_free_context(output_.context);
            output_.context = nullptr;
            if (avformat_alloc_output_context2(&output_.context, nullptr, nullptr, out_.c_str()) <
                0)
                return error;
            map.audio = -1;
            error = tryStart(in, map, camera, baseMs);
        }
        outcome.audio = map.audio >= 0;
        return error;
    }

    std::string tryStart(const AVFormatContext* in, const StreamMap& map,
                         const ExportRequest& camera, int64_t baseMs) {
        AVFormatContext* o = output_.context;
        // This order fixes the output's indices: the picture is stream 0 and the sound, if
        // carried, stream 1.
        const int order[2] = {map.video, map.audio};
        for (int index : order) {
            if (index < 0)
                continue;
            AVStream* stream = avformat_new_stream(o, nullptr);
            if (stream == nullptr)
                return "out of memory";
            if (avcodec_parameters_copy(stream->codecpar, in->streams[index]->codecpar) < 0)
                return "out of memory";
            // The tag belongs to the source container and may be invalid in this one; zero lets
            // the muxer choose its own.
            stream->codecpar->codec_tag = 0;
            // This is a request that avformat_write_header may change, so write() reads the time
            // base back from the stream.
            stream->time_base = {1, 1000};
        }
        outputVideo_ = 0;
        outputAudio_ = map.audio >= 0 ? 1 : -1;
        // The tags of the archive travel along, with the export's own first frame.
        const AVDictionaryEntry* tag = nullptr;
        // An empty key with the ignore-suffix flag matches every entry, which makes this a walk
        // through the whole dictionary.
        while ((tag = av_dict_get(in->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            const std::string key = tag->key;
            if (key == "title" || key.rfind("HALVUE_", 0) == 0)
                av_dict_set(&o->metadata, key.c_str(), tag->value, 0);
        }
        if (av_dict_get(o->metadata, "title", nullptr, 0) == nullptr)
            av_dict_set(&o->metadata, "title", camera.entry.name.c_str(), 0);
        const std::string startTag = FormatUtcTag(baseMs);
        // Replaces the segment's own HALVUE_START copied above, so this must come after the loop.
        // The time is that of the first packet held, a keyframe that may lie before fromMs.
        av_dict_set(&o->metadata, "HALVUE_START", startTag.c_str(), 0);
        av_dict_set(&o->metadata, "creation_time", startTag.c_str(), 0);
        if ((o->oformat->flags & AVFMT_NOFILE) == 0) {
            const int rc = avio_open(&o->pb, out_.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0)
                return out_ + ": cannot create it (" + AvError(rc) + ")";
            // Set before the header is tried, so that a file left empty by a refused header can
            // still be recognised and removed.
            created_ = true;
        }
        const int rc = avformat_write_header(o, nullptr);
        if (rc < 0)
            return out_ + ": the container refuses the camera's stream (" + AvError(rc) + ")";
        output_.headerWritten = true;
        baseMs_ = baseMs;
        return {};
    }

    // Moves a packet from its segment's clock to the output's. With baseMs_ as zero, a picture 40
    // ms later gets 40 in a 1/1000 time base and 3600 in 1/90000. Decode times keep their source
    // distance from the presentation time, then are pushed up where needed so that they rise
    // across segment joins.
    std::string write(Held& held, ExportResult& outcome, Ticker& progress) {
        AVPacket* p = held.packet.get();
        const int target = held.video ? outputVideo_ : outputAudio_;
        const AVRational ms{1, 1000};
        const AVRational tb = output_.context->streams[target]->time_base;
        const int64_t offset = av_rescale_q(held.wallMs - baseMs_, ms, tb);
        const int64_t pts = p->pts;
        p->pts = av_rescale_q(held.wallMs - baseMs_, ms, tb);
        if (p->dts != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE)
            p->dts = offset + av_rescale_q(p->dts - pts, sourceTb_[held.video ? 0 : 1], tb);
        else
            p->dts = AV_NOPTS_VALUE;
        // A segment of a stream with B-frames begins decoding before its first picture, which
        // may be before the last decode time of the previous segment: decode times must rise.
        // The demuxer gives no decode time for a segment's first picture there.
        int64_t& last = lastDts_[held.video ? 0 : 1];
        if (p->dts == AV_NOPTS_VALUE)
            p->dts = last == AV_NOPTS_VALUE ? p->pts : last + 1;
        // If the last decode time was 100 and this one comes out as 90, it becomes 101.
        if (last != AV_NOPTS_VALUE && p->dts <= last)
            p->dts = last + 1;
        // A picture can't be shown before it is decoded, so raising the decode time may have to
        // raise the presentation time with it.
        if (p->pts < p->dts)
            p->pts = p->dts;
        last = p->dts;
        p->duration = av_rescale_q(p->duration, sourceTb_[held.video ? 0 : 1], tb);
        p->stream_index = target;
        // The byte position referred to the source file and means nothing in the output.
        p->pos = -1;
        // Takes over the packet's data and leaves the packet blank, even on failure, so what
        // follows reads only `held`. The muxer may keep packets back to interleave picture and
        // sound by decode time.
        const int rc = av_interleaved_write_frame(output_.context, p);
        if (rc < 0)
            return out_ + ": " + AvError(rc);
        if (held.video) {
            if (outcome.frames == 0)
                outcome.firstMs = held.wallMs;
            // Packets come in decode order, so with B-frames the newest one isn't necessarily the
            // latest shown; hence the maximum.
            outcome.lastMs = std::max(outcome.lastMs, held.wallMs);
            ++outcome.frames;
            progress.update(outcome.frames);
        }
        return {};
    }

    std::string copySegment(const RecordedSegment& segment, const ExportRequest& camera,
                            Ticker& progress, ExportResult& outcome, std::string& stop) {
        // Copies one segment's share of the range. While no header exists it looks for the
        // starting group; afterwards it appends. Reaching the segment's end without a start is no
        // error: the search goes on in the next segment.
        InputFile in;
        if (avformat_open_input(&in.context, segment.path.c_str(), nullptr, nullptr) < 0) {
            in.context = nullptr;
            return segment.path.string() + ": cannot open it";
        }
        // Reads ahead to fill in codec parameters the file header lacks. The packets read for this
        // are still delivered by av_read_frame.
        if (avformat_find_stream_info(in.context, nullptr) < 0)
            return segment.path.string() + ": cannot read its streams";
        StreamMap map;
        map.video = av_find_best_stream(in.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (map.video < 0)
            return segment.path.string() + ": it holds no video";
        map.audio = av_find_best_stream(in.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodecParameters* video = in.context->streams[map.video]->codecpar;
        // The group that shows --from lies in one segment; a gap before it starts afresh.
        held_.clear();
        if (!output_.headerWritten) {
            firstVideo_ = avcodec_parameters_alloc();
            avcodec_parameters_copy(firstVideo_, video);
            if (map.audio >= 0) {
                firstAudio_ = avcodec_parameters_alloc();
                avcodec_parameters_copy(firstAudio_, in.context->streams[map.audio]->codecpar);
            }
            outcome.width = video->width;
            outcome.height = video->height;
            outcome.codec = avcodec_get_name(video->codec_id);
        } else {
            if (!SameVideo(firstVideo_, video)) {
                stop = "the camera's picture changes at " + FormatLocalText(segment.startMs) +
                       " (" + avcodec_get_name(video->codec_id) + " " +
                       std::to_string(video->width) + "x" + std::to_string(video->height) + "); " +
                       out_ + " ends there";
                return {};
            }
            // Sound that is missing from the output or differs from the first segment's is left
            // out for this segment, while the picture goes on. outputAudio_ is tested first
            // because firstAudio_ is null when the output began without sound.
            if (map.audio >= 0 &&
                (outputAudio_ < 0 ||
                 !SameAudio(firstAudio_, in.context->streams[map.audio]->codecpar)))
                map.audio = -1;
        }
        // Read anew for each segment, as each file may count in its own time base.
        sourceTb_[0] = in.context->streams[map.video]->time_base;
        if (map.audio >= 0)
            sourceTb_[1] = in.context->streams[map.audio]->time_base;
        const AVRational ms{1, 1000};
        if (!output_.headerWritten && fromMs_ > segment.startMs) {
            // Timestamps count from the segment's start: a range beginning 10 s into it gives
            // 10000 in a 1/1000 time base. The backward flag lands on the keyframe at or before
            // that, without which the first pictures couldn't be decoded.
            const int64_t target = av_rescale_q(fromMs_ - segment.startMs, ms, sourceTb_[0]);
            // Falls back to the beginning of the file; the loop then finds the right keyframe by
            // reading through to it.
            if (av_seek_frame(in.context, map.video, target, AVSEEK_FLAG_BACKWARD) < 0)
                av_seek_frame(in.context, map.video, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        }

        for (;;) {
            if (progress.cancelled())
                return {};
            PacketPtr packet(av_packet_alloc());
            if (!packet)
                return "out of memory";
            const int read = av_read_frame(in.context, packet.get());
            if (read == AVERROR_EOF)
                break;
            if (read < 0) {
                // A segment cut by a crash ends early; the next one carries on.
                break;
            }
            const bool isVideo = packet->stream_index == map.video;
            if (!isVideo && packet->stream_index != map.audio)
                continue;
            const int64_t ticks = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ticks == AV_NOPTS_VALUE)
                continue;
            const int64_t wall =
                segment.startMs + av_rescale_q(ticks, sourceTb_[isVideo ? 0 : 1], ms);
            Held held{std::move(packet), isVideo, wall};
            if (!output_.headerWritten) {
                // Gathers the group of pictures that shows --from, from its keyframe.
                const bool key = isVideo && (held.packet->flags & AV_PKT_FLAG_KEY) != 0;
                // A later keyframe still at or before the start replaces the group so far. With
                // keyframes at 0, 2000 and 4000 ms and fromMs at 5000, the group that remains
                // begins at 4000, and held_ never grows beyond about one group.
                if (key && wall <= fromMs_) {
                    held_.clear();
                    held_.push_back(std::move(held));
                    continue;
                }
                // Lead-in between the keyframe and fromMs is kept, since the first wanted picture
                // is decoded from it. Packets timed before the keyframe are dropped.
                if (wall < fromMs_) {
                    if (!held_.empty() && wall >= held_.front().wallMs)
                        held_.push_back(std::move(held));
                    continue;
                }
                // No group is held when the range begins in a gap or before this segment. The
                // output then starts at the first keyframe found, later than fromMs.
                if (held_.empty()) {
                    if (!key)
                        continue;  // nothing decodable before the next keyframe
                    held_.push_back(std::move(held));
                } else {
                    held_.push_back(std::move(held));
                }
                // The first packet past the start is already past the end, so this segment has
                // nothing to show in the range and no file is created for it.
                if (wall >= toMs_)
                    break;
                // The keyframe's time becomes the zero of the output, so the copy may start
                // somewhat before fromMs.
                if (auto error = start(in.context, map, camera, held_.front().wallMs, outcome);
                    !error.empty())
                    return error;
                for (Held& h : held_) {
                    // Sound gathered earlier is skipped here if start() had to give up the audio
                    // stream.
                    if (h.wallMs >= toMs_ || (!h.video && outputAudio_ < 0))
                        continue;
                    if (auto error = write(h, outcome, progress); !error.empty())
                        return error;
                }
                held_.clear();
                continue;
            }
            // With toMs at 10000, a picture at 10000 sets videoDone_ but reading goes on, so sound
            // at 9980 that follows it is still written. Sound at 10010 then ends the loop, as does
            // a packet at 11000 or later. Without sound, the first picture past the end is enough.
            if (held.wallMs >= toMs_) {
                if (isVideo)
                    videoDone_ = true;
                // Audio lags the picture a little in the file; a second past the end is enough.
                if (held.wallMs >= toMs_ + 1000 || map.audio < 0 || (videoDone_ && !isVideo))
                    break;
                continue;
            }
            if (isVideo && videoDone_)
                continue;
            if (!isVideo && (map.audio < 0 || outputAudio_ < 0))
                continue;
            if (auto error = write(held, outcome, progress); !error.empty())
                return error;
        }
        return {};
    }

    std::string out_;
    int64_t fromMs_;
    int64_t toMs_;
    OutputFile output_;
    // Empty again once the header is written; from then on packets pass straight through.
    std::deque<Held> held_;
    AVCodecParameters* firstVideo_ = nullptr;
    AVCodecParameters* firstAudio_ = nullptr;
    // Time bases of the segment being read: index 0 for the picture, 1 for the sound.
    AVRational sourceTb_[2] = {{1, 1000}, {1, 1000}};
    int outputVideo_ = 0;
    int outputAudio_ = -1;
    int64_t baseMs_ = 0;
    // Last decode time written per stream, indexed as sourceTb_ but in the output's time base. It
    // is kept across segments so that the times go on rising.
    int64_t lastDts_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    bool videoDone_ = false;
    bool created_ = false;
};

// --- dewarped ------------------------------------------------------------------------------

std::string DewarpSegments(const std::vector<RecordedSegment>& segments, int64_t fromMs,
                           int64_t toMs, const std::string& out, const ViewChoice& view, int mirror,
                           const LensSetup& lens, Ticker& progress, ExportResult& outcome) {
    // Runs each segment through decode, render and encode: source.next() stores a picture in the
    // pipeline's panel, and writeFrame() renders and appends that same picture. One pipeline
    // serves the whole range, so lens, view and output size stay the same across segments.
    DewarpPipeline pipeline;
    if (!pipeline.create(view, lens.lens, 0))
        return "cannot create the renderer";
    if (mirror != 0) {
        // The flip is set both in the renderer and in the state kept beside it, under one lock, so
        // that the two agree.
        auto locked = pipeline.panel().frames().lockRenderer();
        dwrpSetFlip(locked.context(), mirror);
        locked.state().flipBits = mirror;
    }
    pipeline.panel().setFittedCircle(lens.circle);
    std::string failure;
    std::string writeError;
    double frameRate = 0;
    bool opened = false;
    bool done = false;
    for (const RecordedSegment& segment : segments) {
        if (done || progress.cancelled())
            break;
        VideoFileSource source;
        if (auto error = source.open(segment.path.string(), 0); !error.empty()) {
            failure = segment.path.string() + ": " + error;
            break;
        }
        const VideoFileInfo& info = source.info();
        if (!opened) {
            // The first segment's rate is used for the whole output, both here and when the file
            // is finished.
            frameRate = info.frameRate;
            // Can return directly: a failed open() removes the file it made, so there is nothing
            // to finish.
            if (auto error = pipeline.open(out, info.width, info.height, frameRate, 0);
                !error.empty())
                return out + ": " + error;
            opened = true;
            outcome.codec = info.codec;
        }
        const double msPerTick = info.secondsPerTick * 1000.0;
        // A start 10 s into the segment at 1 ms per tick seeks to tick 10000. Decoding has to
        // begin earlier than the range, and the loop below drops those extra pictures. The test on
        // msPerTick avoids a division by zero.
        if (fromMs > segment.startMs && msPerTick > 0)
            source.seekBefore(
                static_cast<int64_t>(static_cast<double>(fromMs - segment.startMs) / msPerTick));
        ++outcome.segments;
        for (;;) {
            if (progress.cancelled()) {
                done = true;
                break;
            }
            int64_t pts = 0;
            double seconds = 0;
            const int got = source.next(pipeline.panel(), pts, seconds);
            if (got < 0) {
                failure = segment.path.string() + ": " + source.error();
                done = true;
                break;
            }
            if (got == 0)
                break;  // a segment cut by a crash ends early; the next one carries on
            // Adding 0.5 rounds to the nearest millisecond: tick 2 at 1/30 s is 66.67 ms and
            // becomes 67.
            const int64_t wall =
                segment.startMs + static_cast<int64_t>(static_cast<double>(pts) * msPerTick + 0.5);
            if (wall < fromMs)
                continue;
            // The end is exclusive. `done` also keeps the outer loop from opening the next
            // segment.
            if (wall >= toMs) {
                done = true;
                break;
            }
            // A renderer failure arrives in `failure`, a file failure in `writeError`, which gets
            // the output's name put in front after the loop.
            if (!pipeline.writeFrame(LocalOf(wall), failure, writeError)) {
                done = true;
                break;
            }
            if (outcome.frames == 0)
                outcome.firstMs = wall;
            outcome.lastMs = wall;
            outcome.frames = pipeline.frames();
            progress.update(outcome.frames);
        }
    }
    outcome.width = pipeline.width();
    outcome.height = pipeline.height();
    if (!writeError.empty())
        failure = out + ": " + writeError;
    // Being cancelled takes the place of an earlier message.
    if (progress.cancelled())
        failure = "interrupted after " + std::to_string(pipeline.frames()) + " frames";
    // Finishing also follows a failure or a cancel, since the index or trailer is what makes the
    // frames written so far playable. Its own error is appended so that the first cause stays in
    // front.
    if (opened) {
        const std::string finishError = pipeline.finish(frameRate);
        if (!finishError.empty())
            failure += (failure.empty() ? "" : "; ") + out + ": " + finishError;
        else if (!failure.empty() && pipeline.frames() > 0)
            failure +=
                "; " + out + " keeps the " + std::to_string(pipeline.frames()) + " frames written";
    }
    return failure;
}

}  // namespace

std::string FormatLocalMs(int64_t ms) {
    return FormatLocalText(ms);
}

// Checks that need no disk come first, and no output is opened until the request, the segments and
// the name have passed. `usage` marks the errors the caller can cure by changing the request.
ExportResult ExportArchive(const ExportRequest& request, const ExportControl& control) {
    ExportResult result;
    const bool copy = request.copy;
    const std::string& out = request.out;
    if (!copy) {
        if (auto error = DewarpPipeline::checkOutputName("export", out); !error.empty()) {
            // Relies on checkOutputName starting its message with the command name, a colon and a
            // space; substr would throw on a text shorter than that.
            result.error = error.substr(std::strlen("export: "));
            result.usage = true;
            return result;
        }
    }
    const int64_t fromMs = request.fromMs;
    const int64_t toMs = request.toMs;
    if (toMs <= fromMs) {
        result.error = "the end must be later than the start";
        result.usage = true;
        return result;
    }
    // This level applies to the whole process, not just to this export.
    av_log_set_level(AV_LOG_QUIET);
    const int slot = request.camera;
    const std::string who = "camera " + std::to_string(slot) + " (" + request.entry.name + ")";
    const fs::path folder = CameraFolder(request.movieDirectory, slot);
    const std::vector<RecordedSegment> all = ListSegments(folder, slot);
    if (all.empty()) {
        result.error = who + " has no recordings in " + folder.string();
        return result;
    }
    std::vector<RecordedSegment> chosen;
    for (const RecordedSegment& s : all) {
        // Both spans exclude their end, so a segment from 1000 to 2000 isn't chosen for a range
        // that starts at 2000.
        if (s.startMs < toMs && s.endMs > fromMs)
            chosen.push_back(s);
    }
    // The first 19 characters are the date and time without the milliseconds.
    const auto whole = [](int64_t ms) { return FormatLocalText(ms).substr(0, 19); };
    if (chosen.empty()) {
        // endMs lies just past the last frame, so one less is still inside the recording.
        const int64_t lastEnd = all.back().endMs - 1;
        result.error = who + " has no recordings from " + whole(fromMs) + " to " + whole(toMs) +
                       " (its recordings run from " + FormatLocalText(all.front().startMs) +
                       " to " + FormatLocalText(lastEnd) + ")";
        return result;
    }
    std::error_code ec;
    for (const RecordedSegment& s : chosen) {
        // Compares the files themselves, so another spelling or a link to the same segment is
        // caught before opening the output would overwrite it. An output that doesn't exist yet
        // just sets `ec` and compares as false.
        if (fs::equivalent(s.path, out, ec)) {
            result.error = out + ": is one of the recordings to export";
            result.usage = true;
            return result;
        }
    }

    InitStreamLibrary();
    // A rough count for the progress: the frame rate of the first segment over the range.
    int64_t expected = 0;
    {
        VideoFileSource probe;
        if (probe.open(chosen.front().path.string(), 1).empty() && probe.info().frameRate > 0) {
            const int64_t lastMs = std::min(toMs, chosen.back().endMs);
            const int64_t firstMs = std::max(fromMs, chosen.front().startMs);
            // Ten seconds at 25 frames a second give 250. Gaps between segments are counted as if
            // filled, so the number is only rough; if the probe fails it stays 0, meaning unknown.
            expected = static_cast<int64_t>(static_cast<double>(lastMs - firstMs) / 1000.0 *
                                            probe.info().frameRate);
        }
    }
    Ticker progress(control, expected);
    std::string failure;
    // Must be asked before either route creates the file, because it decides whether the output
    // may be removed later. The link itself is examined, so a link to nowhere counts as existing
    // and is left in place.
    const bool existed = fs::exists(fs::symlink_status(out, ec));
    if (copy) {
        CopyExport exporter(out, fromMs, toMs);
        bool usage = false;
        failure = exporter.run(chosen, request, progress, result, usage);
        if (usage) {
            result.error = failure;
            result.usage = true;
            return result;
        }
        const std::string finishError = exporter.finish();
        if (!finishError.empty())
            failure += (failure.empty() ? "" : "; ") + finishError;
        else if (!failure.empty() && result.frames > 0)
            failure +=
                "; " + out + " keeps the " + std::to_string(result.frames) + " frames written";
        // An output without a picture is taken away, but only if this run created it and nothing
        // was there before.
        if (result.frames == 0 && exporter.created() && !existed)
            result.removed = fs::remove(out, ec);
    } else {
        ViewChoice view = request.view;
        // The first chosen segment's lens and circle apply to the whole range.
        failure = DewarpSegments(chosen, fromMs, toMs, out, view, request.mirror,
                                 LensOf(chosen.front(), request), progress, result);
    }
    // Marked as last so that the rate limit can't swallow the final count.
    progress.update(result.frames, true);
    result.cancelled = progress.cancelled();
    // A file that was there before is never deleted on cancel, even though its contents have been
    // replaced.
    if (result.cancelled && control.removeWhenCancelled && !existed && !result.removed) {
        result.removed = fs::remove(out, ec);
        failure = "cancelled";
    }
    // Reached when segments overlap the range but none gave a picture, for example when no
    // keyframe was found; an earlier, more exact message is kept.
    if (failure.empty() && result.frames == 0)
        failure =
            who + ": no picture could be read between " + whole(fromMs) + " and " + whole(toMs);
    result.error = failure;
    return result;
}

}  // namespace halvue
