// Camera-stream segments as the recorded-file list sees them: their facts read through
// libavformat (tags and header only, nothing decoded), and the finishing of a segment whose
// recorder died before writing its trailer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <string>
#include <system_error>

#include "halvue/recording/recorded_file_list.h"
#include "segment_element.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace halvue {
namespace {

namespace fs = std::filesystem;

// A file a recorder may still be writing is touched at least once a cluster (a second); one
// unchanged this long is no longer written by anyone.
constexpr std::int64_t kQuietSeconds = 60;

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb != nullptr)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Opens a Matroska file without probing other formats. Null when it does not open.
Input OpenMatroska(const fs::path& path) {
    static const AVInputFormat* const matroska = av_find_input_format("matroska");
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), matroska, nullptr) < 0)
        return nullptr;
    return Input(context);
}

const char* Tag(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
    return e != nullptr ? e->value : nullptr;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFrom1970(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

int Digits(const char*& s, int count) {
    int value = 0;
    for (int k = 0; k < count; ++k, ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return -1;
        value = value * 10 + (*s - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const char* s = text;
    const int year = Digits(s, 4);
    if (year < 0 || *s++ != '-')
        return std::nullopt;
    const int month = Digits(s, 2);
    if (month < 1 || month > 12 || *s++ != '-')
        return std::nullopt;
    const int day = Digits(s, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day < 1 || day > kDays[month - 1] + (month == 2 && leap) || (*s != 'T' && *s != ' '))
        return std::nullopt;
    ++s;
    const int hour = Digits(s, 2);
    if (hour < 0 || hour > 23 || *s++ != ':')
        return std::nullopt;
    const int minute = Digits(s, 2);
    if (minute < 0 || minute > 59 || *s++ != ':')
        return std::nullopt;
    const int second = Digits(s, 2);
    if (second < 0 || second > 60)
        return std::nullopt;
    std::int64_t micros = 0;
    if (*s == '.') {
        ++s;
        std::int64_t scale = 100000;
        while (std::isdigit(static_cast<unsigned char>(*s))) {
            micros += (*s - '0') * scale;
            scale /= 10;
            ++s;
        }
    }
    if (*s == 'Z')
        ++s;
    if (*s != '\0')
        return std::nullopt;
    const std::int64_t seconds =
        DaysFrom1970(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return seconds * 1'000'000 + micros;
}

int CameraSlotOfFolder(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (name.size() != 5 || name.compare(0, 3, "cam") != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[3])) ||
        !std::isdigit(static_cast<unsigned char>(name[4])))
        return 0;
    const int slot = (name[3] - '0') * 10 + (name[4] - '0');
    return slot >= 1 && slot <= 32 ? slot : 0;
}

int ReadSegmentInfo(const fs::path& path, SegmentInfo& info) {
    Input input = OpenMatroska(path);
    if (!input)
        return -1;
    SegmentInfo s;
    // The muxer writes the duration (and the Cues) with the trailer only; the demuxer reports
    // none for a segment whose recorder died.
    s.finished = input->duration != AV_NOPTS_VALUE && input->duration > 0;
    if (s.finished)
        s.durationUs = input->duration;
    const AVDictionary* tags = input->metadata;
    if (auto start = ParseUtcTime(Tag(tags, "HALVUE_START"))) {
        s.startUs = *start;
        s.tagged = true;
    } else if (auto created = ParseUtcTime(Tag(tags, "creation_time"))) {
        s.startUs = *created;
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return -1;
        s.startUs =
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000 + st.st_mtim.tv_nsec / 1000 - s.durationUs;
    }
    if (const char* camera = Tag(tags, "HALVUE_CAMERA")) {
        char* end = nullptr;
        const long slot = std::strtol(camera, &end, 10);
        if (end != camera && *end == '\0' && slot >= 1 && slot <= 32)
            s.camera = static_cast<int>(slot);
    }
    for (unsigned k = 0; k < input->nb_streams; ++k) {
        const AVCodecParameters* p = input->streams[k]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.width = p->width;
            s.height = p->height;
            break;
        }
    }
    info = s;
    return 0;
}

bool CameraFolderLocked(const fs::path& cameraFolder) {
    const fs::path lockPath = cameraFolder / ".lock";
    struct stat st {};
    if (::stat(lockPath.c_str(), &st) != 0)
        return false;
    // The kernel's table of locks tells without taking one (a probe could make a recorder
    // starting at that moment think the camera taken). An inode number that matches on another
    // file system only makes the answer "locked", which leaves files alone.
    if (std::ifstream locks("/proc/locks"); locks) {
        const std::string inode = ":" + std::to_string(st.st_ino) + " ";
        std::string line;
        while (std::getline(locks, line)) {
            if (line.find("FLOCK") != std::string::npos && line.find("->") == std::string::npos &&
                line.find(inode) != std::string::npos)
                return true;
        }
        return false;
    }
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return taken;
}

namespace {

// The pid a camera folder's lock file names ("pid PID WHO"), 0 when unreadable.
long LockHolder(const fs::path& cameraFolder) {
    std::ifstream in(cameraFolder / ".lock");
    std::string word;
    long pid = 0;
    if (in >> word >> pid && word == "pid" && pid > 0)
        return pid;
    return 0;
}

// Whether process `pid` has the file (device and inode) open; nullopt when that cannot be
// seen.
std::optional<bool> ProcessHasOpen(long pid, const struct stat& file) {
    std::error_code ec;
    fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec);
    if (ec)
        return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return std::nullopt;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// Whether a recorder may be writing `path`: only while its camera folder is locked, and then
// when the holder has it open (or, where that cannot be seen, when it was written lately).
bool HeldByRecorder(const fs::path& path, const struct stat& st) {
    const fs::path folder = path.parent_path();
    if (!CameraFolderLocked(folder))
        return false;
    if (ProcessHasOpen(static_cast<long>(::getpid()), st).value_or(false))
        return true;
    if (const long pid = LockHolder(folder); pid > 0) {
        if (auto open = ProcessHasOpen(pid, st))
            return *open;
    }
    return std::time(nullptr) - st.st_mtim.tv_sec < kQuietSeconds;
}

// Decode times for one stream's packets. Matroska keeps presentation times only, and the
// demuxer leaves the decode time of the first packets of a stream with B-frames unset, which
// the muxer refuses. Any decode time that never decreases and never passes the presentation
// time serves: the smallest presentation time from a packet on, over a window deeper than any
// camera's reordering. Owns the packets it holds.
class Reorder {
public:
    static constexpr std::size_t kDepth = 32;
    Reorder() = default;
    Reorder(const Reorder&) = delete;
    Reorder& operator=(const Reorder&) = delete;
    ~Reorder() {
        for (AVPacket* p : held_) av_packet_free(&p);
    }
    void push(AVPacket* packet) {
        if (packet != nullptr)
            held_.push_back(packet);
    }
    bool full() const { return held_.size() > kDepth; }
    bool empty() const { return held_.empty(); }
    // The oldest packet with its decode time set; the caller frees it.
    AVPacket* emitFront() {
        AVPacket* front = held_.front();
        held_.pop_front();
        if (front->pts == AV_NOPTS_VALUE)
            front->pts = front->dts != AV_NOPTS_VALUE ? front->dts : lastDts_;
        std::int64_t dts = front->pts;
        for (const AVPacket* p : held_)
            if (p->pts != AV_NOPTS_VALUE && p->pts < dts)
                dts = p->pts;
        if (lastDts_ != AV_NOPTS_VALUE && dts < lastDts_)
            dts = lastDts_;
        front->dts = dts;
        lastDts_ = dts;
        return front;
    }

private:
    std::deque<AVPacket*> held_;
    std::int64_t lastDts_ = AV_NOPTS_VALUE;
};

// Copies every readable packet of `in` into a new Matroska file at `out`. The packet count,
// or -1 when the copy could not be written.
long CopyPackets(AVFormatContext* in, const fs::path& out) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "matroska", out.c_str()) < 0)
        return -1;
    Output output(raw);
    av_dict_copy(&output->metadata, in->metadata, 0);
    // The muxer names itself; the old value would only repeat.
    av_dict_set(&output->metadata, "ENCODER", nullptr, 0);
    av_dict_set(&output->metadata, "encoder", nullptr, 0);
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned k = 0; k < in->nb_streams; ++k) {
        const AVStream* source = in->streams[k];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
            return -1;
        stream->codecpar->codec_tag = 0;
        stream->time_base = source->time_base;
        stream->disposition = source->disposition;
        av_dict_copy(&stream->metadata, source->metadata, 0);
        av_dict_set(&stream->metadata, "DURATION", nullptr, 0);
        map[k] = stream->index;
    }
    if (output->nb_streams == 0)
        return -1;
    if (avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) < 0)
        return -1;
    if (avformat_write_header(output.get(), nullptr) < 0)
        return -1;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return -1;
    long copied = 0;
    std::vector<Reorder> reorder(output->nb_streams);
    bool failed = false;
    const auto emit = [&](unsigned stream) {
        AVPacket* p = reorder[stream].emitFront();
        if (av_interleaved_write_frame(output.get(), p) < 0)
            failed = true;
        av_packet_free(&p);
        ++copied;
    };
    // A segment cut mid-cluster ends in a read error: everything before it is kept.
    while (!failed && av_read_frame(in, packet.get()) >= 0) {
        const int index = packet->stream_index;
        if (index < 0 || static_cast<unsigned>(index) >= map.size() || map[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const auto stream = static_cast<unsigned>(map[index]);
        av_packet_rescale_ts(packet.get(), in->streams[index]->time_base,
                             output->streams[stream]->time_base);
        packet->stream_index = map[index];
        packet->pos = -1;
        reorder[stream].push(av_packet_clone(packet.get()));
        av_packet_unref(packet.get());
        if (reorder[stream].full())
            emit(stream);
    }
    for (unsigned stream = 0; stream < reorder.size() && !failed; ++stream)
        while (!failed && !reorder[stream].empty()) emit(stream);
    if (failed)
        return -1;
    if (copied == 0)
        return 0;
    if (av_write_trailer(output.get()) < 0)
        return -1;
    avio_flush(output->pb);
    if (output->pb->error < 0)
        return -1;
    return copied;
}

}  // namespace

