// Source recording: the camera's packets copied unchanged into Matroska segments (one folder
// per camera, a new segment every few minutes on a keyframe, the camera's set-up in the tags),
// the lock that keeps two recorders off one camera, and the continuous recorder of a camera.
//
// Threading: SegmentWriter belongs to one thread. ArchiveSink and CameraRecorder are safe from
// any thread and never wait on the disk or the network in their calls, except wait().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halvue/config/camera_extra.h"
#include "halvue/config/configuration.h"
#include "halvue/config/records.h"
#include "halvue/stream/packet_sink.h"
#include "halvue/stream/sessions.h"

namespace halvue {

class OpenRecording;
class RecordedFileList;

// What a segment's tags say about the camera. Plain value.
struct SegmentTags {
    std::string cameraName;  // UTF-8; also the %n of the file name
    int slot = 0;            // 1..32
    int lens = -1;           // renderer lens number as configured; -1 leaves the tag out
    int mount = -1;          // renderer mount number; -1 leaves the tag out
    FittedCircle circle;     // left out when not valid()
};

// The tags of a configured camera: name, slot, lens (the entry's, or a generic entry's chosen
// one) and fitted circle; mount left out. Thread-safe.
SegmentTags TagsForCamera(int slot, const Camera& entry, const CameraExtra& extra);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a wall-clock time in microseconds since 1970 (UTC). Pure.
std::string ArchiveTimeText(int64_t wallMicros);

// Where and how segments are cut. Plain value.
struct SegmentPolicy {
    std::filesystem::path folder;  // the camera folder, made (0700) when missing
    // The recording file-name format with its tokens (%n and the local time of the segment's
    // first frame); empty gives the timestamp name. ".mkv" is added.
    std::string nameFormat;
    int segmentMinutes = 10;  // 1..1440
    // A segment ends, as on a full disk, once the disk has no more than this left free (the
    // dewarped recording's floor), so a recorder never fills the disk to the last byte.
    int64_t minimumFreeBytes = int64_t{500} * 1024 * 1024;
    // The recorded-file list of the movie folder, or null. When set, each segment counts in it
    // while written and is listed once closed, and the quota is kept: the oldest closed
    // recordings are deleted whenever less than `roomReserveBytes` is left, and writing stops
    // (kQuota) when deleting cannot give any room (a new segment: that much room). A quota
    // of 0 deletes nothing.
    std::shared_ptr<RecordedFileList> fileList{};
    int64_t roomReserveBytes = int64_t{10} * 1024 * 1024;
};

// Why writing stopped. kNone while all is well.
enum class ArchiveFailure { kNone, kCreate, kWrite, kDiskFull, kFolderGone, kQuota };

// "cannot create", "write error", "disk full", "folder deleted", "quota full", "none".
// Thread-safe.
const char* ArchiveFailureText(ArchiveFailure failure);
// What a panel shows for a recording stopped by `failure`, as for the dewarped recording:
// "Rec stopped: quota full", "Rec stopped: disk full", "Rec failed"; empty for kNone.
const char* ArchiveStopText(ArchiveFailure failure);

// A segment that was closed. Plain value.
struct ArchiveSegment {
    std::filesystem::path path;
    int64_t firstWallMicros = 0;
    int64_t lastWallMicros = 0;  // of the last packet written
    int64_t packets = 0;
    int64_t bytes = 0;      // file size at close
    bool finished = false;  // trailer written (seekable, with duration)
};

// What a writer has done. Plain value.
struct SegmentWriterStats {
    int64_t packetsWritten = 0;
    int64_t bytesWritten = 0;    // payload bytes
    int64_t packetsSkipped = 0;  // waiting for a keyframe (segment start, after a failure)
    int64_t segments = 0;        // segments opened
    int64_t failures = 0;
    int64_t quotaStops = 0;  // times the quota ended a segment or refused a new one
};

// Cuts the stream into segments and writes them with libavformat's Matroska muxer: clusters of
// at most a second, each flushed to the disk as it closes, so a killed process loses only the
// last seconds. Not thread-safe: one thread uses it. Owns its files; the destructor finishes
// the open one.
class SegmentWriter {
public:
    SegmentWriter(SegmentPolicy policy, SegmentTags tags);
    ~SegmentWriter();
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;

