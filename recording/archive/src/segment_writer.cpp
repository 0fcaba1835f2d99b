// Cutting the camera's stream into segments: where one starts and ends, its name and tags.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "halvue/archive.h"
#include "halvue/platform.h"
#include "halvue/recording/file_name.h"
#include "halvue/recording/recorded_file_list.h"
#include "segment_file.h"

namespace halvue {

using archive::SegmentFile;

// The state of the one file being written: made by open(), dropped by endSegment(). It exists
// exactly while a segment is open.
class SegmentWriter::Segment {
public:
    SegmentFile file;
    int64_t startMicros = 0;
    // The zero point of the file's timestamps; startMicros is what the segment's length is
    // measured from.
    int64_t startMillis = 0;
    int64_t lastMicros = 0;
    int64_t packets = 0;
    // The last dts written for each stream, by stream index; INT64_MIN until its first packet.
    std::vector<int64_t> lastDts;
    // Counted in the recorded-file list while written; null without a list.
    std::unique_ptr<OpenRecording> counted;
    // What the file will hold: its size, the packets still in the muxer's open cluster and
    // the trailer (a cue per video keyframe).
    int64_t fileBytes = 0;
    // Packet bytes taken since the file last grew. File size alone would lag behind by the cluster
    // in memory.
    int64_t pendingBytes = 0;
    int64_t keyframes = 0;
};

namespace {

// What a trailer adds beyond the clusters: a fixed part and a cue per video keyframe.
constexpr int64_t kTrailerBytes = 1024;
// With 600 keyframes the trailer is reckoned at 1024 + 600 * 32 = 20224 bytes.
constexpr int64_t kCueBytes = 32;

// Two decimals at most: 512.50 gives "512.5". The format always has a point, which stops the
// stripping, so 100.00 keeps its zeros and gives "100".
std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    // "512.00" reads better as "512".
    std::string out = text;
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

// Makes every missing folder from `root` down to `folder` with mode 0700.
bool MakeFolders(const std::filesystem::path& folder, int& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    // A root is its own parent, which ends the recursion.
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !MakeFolders(folder.parent_path(), error))
        return false;
    // EEXIST is fine: another thread or process may have made the folder since the test above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return false;
    }
    return true;
}

// Sorts a write's errno into what the user is told. SegmentWriter::open uses only the disk-full
// answer and calls the rest kCreate.
ArchiveFailure FailureOfErrno(int error) {
    if (error == ENOSPC || error == EDQUOT)
        return ArchiveFailure::kDiskFull;
    if (error == ENOENT || error == ESTALE)
        return ArchiveFailure::kFolderGone;
    return ArchiveFailure::kWrite;
}

// Bytes free for us on the disk that holds `folder`; -1 when unknown.
int64_t FreeBytes(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return -1;
    // f_bavail leaves out the blocks reserved for root, which f_bfree would count; f_frsize is the
    // unit of both.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::string LowSpaceText(const std::filesystem::path& folder, int64_t free) {
    return "Cannot write " + folder.string() + ": the disk is full (" +
           std::to_string(free / (1024 * 1024)) + " MB free)";
}

// Decides whether a running segment can take the new streams. The extradata counts because the
// codec's setup is stored once, in the file's header, so a change in it needs a new file even at
// the same picture size.
bool SameParameters(const AVCodecParameters* a, const AVCodecParameters* b) {
    if (a->codec_type != b->codec_type || a->codec_id != b->codec_id)
        return false;
    if (a->codec_type == AVMEDIA_TYPE_VIDEO && (a->width != b->width || a->height != b->height))
        return false;
    if (a->codec_type == AVMEDIA_TYPE_AUDIO &&
        (a->sample_rate != b->sample_rate || a->ch_layout.nb_channels != b->ch_layout.nb_channels))
        return false;
    // Sizes are compared first, and memcmp is left out at size 0, where the pointers may be null.
    return a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 ||
            std::memcmp(a->extradata, b->extradata, static_cast<size_t>(a->extradata_size)) == 0);
}

}  // namespace

SegmentTags TagsForCamera(int slot, const Camera& entry, const CameraExtra& extra) {
    SegmentTags tags;
    tags.cameraName = entry.name;
    tags.slot = slot;
    // A generic lens number of 0 or more goes before the entry's own. The mount is not set here;
    // CameraRecorder::Start adds it.
    const int generic = GenericLensNumber(entry, extra);
    tags.lens = generic >= 0 ? generic : entry.lensNumber;
    tags.circle = extra.circle;
    return tags;
}

