// halvue-cli export: writes a time range of one camera's archive, across its segments, either
// as the camera sent it (stream copy into any container ffmpeg writes) or dewarped through the
// dewarp-video path.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "archive_segments.h"
#include "cli_panel.h"
#include "dewarp_pipeline.h"
#include "halvue/app/view_mode.h"
#include "halvue/archive.h"
#include "halvue/platform/text.h"
#include "halvue/stream.h"

namespace halvue::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kCommand = "export";

// A failure of the job itself (as opposed to the command line): exit status 1.
int failJob(const std::string& message) {
    std::cerr << "halvue-cli: " << kCommand << ": " << message << "\n";
    return 1;
}

// "YYYY-MM-DD HH:MM:SS", local wall time, as milliseconds since 1970 UTC.
std::optional<int64_t> ParseLocalTime(const std::string& text) {
    if (text.size() != 19)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (!separator && (text[i] < '0' || text[i] > '9'))
            return std::nullopt;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                    &second, &tail) != 6)
        return std::nullopt;
    platform::SystemTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    if (year < 1970 || !platform::isValid(t))
        return std::nullopt;
    return platform::localToSeconds(t) * 1000;
}

platform::SystemTime LocalOf(int64_t ms) {
    return platform::localFromSeconds(ms / 1000, static_cast<uint16_t>(ms % 1000));
}