    // A new stream set (copied). A change of codec or picture size ends the open segment.
    void setStreams(const std::vector<PacketStream>& streams);
    // Writes one packet (borrowed). Opens a segment at a video keyframe when none is open and
    // rolls over at the first keyframe past the segment's length. False when this packet met
    // a failure: the segment was ended (failure() says why) and nothing more is written until
    // retryFailed().
    bool write(const AVPacket* packet, int64_t wallMicros);
    // Ends the open segment (trailer written); the next keyframe opens a new one.
    void endSegment();
    // After a failure: lets the next keyframe try a new segment again.
    void retryFailed();

    ArchiveFailure failure() const { return failure_; }
    const std::string& failureText() const { return failureText_; }
    bool segmentOpen() const;
    std::filesystem::path currentPath() const;
    const SegmentWriterStats& stats() const { return stats_; }
    // Segments closed since the last call.
    std::vector<ArchiveSegment> takeClosed();
    // Segments opened since the last call (path and first time).
    std::vector<ArchiveSegment> takeOpened();
    // Recordings deleted to keep the quota since the last call.
    std::vector<std::filesystem::path> takeDeleted();

    class Segment;

private:
    bool open(int64_t wallMicros);
    // Makes room for what the open segment may add; false (failed with kQuota) when none.
    bool keepQuota();
    void failQuota();
    void fail(ArchiveFailure why, std::string text);
    bool streamsDiffer(const std::vector<PacketStream>& streams) const;

    SegmentPolicy policy_;
    SegmentTags tags_;
    std::vector<AVCodecParameters*> parameters_;
    std::vector<PacketStream> streams_;
    int video_ = -1;
    std::unique_ptr<Segment> segment_;
    ArchiveFailure failure_ = ArchiveFailure::kNone;
    std::string failureText_;
    SegmentWriterStats stats_;
    std::vector<ArchiveSegment> closed_;
    std::vector<ArchiveSegment> opened_;
    std::vector<std::filesystem::path> deleted_;
};

// The lock of a camera folder: `<folder>/.lock` held with flock while the camera is recorded,
// holding "pid PID WHO". Owned; released by the destructor. Thread-safe to hold.
class FolderLock {
public:
    // Takes the lock, making the folder (0700) when missing. Null with `error` set when
    // another process (or another recorder in this one) holds it, or the folder cannot be
    // made. `who` is "halvue" or "halvue-cli archive".
    static std::unique_ptr<FolderLock> Acquire(const std::filesystem::path& folder, int slot,
                                               const std::string& cameraName,
                                               const std::string& who, std::string& error);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// `<movieDirectory>/camNN`. Pure.
std::filesystem::path CameraFolder(const std::filesystem::path& movieDirectory, int slot);

// A report of the sink or recorder. Plain value.
struct ArchiveStatus {
    bool connected = false;  // the camera delivers packets (recorder with its own source)
    bool recording = false;  // a segment is open
    std::string currentFile;
    int64_t segments = 0;  // opened so far
    int64_t packets = 0;   // written
    int64_t bytes = 0;     // payload bytes written
    int64_t dropped = 0;   // lost in the queue (disk too slow)
    int64_t skipped = 0;   // before a keyframe
    int64_t outages = 0;
    int64_t failures = 0;
    int64_t quotaStops = 0;  // times the quota ended a segment or refused a new one
    // Why writing stands still now (kQuota: nothing left to delete), kNone while it goes on.
    ArchiveFailure failure = ArchiveFailure::kNone;
    std::string lastError;  // last write failure or connection error, empty when none
    std::vector<ArchiveSegment> closedSegments;  // every segment closed so far
    // Recordings (any camera's) this recorder deleted to keep the quota, oldest first.
    std::vector<std::filesystem::path> quotaDeleted;
};

// The queue and writer thread in front of a SegmentWriter: a PacketSink that never blocks its
// source. At most `queueBytes` of packets wait; beyond that packets are dropped (counted) until
// the next video keyframe, so no segment holds a picture with missing references. A write
// failure ends the segment and is tried again after `retryAfter` with a new one.
class ArchiveSink : public PacketSink {
public:
    struct Options {
        int64_t queueBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds retryAfter{10000};
        // Called on the writer thread when a segment is opened (closed false, only path and
        // first time set) and when it is closed: for the recorded-file list. Must not block.
        std::function<void(const ArchiveSegment& segment, bool closed)> onSegment;
    };
    // Starts the writer thread (detached; it holds a share of the queue, not of the sink).
    ArchiveSink(SegmentPolicy policy, SegmentTags tags, Options options);
    ArchiveSink(SegmentPolicy policy, SegmentTags tags) : ArchiveSink(policy, tags, Options{}) {}
    // Asks the writer to finish what is queued and close; does not wait.
    ~ArchiveSink() override;