std::string ArchiveTimeText(int64_t wallMicros) {
    // Rounds down, also before 1970, so the milliseconds never turn negative: -1 microsecond gives
    // -1 ms, then second -1 with rest 999, printed as 1969-12-31T23:59:59.999Z.
    const int64_t millis = wallMicros >= 0 ? wallMicros / 1000 : (wallMicros - 999) / 1000;
    const auto seconds =
        static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    const int64_t rest = millis - static_cast<int64_t>(seconds) * 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(rest));
    return text;
}

const char* ArchiveFailureText(ArchiveFailure failure) {
    switch (failure) {
        case ArchiveFailure::kNone:
            return "none";
        case ArchiveFailure::kCreate:
            return "cannot create";
        case ArchiveFailure::kWrite:
            return "write error";
        case ArchiveFailure::kDiskFull:
            return "disk full";
        case ArchiveFailure::kFolderGone:
            return "folder deleted";
        case ArchiveFailure::kQuota:
            return "quota full";
    }
    return "unknown";
}

const char* ArchiveStopText(ArchiveFailure failure) {
    switch (failure) {
        case ArchiveFailure::kNone:
            return "";
        case ArchiveFailure::kQuota:
            return "Rec stopped: quota full";
        case ArchiveFailure::kDiskFull:
            return "Rec stopped: disk full";
        case ArchiveFailure::kCreate:
        case ArchiveFailure::kWrite:
        case ArchiveFailure::kFolderGone:
            return "Rec failed";
    }
    return "";
}

// Slot 7 gives "cam07". CameraRecorder::Start uses this folder both for the lock and for the
// segments.
std::filesystem::path CameraFolder(const std::filesystem::path& movieDirectory, int slot) {
    char name[16];
    std::snprintf(name, sizeof name, "cam%02d", slot);
    return movieDirectory / name;
}

SegmentWriter::SegmentWriter(SegmentPolicy policy, SegmentTags tags)
    : policy_(std::move(policy)), tags_(std::move(tags)) {
    // From one minute to a day; anything else, 0 included, becomes 10 minutes.
    if (policy_.segmentMinutes < 1 || policy_.segmentMinutes > 1440)
        policy_.segmentMinutes = 10;
}

SegmentWriter::~SegmentWriter() {
    // Closed first, so a segment still open gets its trailer.
    endSegment();
    for (AVCodecParameters*& p : parameters_) avcodec_parameters_free(&p);
}

bool SegmentWriter::segmentOpen() const {
    return segment_ != nullptr;
}

std::filesystem::path SegmentWriter::currentPath() const {
    return segment_ ? segment_->file.path() : std::filesystem::path();
}

std::vector<ArchiveSegment> SegmentWriter::takeClosed() {
    // Hands the list over and leaves an empty one, so each closed segment is reported once; the
    // two takers below work alike.
    return std::exchange(closed_, {});
}

std::vector<ArchiveSegment> SegmentWriter::takeOpened() {
    return std::exchange(opened_, {});
}

std::vector<std::filesystem::path> SegmentWriter::takeDeleted() {
    return std::exchange(deleted_, {});
}

// Called before a segment opens and after each packet written with a list. False means failQuota()
// has run: the segment is closed and any reference to it is dead.
bool SegmentWriter::keepQuota() {
    RecordedFileList* list = policy_.fileList.get();
    if (list == nullptr)
        return true;
    // At least 1, so a reserve of 0 still asks for some room.
    const int64_t reserve = std::max<int64_t>(policy_.roomReserveBytes, 1);
    if (list->Room() > reserve)
        return true;
    // Max Size 0 would have every recording in the folder deleted for nothing.
    if (list->maximumBytes() <= 0) {
        failQuota();
        return false;
    }
    // Every recorder of the process tests the same room after each packet, so together they
    // pass the quota by at most a packet each.
    list->MakeRoom(reserve + 1, &deleted_);
    // An open segment may use up the reserve, while a new one needs more than it. With a reserve
    // of 100 MB and 40 MB left after deleting, the running segment goes on but a new one is
    // refused.
    if (segment_ ? list->Room() > 0 : list->Room() > reserve)
        return true;
    failQuota();
    return false;
}

void SegmentWriter::failQuota() {
    // keepQuota() has already made sure there is a list.
    const RecordedFileList& list = *policy_.fileList;
    ++stats_.quotaStops;
    fail(ArchiveFailure::kQuota,
         "quota full: the movie folder holds " +
             std::to_string((list.totalBytes() + list.openBytes()) / (1024 * 1024)) +
             " MB of its " + std::to_string(list.maximumBytes() / (1024 * 1024)) +
             " MB (Max Size) and no closed recording is left to delete");
}