const char* SegmentFinishText(SegmentFinish result) {
    switch (result) {
        case SegmentFinish::kFinished:
            return "finished: the cut segment now has its index and duration";
        case SegmentFinish::kNotCut:
            return "already complete";
        case SegmentFinish::kBusy:
            return "still being written by a recorder";
        case SegmentFinish::kEmpty:
            return "no readable packet";
        case SegmentFinish::kFailed:
            return "could not be finished";
    }
    return "unknown";
}

SegmentFinish FinishCutSegment(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return SegmentFinish::kFailed;
    if (HeldByRecorder(path, st))
        return SegmentFinish::kBusy;

    // The copy's own lock keeps two scanning processes (the window and the command line) from
    // writing it at once; a copy left by a crash is simply written again.
    fs::path part = path;
    part += ".part";
    const int partFd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (partFd < 0)
        return SegmentFinish::kFailed;
    if (::flock(partFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(partFd);
        return SegmentFinish::kBusy;
    }
    const auto finish = [&](SegmentFinish result) {
        if (result != SegmentFinish::kFinished)
            ::unlink(part.c_str());
        ::close(partFd);
        return result;
    };

    Input input = OpenMatroska(path);
    if (!input)
        return finish(SegmentFinish::kFailed);
    // Another process may have finished it while this one waited for the copy's lock.
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        return finish(SegmentFinish::kNotCut);
    const long copied = CopyPackets(input.get(), part);
    input.reset();
    if (copied == 0)
        return finish(SegmentFinish::kEmpty);
    if (copied < 0 || ::fsync(partFd) != 0)
        return finish(SegmentFinish::kFailed);
    if (::rename(part.c_str(), path.c_str()) != 0)
        return finish(SegmentFinish::kFailed);
    // The rename itself must survive a power cut as well as the data.
    if (const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return finish(SegmentFinish::kFinished);
}

void RemoveStaleCopy(const fs::path& part) {
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(part.c_str());
    ::close(fd);
}

int ReadSegmentElement(AVIFileElement& element, const fs::path& path, CutSegments cut) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    SegmentInfo info;
    if (ReadSegmentInfo(path, info) != 0)
        return -1;
    const int folderSlot = CameraSlotOfFolder(path.parent_path());
    // Only our own segments, or files a user put into a camera's folder, count: a film kept
    // elsewhere in the movie folder is not a recording to be deleted by the quota.
    if (!info.tagged && folderSlot == 0)
        return -1;
    bool inProgress = false;
    bool needsFinishing = false;
    if (!info.finished) {
        SegmentFinish result = SegmentFinish::kBusy;
        if (HeldByRecorder(path, st))
            result = SegmentFinish::kBusy;
        else if (cut == CutSegments::kFinish)
            result = FinishCutSegment(path);
        else
            result = SegmentFinish::kFailed;
        if (result == SegmentFinish::kFinished) {
            if (ReadSegmentInfo(path, info) != 0 || !info.finished ||
                ::stat(path.c_str(), &st) != 0)
                return -1;
        } else if (result == SegmentFinish::kBusy) {
            inProgress = true;
        } else if (cut == CutSegments::kList || result == SegmentFinish::kFailed) {
            // Not finished (yet, or because the copy could not be written, as on a full
            // disk): still a recording that takes its room and plays to where it was cut.
            needsFinishing = true;
        } else {
            return -1;
        }
    }
    AVIFileElement e;
    e.path = path;
    e.size = st.st_size;
    e.lastWriteTime = st.st_mtim.tv_sec;
    e.kind = RecordingKind::kStream;
    e.camera = info.camera != 0 ? info.camera : folderSlot;
    e.inProgress = inProgress;
    e.cut = needsFinishing;
    e.width = info.width;
    e.height = info.height;
    e.firstUs = info.startUs;
    if (inProgress || needsFinishing) {
        // Written up to about its modification time.
        const std::int64_t written =
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000 + st.st_mtim.tv_nsec / 1000;
        e.lastUs = std::max(info.startUs, written);
    } else {
        e.lastUs = info.startUs + info.durationUs;
    }
    const auto local = [](std::int64_t us) {
        const std::int64_t seconds = us >= 0 ? us / 1'000'000 : (us - 999'999) / 1'000'000;
        const auto ms = static_cast<std::uint16_t>((us - seconds * 1'000'000) / 1000);
        return platform::localFromSeconds(seconds, ms);
    };
    e.firstFrameTime = local(e.firstUs);
    e.lastFrameTime = local(e.lastUs);
    element = std::move(e);
    return 0;
}

}  // namespace halvue