std::string FormatLocal(int64_t ms) {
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
    gmtime_r(&seconds, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// What the run did, for the JSON summary.
struct Outcome {
    int64_t frames = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    int segments = 0;
    bool audio = false;
    int width = 0;
    int height = 0;
    std::string codec;
};

// The camera's circle and lens as its first segment was recorded, else as configured.
struct LensSetup {
    int lens = 2;
    FittedCircle circle;
};

LensSetup LensOf(const RecordedSegment& first, const CameraChoice& camera) {
    LensSetup setup;
    const int generic = GenericLensNumber(camera.entry, camera.extra);
    setup.lens = generic >= 0 ? generic : camera.entry.lensNumber;
    setup.circle = camera.extra.circle;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, first.path.c_str(), nullptr, nullptr) < 0)
        return setup;
    auto tag = [&](const char* key) -> std::string {
        const AVDictionaryEntry* e = av_dict_get(input->metadata, key, nullptr, 0);
        return e != nullptr ? e->value : "";
    };
    if (auto lens = parseInteger(tag("HALVUE_LENS")); lens && *lens >= 0 && *lens <= 1000)
        setup.lens = static_cast<int>(*lens);
    float cx = 0, cy = 0, r = 0;
    int w = 0, h = 0;
    char tail = 0;
    const std::string circle = tag("HALVUE_CIRCLE");
    const std::string size = tag("HALVUE_CIRCLE_SIZE");
    if (std::sscanf(circle.c_str(), "%f,%f,%f%c", &cx, &cy, &r, &tail) == 3 &&
        std::sscanf(size.c_str(), "%dx%d%c", &w, &h, &tail) == 2) {
        const FittedCircle tagged{cx, cy, r, w, h};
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
    ~InputFile() {
        if (context != nullptr)
            avformat_close_input(&context);
    }
};

struct OutputFile {
    AVFormatContext* context = nullptr;
    bool headerWritten = false;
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
    av_strerror(code, text, sizeof text);
    return text;
}

// The streams of one segment that the output carries.
struct StreamMap {
    int video = -1;
    int audio = -1;
};

bool SameVideo(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height;
}

bool SameAudio(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

// A packet read and waiting for the start keyframe's group to be complete, with its wall time.
struct Held {
    PacketPtr packet;
    bool video = false;
    int64_t wallMs = 0;
};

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
    std::string run(const std::vector<RecordedSegment>& segments, const CameraChoice& camera,
                    Progress& progress, Outcome& outcome, bool& usage) {
        if (avformat_alloc_output_context2(&output_.context, nullptr, nullptr, out_.c_str()) < 0 ||
            output_.context == nullptr) {
            usage = true;
            return out_ + ": no container is known for this file name";
        }
        for (const RecordedSegment& segment : segments) {
            if (Interrupted())
                return "interrupted after " + std::to_string(outcome.frames) + " frames";
            std::string stop;
            const std::string error = copySegment(segment, camera, progress, outcome, stop);
            if (!error.empty())
                return error;
            ++outcome.segments;
            if (!stop.empty())
                return stop;
            if (videoDone_)
                break;
        }
        return {};
    }

    // Writes the trailer; the file then plays whatever ended the run.
    std::string finish() {
        if (!output_.headerWritten)
            return {};
        const int rc = av_write_trailer(output_.context);
        if (output_.context->pb != nullptr)
            avio_flush(output_.context->pb);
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
    std::string start(const AVFormatContext* in, StreamMap& map, const CameraChoice& camera,
                      int64_t baseMs, Outcome& outcome) {
        std::string error = tryStart(in, map, camera, baseMs);
        if (!error.empty() && map.audio >= 0) {
            // The container may have no place for the camera's sound: the pictures go alone.
            if (output_.context->pb != nullptr)
                avio_closep(&output_.context->pb);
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
                         const CameraChoice& camera, int64_t baseMs) {
        AVFormatContext* o = output_.context;
        const int order[2] = {map.video, map.audio};
        for (int index : order) {
            if (index < 0)
                continue;
            AVStream* stream = avformat_new_stream(o, nullptr);
            if (stream == nullptr)
                return "out of memory";
            if (avcodec_parameters_copy(stream->codecpar, in->streams[index]->codecpar) < 0)
                return "out of memory";
            stream->codecpar->codec_tag = 0;
            stream->time_base = {1, 1000};
        }
        outputVideo_ = 0;
        outputAudio_ = map.audio >= 0 ? 1 : -1;
        // The tags of the archive travel along, with the export's own first frame.
        const AVDictionaryEntry* tag = nullptr;
        while ((tag = av_dict_get(in->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            const std::string key = tag->key;
            if (key == "title" || key.rfind("HALVUE_", 0) == 0)
                av_dict_set(&o->metadata, key.c_str(), tag->value, 0);
        }
        if (av_dict_get(o->metadata, "title", nullptr, 0) == nullptr)
            av_dict_set(&o->metadata, "title", platform::FieldToUtf8(camera.entry.name).c_str(), 0);
        const std::string startTag = FormatUtcTag(baseMs);
        av_dict_set(&o->metadata, "HALVUE_START", startTag.c_str(), 0);
        av_dict_set(&o->metadata, "creation_time", startTag.c_str(), 0);
        if ((o->oformat->flags & AVFMT_NOFILE) == 0) {
            const int rc = avio_open(&o->pb, out_.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0)
                return out_ + ": cannot create it (" + AvError(rc) + ")";
            created_ = true;
        }
        const int rc = avformat_write_header(o, nullptr);
        if (rc < 0)
            return out_ + ": the container refuses the camera's stream (" + AvError(rc) + ")";
        output_.headerWritten = true;
        baseMs_ = baseMs;
        return {};
    }

    std::string write(Held& held, Outcome& outcome, Progress& progress) {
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
        if (last != AV_NOPTS_VALUE && p->dts <= last)
            p->dts = last + 1;
        if (p->pts < p->dts)
            p->pts = p->dts;
        last = p->dts;
        p->duration = av_rescale_q(p->duration, sourceTb_[held.video ? 0 : 1], tb);
        p->stream_index = target;
        p->pos = -1;
        const int rc = av_interleaved_write_frame(output_.context, p);
        if (rc < 0)
            return out_ + ": " + AvError(rc);
        if (held.video) {
            if (outcome.frames == 0)
                outcome.firstMs = held.wallMs;
            outcome.lastMs = std::max(outcome.lastMs, held.wallMs);
            ++outcome.frames;
            progress.update(outcome.frames);
        }
        return {};
    }

    std::string copySegment(const RecordedSegment& segment, const CameraChoice& camera,
                            Progress& progress, Outcome& outcome, std::string& stop) {
        InputFile in;
        if (avformat_open_input(&in.context, segment.path.c_str(), nullptr, nullptr) < 0) {
            in.context = nullptr;
            return segment.path.string() + ": cannot open it";
        }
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
                stop = "the camera's picture changes at " + FormatLocal(segment.startMs) + " (" +
                       avcodec_get_name(video->codec_id) + " " + std::to_string(video->width) +
                       "x" + std::to_string(video->height) + "); " + out_ + " ends there";
                return {};
            }
            if (map.audio >= 0 &&
                (outputAudio_ < 0 ||
                 !SameAudio(firstAudio_, in.context->streams[map.audio]->codecpar)))
                map.audio = -1;
        }
        sourceTb_[0] = in.context->streams[map.video]->time_base;
        if (map.audio >= 0)
            sourceTb_[1] = in.context->streams[map.audio]->time_base;
        const AVRational ms{1, 1000};
        if (!output_.headerWritten && fromMs_ > segment.startMs) {
            const int64_t target = av_rescale_q(fromMs_ - segment.startMs, ms, sourceTb_[0]);
            if (av_seek_frame(in.context, map.video, target, AVSEEK_FLAG_BACKWARD) < 0)
                av_seek_frame(in.context, map.video, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        }

        for (;;) {
            if (Interrupted())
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
                if (key && wall <= fromMs_) {
                    held_.clear();
                    held_.push_back(std::move(held));
                    continue;
                }
                if (wall < fromMs_) {
                    if (!held_.empty() && wall >= held_.front().wallMs)
                        held_.push_back(std::move(held));
                    continue;
                }
                if (held_.empty()) {
                    if (!key)
                        continue;  // nothing decodable before the next keyframe
                    held_.push_back(std::move(held));
                } else {
                    held_.push_back(std::move(held));
                }
                if (wall >= toMs_)
                    break;
                if (auto error = start(in.context, map, camera, held_.front().wallMs, outcome);
                    !error.empty())
                    return error;
                for (Held& h : held_) {
                    if (h.wallMs >= toMs_ || (!h.video && outputAudio_ < 0))
                        continue;
                    if (auto error = write(h, outcome, progress); !error.empty())
                        return error;
                }
                held_.clear();
                continue;
            }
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
    std::deque<Held> held_;
    AVCodecParameters* firstVideo_ = nullptr;
    AVCodecParameters* firstAudio_ = nullptr;
    AVRational sourceTb_[2] = {{1, 1000}, {1, 1000}};
    int outputVideo_ = 0;
    int outputAudio_ = -1;
    int64_t baseMs_ = 0;
    int64_t lastDts_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    bool videoDone_ = false;
    bool created_ = false;
};

// --- dewarped ------------------------------------------------------------------------------

std::string DewarpSegments(const std::vector<RecordedSegment>& segments, int64_t fromMs,
                           int64_t toMs, const std::string& out, const ViewChoice& view, int mirror,
                           const LensSetup& lens, Progress& progress, Outcome& outcome) {
    DewarpPipeline pipeline;
    if (!pipeline.create(view, lens.lens, 0))
        return "cannot create the renderer";
    if (mirror != 0) {
        auto locked = pipeline.panel().lockRenderer();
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
        if (done || Interrupted())
            break;
        VideoFileSource source;
        if (auto error = source.open(segment.path.string(), 0); !error.empty()) {
            failure = segment.path.string() + ": " + error;
            break;
        }
        const VideoFileInfo& info = source.info();
        if (!opened) {
            frameRate = info.frameRate;
            if (auto error = pipeline.open(out, info.width, info.height, frameRate, 0);
                !error.empty())
                return out + ": " + error;
            opened = true;
            outcome.codec = info.codec;
        }
        const double msPerTick = info.secondsPerTick * 1000.0;
        if (fromMs > segment.startMs && msPerTick > 0)
            source.seekBefore(
                static_cast<int64_t>(static_cast<double>(fromMs - segment.startMs) / msPerTick));
        ++outcome.segments;
        for (;;) {
            if (Interrupted()) {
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
            const int64_t wall =
                segment.startMs + static_cast<int64_t>(static_cast<double>(pts) * msPerTick + 0.5);
            if (wall < fromMs)
                continue;
            if (wall >= toMs) {
                done = true;
                break;
            }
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
    if (Interrupted())
        failure = "interrupted after " + std::to_string(pipeline.frames()) + " frames";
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

// --preset N: panel 1's entry of that preset gives the mode, mirror and view; --mode and --view
// given as well win.
std::string ApplyPreset(const Args& args, const CameraChoice& camera, ViewChoice& view,
                        int& mirror) {
    const auto text = args.value("--preset");
    if (!text)
        return {};
    const auto number = parseInteger(*text);
    if (!number || *number < 1 || *number > kPresetCount)
        return kCommand + ": --preset must be from 1 to " + std::to_string(kPresetCount);
    const PresetEntry& entry = camera.config.presets[static_cast<size_t>(*number - 1)][0];
    if (entry.set != 1)
        return kCommand + ": preset " + *text + " is not set in " + camera.file.string();
    if (!args.value("--mode")) {
        const RendererMode mode = RendererModeForCode(entry.modeCode, true);
        view.mode = mode.mode;
        mirror = mode.mirror;
    }
    if (!args.value("--view")) {
        dwrpViewRecord record;
        static_assert(sizeof record == sizeof entry.view);
        std::memcpy(&record, entry.view, sizeof record);
        view.view = record;
    }
    return {};
}

constexpr OptionInfo kOptions[] = {
    kConfigOption,
    kCameraOption,
    {"--from", "\"YYYY-MM-DD HH:MM:SS\"", "the start, local time"},
    {"--to", "\"YYYY-MM-DD HH:MM:SS\"", "the end, local time (frames before it are written)"},
    {"--copy", nullptr,
     "write the camera's stream unchanged, in the container OUT's name asks for, from the "
     "keyframe at or before --from"},
    kModeOption,
    kViewOption,
    {"--preset", "N", "the view of preset N (1 to 8) of the configuration's first panel"},
    kSizeOption,
};

int run(int argc, char** argv) {
    Args args(argc, argv, kOptions);
    if (!args.error().empty())
        return fail(kCommand + ": " + args.error());
    if (auto bad = args.unknownOptions(kOptions); !bad.empty())
        return fail(kCommand + ": unknown option " + bad.front());
    if (args.positional().size() != 1)
        return fail(kCommand + ": expected one OUT file");
    const std::string out = args.positional().front();
    const bool copy = args.has("--copy");
    if (copy) {
        for (const char* option : {"--mode", "--view", "--preset", "--size"}) {
            if (args.value(option))
                return fail(kCommand + ": --copy writes the stream unchanged; " + option +
                            " is for a dewarped export");
        }
    } else if (auto error = DewarpPipeline::checkOutputName(kCommand, out); !error.empty()) {
        return fail(error);
    }

    CameraChoice camera;
    if (auto error = LoadCamera(args, kCommand, camera); !error.empty())
        return fail(error);
    const int slot = static_cast<int>(*parseInteger(*args.value("--camera")));
    std::optional<int64_t> range[2];
    const char* names[2] = {"--from", "--to"};
    for (int i = 0; i < 2; ++i) {
        const auto text = args.value(names[i]);
        if (!text)
            return fail(kCommand + ": " + names[i] + " \"YYYY-MM-DD HH:MM:SS\" is required");
        range[i] = ParseLocalTime(*text);
        if (!range[i])
            return fail(kCommand + ": " + names[i] + " must be a local time as " +
                        "\"YYYY-MM-DD HH:MM:SS\", not '" + *text + "'");
    }
    const int64_t fromMs = *range[0];
    const int64_t toMs = *range[1];
    if (toMs <= fromMs)
        return fail(kCommand + ": --to must be later than --from");
    ViewChoice view;
    int mirror = 0;
    if (!copy) {
        if (auto error = ParseView(args, kCommand, view); !error.empty())
            return fail(error);
        if (auto error = ApplyPreset(args, camera, view, mirror); !error.empty())
            return fail(error);
    }

    av_log_set_level(AV_LOG_QUIET);
    const std::string who =
        "camera " + std::to_string(slot) + " (" + platform::FieldToUtf8(camera.entry.name) + ")";
    const fs::path folder =
        halvue::CameraFolder(platform::FieldToUtf8(camera.config.path.movieDirectory), slot);
    const std::vector<RecordedSegment> all = ListSegments(folder, slot);
    if (all.empty())
        return failJob(who + " has no recordings in " + folder.string());
    std::vector<RecordedSegment> chosen;
    for (const RecordedSegment& s : all) {
        if (s.startMs < toMs && s.endMs > fromMs)
            chosen.push_back(s);
    }
    if (chosen.empty()) {
        const int64_t lastEnd = all.back().endMs - 1;
        return failJob(who + " has no recordings from " + *args.value("--from") + " to " +
                       *args.value("--to") + " (its recordings run from " +
                       FormatLocal(all.front().startMs) + " to " + FormatLocal(lastEnd) + ")");
    }
    std::error_code ec;
    for (const RecordedSegment& s : chosen) {
        if (fs::equivalent(s.path, out, ec))
            return fail(kCommand + ": " + out + ": is one of the recordings to export");
    }

    InitStreamLibrary();
    const auto wallStart = Clock::now();
    // A rough count for the progress line: the frame rate of the first segment over the range.
    int64_t expected = 0;
    {
        VideoFileSource probe;
        if (probe.open(chosen.front().path.string(), 1).empty() && probe.info().frameRate > 0) {
            const int64_t lastMs = std::min(toMs, chosen.back().endMs);
            const int64_t firstMs = std::max(fromMs, chosen.front().startMs);
            expected = static_cast<int64_t>(static_cast<double>(lastMs - firstMs) / 1000.0 *
                                            probe.info().frameRate);
        }
    }
    Progress progress(isatty(STDERR_FILENO) != 0, expected);
    CatchInterrupt();
    Outcome outcome;
    std::string failure;
    const bool existed = fs::exists(fs::symlink_status(out, ec));
    if (copy) {
        CopyExport exporter(out, fromMs, toMs);
        bool usage = false;
        failure = exporter.run(chosen, camera, progress, outcome, usage);
        if (usage)
            return fail(kCommand + ": " + failure);
        const std::string finishError = exporter.finish();
        if (!finishError.empty())
            failure += (failure.empty() ? "" : "; ") + finishError;
        else if (!failure.empty() && outcome.frames > 0)
            failure +=
                "; " + out + " keeps the " + std::to_string(outcome.frames) + " frames written";
        if (outcome.frames == 0 && exporter.created() && !existed)
            fs::remove(out, ec);
    } else {
        failure = DewarpSegments(chosen, fromMs, toMs, out, view, mirror,
                                 LensOf(chosen.front(), camera), progress, outcome);
    }
    progress.update(outcome.frames, true);
    if (failure.empty() && outcome.frames == 0)
        failure = who + ": no picture could be read between " + *args.value("--from") + " and " +
                  *args.value("--to");
    if (!failure.empty())
        return failJob(failure);

    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    Json j;
    j.beginObject();
    j.key("camera").value(slot);
    j.key("name").value(platform::FieldToUtf8(camera.entry.name));
    j.key("output").value(out);
    j.key("kind").value(copy ? "copy" : "dewarped");
    j.key("from").value(*args.value("--from"));
    j.key("to").value(*args.value("--to"));
    j.key("firstFrameTime").value(FormatLocal(outcome.firstMs));
    j.key("lastFrameTime").value(FormatLocal(outcome.lastMs));
    j.key("frames").value(static_cast<long long>(outcome.frames));
    j.key("segments").value(outcome.segments);
    j.key("codec").value(outcome.codec);
    j.key("width").value(outcome.width);
    j.key("height").value(outcome.height);
    if (copy)
        j.key("audio").value(outcome.audio);
    else
        j.key("mode").value(view.mode);
    j.key("seconds").value(wall);
    j.endObject();
    std::cout << j.str() << "\n";
    return 0;
}

const CommandRegistrar registrar(
    {
        "export",
        "export --camera N --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\" "
        "[--config FILE] [--copy | --mode 0..11 --view p,t,z,r,rx,ry,s,x,y,rad --preset N "
        "--size WxH] OUT",
        run,
    },
    {"write a time range of a camera's archive, as recorded (--copy) or dewarped (.avi, .mp4, "
     ".mkv)",
     kOptions});

}  // namespace
}  // namespace halvue::cli