// Compares by position, so the same streams in another order count as different.
bool SegmentWriter::streamsDiffer(const std::vector<PacketStream>& streams) const {
    if (streams.size() != parameters_.size())
        return true;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (!SameParameters(streams[i].parameters, parameters_[i]))
            return true;
    }
    return false;
}

void SegmentWriter::setStreams(const std::vector<PacketStream>& streams) {
    if (!streamsDiffer(streams)) {
        // The segment goes on, with the new time bases. The pointers are turned back to our own
        // copies, because the caller's parameters may be freed after this call.
        streams_ = streams;
        for (size_t i = 0; i < streams.size(); ++i) streams_[i].parameters = parameters_[i];
        return;
    }
    // Ended before the parameters change, as the open file's header describes the old streams.
    endSegment();
    for (AVCodecParameters*& p : parameters_) avcodec_parameters_free(&p);
    parameters_.clear();
    streams_.clear();
    video_ = -1;
    for (const PacketStream& s : streams) {
        AVCodecParameters* copy = avcodec_parameters_alloc();
        if (copy == nullptr || avcodec_parameters_copy(copy, s.parameters) < 0) {
            avcodec_parameters_free(&copy);
            continue;
        }
        // The first video stream is the one that cuts segments; without one video_ stays -1 and
        // write() lets any key packet do it.
        if (copy->codec_type == AVMEDIA_TYPE_VIDEO && video_ < 0)
            video_ = static_cast<int>(parameters_.size());
        parameters_.push_back(copy);
        PacketStream kept = s;
        kept.parameters = copy;
        streams_.push_back(kept);
    }
}

// Checks folder, disk space and quota, then picks a free name and writes the header. segment_ is
// set only once the file is open, so a failure on the way finds no segment to close. Each false
// return comes after fail(), which makes write() skip packets until retryFailed().
bool SegmentWriter::open(int64_t wallMicros) {
    int error = 0;
    if (!MakeFolders(policy_.folder, error)) {
        fail(FailureOfErrno(error) == ArchiveFailure::kDiskFull ? ArchiveFailure::kDiskFull
                                                                : ArchiveFailure::kCreate,
             "Cannot create " + policy_.folder.string() + ": " + std::strerror(error));
        return false;
    }
    // Free space that cannot be read is -1 and does not stop the recording.
    if (const int64_t free = FreeBytes(policy_.folder);
        free >= 0 && free <= policy_.minimumFreeBytes) {
        fail(ArchiveFailure::kDiskFull, LowSpaceText(policy_.folder, free));
        return false;
    }
    // A new segment needs room for more than its reserve, or it would stop at once.
    if (!keepQuota())
        return false;
    // The name uses local time and the tags below UTC. 12345678 microseconds split into 12 seconds
    // and 345 milliseconds.
    const platform::SystemTime local = platform::localFromSeconds(
        wallMicros / 1000000, static_cast<uint16_t>((wallMicros / 1000) % 1000));
    const std::string expanded =
        ExpandTimeTokens(ReplaceNameToken(policy_.nameFormat, tags_.cameraName), local);
    const std::filesystem::path base = BuildOutputPath(policy_.folder, expanded, local, ".mkv");
    // The name format may lead into a subfolder, so the file's own parent is made as well.
    if (!MakeFolders(base.parent_path(), error)) {
        fail(ArchiveFailure::kCreate,
             "Cannot create " + base.parent_path().string() + ": " + std::strerror(error));
        return false;
    }

    std::vector<std::pair<std::string, std::string>> tags;
    const std::string start = ArchiveTimeText(wallMicros);
    tags.emplace_back("title", tags_.cameraName);
    tags.emplace_back("HALVUE_CAMERA", std::to_string(tags_.slot));
    tags.emplace_back("HALVUE_KIND", "stream");
    // A negative lens or mount means unknown and is left out rather than written.
    if (tags_.lens >= 0)
        tags.emplace_back("HALVUE_LENS", std::to_string(tags_.lens));
    if (tags_.mount >= 0)
        tags.emplace_back("HALVUE_MOUNT", std::to_string(tags_.mount));
    if (tags_.circle.valid()) {
        tags.emplace_back("HALVUE_CIRCLE", FormatNumber(tags_.circle.cx) + "," +
                                               FormatNumber(tags_.circle.cy) + "," +
                                               FormatNumber(tags_.circle.radius));
        tags.emplace_back("HALVUE_CIRCLE_SIZE", std::to_string(tags_.circle.frameWidth) + "x" +
                                                    std::to_string(tags_.circle.frameHeight));
    }
    tags.emplace_back("HALVUE_START", start);
    tags.emplace_back("creation_time", start);

    std::vector<const AVCodecParameters*> parameters(parameters_.begin(), parameters_.end());
    auto segment = std::make_unique<Segment>();
    // A name that is taken gets "_2", "_3", ...: an earlier segment is never overwritten.
    std::string text;
    bool opened = false;
    // The suffix is put on the base name each time, so suffixes do not pile up: a.mkv, a_2.mkv,
    // a_3.mkv, up to _9999.
    for (int n = 1; n < 10000 && !opened; ++n) {
        std::filesystem::path path = base;
        if (n > 1)
            path.replace_filename(base.stem().string() + "_" + std::to_string(n) + ".mkv");
        // Counted from before it exists, so a scan meanwhile leaves it to this writer.
        if (policy_.fileList)
            segment->counted =
                policy_.fileList->BeginRecording(path, tags_.slot, RecordingKind::kStream);
        opened = segment->file.open(path, parameters, tags, text);
        if (opened)
            break;
        // This name was not ours after all, so its entry is taken back before the next is tried.
        // Any error but a taken name would hit the next name too and ends the search.
        segment->counted.reset();
        if (segment->file.createErrno() != EEXIST) {
            fail(FailureOfErrno(segment->file.createErrno()) == ArchiveFailure::kDiskFull
                     ? ArchiveFailure::kDiskFull
                     : ArchiveFailure::kCreate,
                 text);
            return false;
        }
        text.clear();
    }
    if (!opened) {
        fail(ArchiveFailure::kCreate, "Cannot create " + base.string() + ": every name is taken");
        return false;
    }
    segment->startMicros = wallMicros;
    segment->startMillis = wallMicros / 1000;
    segment->lastMicros = wallMicros;
    segment->lastDts.assign(parameters_.size(), INT64_MIN);
    // The header is already on disk, so the count starts from its size and not from 0.
    segment->fileBytes = segment->file.size();
    if (segment->counted)
        segment->counted->setBytes(segment->fileBytes);
    segment_ = std::move(segment);
    ++stats_.segments;
    ArchiveSegment begun;
    begun.path = segment_->file.path();
    begun.firstWallMicros = wallMicros;
    begun.lastWallMicros = wallMicros;
    opened_.push_back(begun);
    return true;
}