    void onStreams(const std::vector<PacketStream>& streams) override;
    void onPacket(const AVPacket* packet, int64_t wallMicros) override;
    void onGap(PacketGap gap) override;

    // Ends the recording: the writer writes what is queued, writes the trailer and stops.
    // Returns at once; packets that come later are ignored.
    void finish();
    // Waits up to `limit` for the writer to stop after finish(). Not for the GUI thread.
    bool wait(std::chrono::milliseconds limit) const;
    ArchiveStatus status() const;
    // Hands over something (the folder lock) that the writer releases when it has stopped.
    void keepUntilDone(std::shared_ptr<void> keep);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The retention rule of every defined camera: its closed recordings whose last frame is
// older than its retentionDays before `nowUs` are deleted (0 days keeps everything; open and
// in-progress files are never touched). Whoever runs recorders calls it at start and then about
// once a minute. `deleted` receives the paths. The number of files deleted. Thread-safe.
int ApplyCameraRetention(RecordedFileList& list, const Configuration& config, int64_t nowUs,
                         std::vector<std::filesystem::path>* deleted = nullptr);

// Settings of one camera's continuous recording. Plain value.
struct CameraRecorderSettings {
    int slot = 0;  // 1..32
    Camera entry{};
    CameraExtra extra;
    std::filesystem::path movieDirectory;  // the camera folder is camNN inside it
    std::string nameFormat;                // movieNameFormat
    int segmentMinutes = 10;
    int mount = -1;              // renderer mount for the tags; -1: none
    std::string who = "halvue";  // "halvue" or "halvue-cli archive", for the lock
    bool ownSource = true;       // false: the caller feeds sink() (a shared camera source)
    // With ownSource: take the packets from the camera's shared source, so that panels showing
    // the camera and the recording use one connection; a camera without one (NVR-A) gets a
    // source of its own.
    bool shareWithPanels = false;
    // The process's recorded-file list of movieDirectory (scanned before the first recorder
    // starts): segments count in it while written and the quota is kept (SegmentPolicy).
    std::shared_ptr<RecordedFileList> fileList{};
    int64_t roomReserveBytes = int64_t{10} * 1024 * 1024;
    SessionTimings timings;
    ArchiveSink::Options sinkOptions;
};

// The continuous recording of one camera: the folder lock, a packet source (or a caller's
// feed) and an ArchiveSink. Start, stop and status are safe from any thread and return at
// once; the work runs on detached workers that keep what they use alive.
class CameraRecorder {
public:
    // Takes the folder lock and starts. Null with `error` set when the lock is held elsewhere
    // ("camera NN (NAME) is already being recorded by another Halvue process (pid PID)") or
    // the folder cannot be made.
    static std::shared_ptr<CameraRecorder> Start(const CameraRecorderSettings& settings,
                                                 std::string& error);
    ~CameraRecorder();  // stop() without waiting
    CameraRecorder(const CameraRecorder&) = delete;
    CameraRecorder& operator=(const CameraRecorder&) = delete;

    // The sink to feed when ownSource is false (also usable beside the own source).
    std::shared_ptr<PacketSink> sink() const;
    // Stops the source and finishes every segment (trailer written) on the workers. Returns
    // at once; the lock is released when the writer is done.
    void stop();
    // Waits up to `limit` for everything to end after stop(); true when it has. Not for the
    // GUI thread.
    bool wait(std::chrono::milliseconds limit) const;
    ArchiveStatus status() const;
    int slot() const { return slot_; }
    const std::string& cameraName() const { return name_; }

    struct Parts;

private:
    CameraRecorder() = default;
    std::shared_ptr<Parts> parts_;
    int slot_ = 0;
    std::string name_;
};

}  // namespace halvue