// False means that this packet brought on a failure, which RunWriter uses to start its retry
// clock; a skipped packet returns true. May close one segment and open the next before writing.
bool SegmentWriter::write(const AVPacket* packet, int64_t wallMicros) {
    const int index = packet->stream_index;
    // A packet of a stream we do not know is ignored and not counted as skipped.
    if (index < 0 || static_cast<size_t>(index) >= parameters_.size())
        return true;
    if (failure_ != ArchiveFailure::kNone) {
        ++stats_.packetsSkipped;
        return true;
    }
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // The same test as in ArchiveSink::onPacket, so dropping ends on a packet that can start a
    // segment.
    const bool videoKey = key && (index == video_ || video_ < 0);
    // Cut only at a keyframe, so a segment runs a little over: at 10 minutes and a keyframe every
    // 7 seconds, the cut comes at 602 seconds.
    if (segment_ && videoKey &&
        wallMicros >= segment_->startMicros + int64_t{policy_.segmentMinutes} * 60'000'000)
        endSegment();
    if (!segment_) {
        // Every segment starts on a picture that decodes by itself.
        if (!videoKey) {
            ++stats_.packetsSkipped;
            return true;
        }
        if (!open(wallMicros))
            return false;
    }

    Segment& s = *segment_;
    const PacketStream& stream = streams_[static_cast<size_t>(index)];
    const AVRational base{stream.timeBaseNum, stream.timeBaseDen};
    // pts is the frame's wall time in milliseconds from the segment's first frame; dts keeps
    // the camera's distance to it, rising strictly as the muxer needs.
    int64_t pts = wallMicros / 1000 - s.startMillis;
    int64_t dts = pts;
    // Only the distance is taken from the camera's clock: in a 1/90000 time base a distance of
    // 3600 is 40 ms, so pts 1000 gets dts 960.
    if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->dts < packet->pts)
        dts = pts - av_rescale_q(packet->pts - packet->dts, base, AVRational{1, 1000});
    int64_t& last = s.lastDts[static_cast<size_t>(index)];
    // Happens when two packets share a millisecond or the wall clock steps back. After a last dts
    // of 1000, a packet with pts 995 and dts 990 becomes 1001 for both, as pts may not lie before
    // dts.
    if (last != INT64_MIN && dts <= last) {
        dts = last + 1;
        pts = std::max(pts, dts);
    }
    last = dts;

    // The caller's packet is const, so the new timestamps go on a clone, which can share the data.
    AVPacket* copy = av_packet_clone(packet);
    if (copy == nullptr)
        return true;
    copy->pts = pts;
    copy->dts = dts;
    copy->duration =
        packet->duration > 0 ? av_rescale_q(packet->duration, base, AVRational{1, 1000}) : 0;
    // The byte position in the source means nothing in this file; -1 is unknown.
    copy->pos = -1;
    const int result = s.file.write(copy);
    // The file does not take the packet over, so it is freed here whether or not the write
    // succeeded.
    av_packet_free(&copy);
    if (result < 0) {
        // The descriptor's own errno comes first, because the muxer's code may be less exact;
        // without one, AVUNERROR turns the result back into an errno.
        const int error = s.file.writeErrno() != 0 ? s.file.writeErrno() : AVUNERROR(result);
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        // The text is complete before fail() runs, which destroys the segment that `s` refers to;
        // nothing may use `s` after it.
        fail(FailureOfErrno(error), "Cannot write " + s.file.path().string() + ": " +
                                        (s.file.writeErrno() != 0 ? std::strerror(error) : text));
        return false;
    }
    ++s.packets;
    // The wall clock may step back; the segment's end time does not.
    s.lastMicros = std::max(s.lastMicros, wallMicros);
    ++stats_.packetsWritten;
    stats_.bytesWritten += packet->size;
    if (s.counted) {
        const int64_t size = s.file.size();
        if (size != s.fileBytes) {
            // A cluster went out; this packet opened the next one, still in memory.
            s.fileBytes = size;
            s.pendingBytes = packet->size;
        } else {
            s.pendingBytes += packet->size;
        }
        if (videoKey)
            ++s.keyframes;
        // The size expected if the file were closed now: 1000000 on disk, 50000 pending and 3
        // keyframes count as 1000000 + 50000 + 1024 + 96 = 1051120.
        s.counted->setBytes(s.fileBytes + s.pendingBytes + kTrailerBytes + kCueBytes * s.keyframes);
        if (!keepQuota())
            return false;
    }
    // Writing into a file that was deleted, or whose folder was, would lose everything.
    if (key && !s.file.stillInPlace()) {
        fail(ArchiveFailure::kFolderGone,
             "Cannot write " + s.file.path().string() + ": the file or its folder was deleted");
        return false;
    }
    // A minimum of 0 turns this off during a segment; a full disk then shows as a failed write.
    if (key && policy_.minimumFreeBytes > 0) {
        if (const int64_t free = FreeBytes(policy_.folder);
            free >= 0 && free <= policy_.minimumFreeBytes) {
            fail(ArchiveFailure::kDiskFull, LowSpaceText(policy_.folder, free));
            return false;
        }
    }
    return true;
}

// Does nothing without an open segment, so it may be called at any time. The record is filled in
// before the segment is destroyed, and handed out by takeClosed().
void SegmentWriter::endSegment() {
    if (!segment_)
        return;
    ArchiveSegment done;
    done.path = segment_->file.path();
    done.firstWallMicros = segment_->startMicros;
    done.lastWallMicros = segment_->lastMicros;
    done.packets = segment_->packets;
    // Asked before closing, since a file that was deleted or replaced gets no trailer and counts
    // no bytes: what now stands at its path may be someone else's.
    const bool inPlace = segment_->file.stillInPlace();
    done.finished = inPlace && segment_->file.finish();
    if (!inPlace)
        segment_->file.abandon();
    // Read after finish(), so the trailer is included.
    done.bytes = inPlace ? segment_->file.size() : 0;
    if (segment_->counted) {
        // Listed with its times once closed; a deleted file, or one without a picture, only
        // stops counting.
        if (done.bytes > 0 && done.packets > 0) {
            segment_->counted->setBytes(done.bytes);
            segment_->counted->finish();
        } else {
            segment_->counted->abandon();
        }
    }
    segment_.reset();
    // A deleted file is reported too (no bytes, not finished), so a list can let it go.
    closed_.push_back(done);
}

// The text comes by value, as it may be built from the segment that endSegment() destroys. The
// failure stands until retryFailed(), and write() skips packets meanwhile.
void SegmentWriter::fail(ArchiveFailure why, std::string text) {
    failure_ = why;
    failureText_ = std::move(text);
    ++stats_.failures;
    // What is on disk stays readable; the trailer is tried, as there may be room for it.
    endSegment();
}

void SegmentWriter::retryFailed() {
    // Opens nothing itself: the next video keyframe given to write() starts a new segment.
    failure_ = ArchiveFailure::kNone;
}

}  // namespace halvue
