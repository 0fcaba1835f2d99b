// The recorded-file list over both kinds: AVI recordings and camera-stream Matroska segments,
// their times, the queries export and the time line use, finishing cut segments, the quota
// with open recordings, and retention.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "halvue/config.h"
#include "halvue/recording/recorded_file_list.h"
#include "recording_fixture.h"
#include "segment_fixture.h"

namespace halvue {
namespace {

namespace fs = std::filesystem;
using test::Segment;
using test::TempDir;
using test::Untagged;
using test::WithCutCopy;
using test::WriteSegment;

// 2027-01-02 10:00:00 UTC.
constexpr std::int64_t kBaseMs = 1798884000000;

std::int64_t Size(const fs::path& p) {
    return static_cast<std::int64_t>(fs::file_size(p));
}

fs::path Camera(const fs::path& movies, int slot) {
    char name[8];
    std::snprintf(name, sizeof name, "cam%02d", slot);
    fs::create_directories(movies / name);
    return movies / name;
}

// An AVI whose frames carry local capture times for the given UTC instants.
void WriteAvi(const fs::path& path, std::vector<std::int64_t> utcMs) {
    std::vector<platform::SystemTime> times;
    for (std::int64_t ms : utcMs)
        times.push_back(
            platform::localFromSeconds(ms / 1000, static_cast<std::uint16_t>(ms % 1000)));
    test::WriteRecording(path, times, 32, 16, 100000);
}

const AVIFileElement* Find(const std::vector<AVIFileElement>& files, const std::string& name) {
    for (const auto& e : files)
        if (e.path.filename() == name)
            return &e;
    return nullptr;
}

std::string Probe(const fs::path& file, const std::string& entries) {
    const auto r = test::RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                                     "default=noprint_wrappers=1", file.string()});
    return r.out;
}

TEST(ArchiveList, ListsSegmentsAndAviFilesWithTimesFromTheFiles) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    WriteSegment(Camera(movies, 1) / "a.mkv", Segment(kBaseMs, 1));
    // The tag names the camera even in the wrong folder.
    WriteSegment(Camera(movies, 2) / "b.mkv", Segment(kBaseMs + 5000, 7, 4, 250));
    WriteAvi(Camera(movies, 1) / "d.avi", {kBaseMs + 20000, kBaseMs + 21500});
    WriteAvi(movies / "manual.avi", {kBaseMs - 60000, kBaseMs - 59000});
    // A file without our tags counts in a camera folder, by its own creation time...
    WriteSegment(Camera(movies, 3) / "c.mkv",
                 Untagged(3, {{"creation_time", "2027-01-02T11:00:00.250000Z"}}));
    // ...or by its modification time less its duration; outside one it is somebody's film.
    WriteSegment(Camera(movies, 4) / "e.mkv", Untagged(5));
    WriteSegment(movies / "film.mkv", Untagged(3));
    std::ofstream(Camera(movies, 1) / "junk.mkv") << "not matroska";
    // A finishing copy cut short is removed; one another process still writes is not.
    std::ofstream(Camera(movies, 1) / "x.mkv.part") << "a copy cut short";
    std::ofstream(Camera(movies, 2) / "y.mkv.part") << "a copy being written";
    const int writing = ::open((movies / "cam02" / "y.mkv.part").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);

    RecordedFileList list;
    list.Rescan(movies);
    EXPECT_FALSE(fs::exists(movies / "cam01" / "x.mkv.part"));
    EXPECT_TRUE(fs::exists(movies / "cam02" / "y.mkv.part"));
    ::close(writing);
    const auto files = list.Files();
    ASSERT_EQ(files.size(), 6u);
    struct Expect {
        const char* name;
        RecordingKind kind;
        int camera;
        std::int64_t firstMs, lastMs;
    };
    const Expect expected[] = {
        {"a.mkv", RecordingKind::kStream, 1, kBaseMs, kBaseMs + 900},
        {"b.mkv", RecordingKind::kStream, 7, kBaseMs + 5000, kBaseMs + 5750},
        {"c.mkv", RecordingKind::kStream, 3, kBaseMs + 3600250, kBaseMs + 3600450},
        {"d.avi", RecordingKind::kDewarped, 1, kBaseMs + 20000, kBaseMs + 21500},
        {"manual.avi", RecordingKind::kDewarped, 0, kBaseMs - 60000, kBaseMs - 59000},
    };
    std::int64_t total = 0;
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.name);
        const AVIFileElement* e = Find(files, x.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, x.kind);
        EXPECT_EQ(e->camera, x.camera);
        EXPECT_EQ(e->firstUs, x.firstMs * 1000);
        EXPECT_EQ(e->lastUs, x.lastMs * 1000);
        EXPECT_EQ(e->size, Size(e->path));
        EXPECT_FALSE(e->inProgress);
        total += e->size;
    }
    const AVIFileElement* untagged = Find(files, "e.mkv");
    ASSERT_NE(untagged, nullptr);
    EXPECT_EQ(untagged->camera, 4);
    struct stat st {};
    ASSERT_EQ(::stat(untagged->path.c_str(), &st), 0);
    EXPECT_EQ(untagged->lastUs / 1'000'000, st.st_mtim.tv_sec);
    EXPECT_EQ(untagged->lastUs - untagged->firstUs, 400'000);
    total += untagged->size;
    EXPECT_EQ(list.totalBytes(), total);
    // Newest first frame first, whatever the kind.
    for (std::size_t k = 1; k < files.size(); ++k)
        EXPECT_GE(files[k - 1].firstUs, files[k].firstUs);
    // The segment's local times match its UTC instants.
    const AVIFileElement* a = Find(files, "a.mkv");
    EXPECT_EQ(platform::localToSeconds(a->firstFrameTime), kBaseMs / 1000);
}

TEST(ArchiveList, SegmentsOfACameraInATimeRangeAndItsRangesWithGaps) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    const fs::path cam1 = Camera(movies, 1);
    // Camera 1: two segments back to back (0..0.9 s, 1..1.9 s), an outage, then 10..10.9 s
    // and a dewarped AVI of 30..31 s.
    WriteSegment(cam1 / "s1.mkv", Segment(kBaseMs, 1));
    WriteSegment(cam1 / "s2.mkv", Segment(kBaseMs + 1000, 1));
    WriteSegment(cam1 / "s3.mkv", Segment(kBaseMs + 10000, 1));
    WriteAvi(cam1 / "v.avi", {kBaseMs + 30000, kBaseMs + 31000});
    WriteSegment(Camera(movies, 2) / "t1.mkv", Segment(kBaseMs + 500, 2));

    RecordedFileList list;
    list.Rescan(movies);
    const auto names = [](const std::vector<AVIFileElement>& files) {
        std::string out;
        for (const auto& e : files) out += e.path.filename().string() + " ";
        return out;
    };
    struct Query {
        int camera;
        std::int64_t fromMs, toMs;
        std::optional<RecordingKind> kind;
        const char* expected;
    };
    const Query queries[] = {
        {1, 0, 5000, {}, "s1.mkv s2.mkv "},
        {1, 1500, 10100, {}, "s2.mkv s3.mkv "},
        // A range that touches a segment's last frame still meets it.
        {1, 900, 900, {}, "s1.mkv "},
        {1, 950, 990, {}, ""},
        {1, 0, 40000, RecordingKind::kStream, "s1.mkv s2.mkv s3.mkv "},
        {1, 0, 40000, RecordingKind::kDewarped, "v.avi "},
        {2, 0, 40000, {}, "t1.mkv "},
        {0, 0, 1000, {}, "s1.mkv t1.mkv s2.mkv "},
        {3, 0, 40000, {}, ""},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.expected);
        EXPECT_EQ(names(list.Segments(q.camera, kBaseMs * 1000 + q.fromMs * 1000,
                                      kBaseMs * 1000 + q.toMs * 1000, q.kind)),
                  q.expected);
    }

    const auto us = [](std::int64_t ms) { return (kBaseMs + ms) * 1000; };
    const auto ranges = list.Ranges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].camera, 1);
    EXPECT_EQ(ranges[0].files, 4);
    EXPECT_EQ(ranges[0].ranges,
              (std::vector<TimeRange>{
                  {us(0), us(1900)}, {us(10000), us(10900)}, {us(30000), us(31000)}}));
    EXPECT_EQ(ranges[0].gaps,
              (std::vector<TimeRange>{{us(1900), us(10000)}, {us(10900), us(30000)}}));
    EXPECT_EQ(ranges[1].camera, 2);
    EXPECT_TRUE(ranges[1].gaps.empty());
    // A join distance below the 100 ms between two segments shows that seam as a gap too.
    EXPECT_EQ(list.Ranges(50'000, RecordingKind::kStream)[0].gaps.size(), 2u);
}

// A segment whose recorder was killed before its trailer: no duration, no Cues.
class CutSegment : public ::testing::TestWithParam<test::SegmentCodec> {
protected:
    void SetUp() override {
        cam_ = Camera(tmp_.path() / "movies", 5);
        test::SegmentPlan plan = WithCutCopy(Segment(kBaseMs, 5, 40), cut());
        plan.codec = GetParam();
        WriteSegment(tmp_.path() / "whole.mkv", plan);
        ASSERT_EQ(Probe(cut(), "format=duration"), "duration=N/A\n");
    }
    fs::path cut() const { return cam_ / "cut.mkv"; }

    TempDir tmp_;
    fs::path cam_;
};

// Every packet's time and every decoded frame of a file, to compare copies.
std::string PacketsAndFrames(const fs::path& file) {
    const auto packets = test::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                           "packet=pts,flags", "-of", "csv", file.string()});
    const auto frames = test::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "framemd5", "-"});
    return packets.out + frames.out.substr(frames.out.find("\n0,"));
}

TEST_P(CutSegment, IsFinishedByTheScanSoThatItSeeksAndCounts) {
    const std::string content = PacketsAndFrames(cut());
    RecordedFileList list;
    list.Rescan(tmp_.path() / "movies");
    ASSERT_EQ(list.Files().size(), 1u);
    const AVIFileElement e = list.Files()[0];
    EXPECT_FALSE(e.inProgress);
    EXPECT_EQ(e.size, Size(cut()));
    EXPECT_EQ(list.totalBytes(), e.size);
    EXPECT_FALSE(fs::exists(cam_ / "cut.mkv.part"));

    // A duration now, the tags kept, and a frame near its end found by seeking.
    const std::string duration = Probe(cut(), "format=duration");
    ASSERT_NE(duration, "duration=N/A\n");
    const double seconds = std::stod(duration.substr(duration.find('=') + 1));
    // At most the last cluster (a second) is lost with the recorder.
    EXPECT_GE(seconds, 2.8);
    EXPECT_LE(seconds, 3.9);
    EXPECT_EQ(e.firstUs, kBaseMs * 1000);
    EXPECT_EQ(e.lastUs, kBaseMs * 1000 + static_cast<std::int64_t>(seconds * 1000 + 0.5) * 1000);
    const std::string tags = Probe(cut(), "format_tags=HALVUE_START,HALVUE_CAMERA");
    EXPECT_NE(tags.find("HALVUE_START=" + test::UtcText(kBaseMs)), std::string::npos) << tags;
    EXPECT_NE(tags.find("HALVUE_CAMERA=5"), std::string::npos) << tags;
    const auto seek =
        test::RunProgram({"ffprobe", "-v", "error", "-read_intervals", "2.5%+#1", "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", cut().string()});
    ASSERT_EQ(seek.exitCode, 0);
    // The keyframe at or before 2.5 s: the frame itself, or within a second for H.264.
    EXPECT_LE(std::stod(seek.out), 2.51) << seek.out;
    EXPECT_GE(std::stod(seek.out), GetParam() == test::SegmentCodec::kH264 ? 1.49 : 2.49)
        << seek.out;
    // Nothing changed but the index and the duration.
    EXPECT_EQ(PacketsAndFrames(cut()), content);

    // A second scan has nothing more to do and lists it the same.
    const auto before = fs::last_write_time(cut());
    list.Rescan(tmp_.path() / "movies");
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_EQ(fs::last_write_time(cut()), before);
    EXPECT_EQ(list.Files()[0].lastUs, e.lastUs);
}

// The window scans on its own thread and leaves the copying to a worker: the cut segment is
// listed and counted at once, and finished later.
TEST_P(CutSegment, CanBeListedFirstAndFinishedLater) {
    const std::int64_t bytes = Size(cut());
    RecordedFileList list;
    list.Rescan(tmp_.path() / "movies", CutSegments::kList);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_TRUE(list.Files()[0].cut);
    EXPECT_EQ(list.totalBytes(), bytes);
    EXPECT_EQ(Size(cut()), bytes);
    EXPECT_EQ(list.FinishCutSegments(), 1);
    ASSERT_EQ(list.Files().size(), 1u);
    const AVIFileElement e = list.Files()[0];
    EXPECT_FALSE(e.cut);
    EXPECT_EQ(e.size, Size(cut()));
    EXPECT_EQ(list.totalBytes(), e.size);
    EXPECT_NE(Probe(cut(), "format=duration"), "duration=N/A\n");
    EXPECT_EQ(list.FinishCutSegments(), 0);
    list.setMaximumBytes(1);
    EXPECT_TRUE(list.MakeRoom(1));
    EXPECT_FALSE(fs::exists(cut()));
}

TEST_P(CutSegment, HeldOpenByItsRecorderItIsCountedButNotTouched) {
    // The camera folder's lock taken as a recorder takes it, and the segment held open.
    const fs::path lockPath = cam_ / ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string holder = "pid " + std::to_string(::getpid()) + " halvue\n";
    ASSERT_EQ(::write(lock, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    EXPECT_TRUE(CameraFolderLocked(cam_));
    const int writing = ::open(cut().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    const std::int64_t bytes = Size(cut());

    RecordedFileList list;
    list.setMaximumBytes(1);
    list.Rescan(tmp_.path() / "movies");
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_TRUE(list.Files()[0].inProgress);
    EXPECT_EQ(list.totalBytes(), bytes);
    EXPECT_EQ(FinishCutSegment(cut()), SegmentFinish::kBusy);
    // The quota does not delete what a recorder is writing.
    EXPECT_FALSE(list.MakeRoom(1));
    EXPECT_EQ(Size(cut()), bytes);
    EXPECT_EQ(Probe(cut(), "format=duration"), "duration=N/A\n");

    // Still locked, but the recorder moved on to another file: this one is a leftover.
    ::close(writing);
    list.Rescan(tmp_.path() / "movies");
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_FALSE(list.Files()[0].inProgress);
    EXPECT_NE(Probe(cut(), "format=duration"), "duration=N/A\n");
    ::close(lock);
    EXPECT_FALSE(CameraFolderLocked(cam_));
}

// On a full disk the copy cannot be written: the segment stays as it was, listed and counted
// (it takes its room and plays to where it was cut), and is finished once there is room.
TEST_P(CutSegment, OnAFullDiskStaysListedAndIsFinishedLater) {
    const fs::path mount = tmp_.path() / "small";
    test::TmpfsMount tmpfs(mount, "size=1m");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path cam = Camera(mount, 5);
    fs::copy_file(cut(), cam / "cut.mkv");
    {
        std::ofstream filler(mount / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const std::int64_t bytes = Size(cam / "cut.mkv");
    RecordedFileList list;
    list.Rescan(mount);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_TRUE(list.Files()[0].cut);
    EXPECT_EQ(list.totalBytes(), bytes);
    EXPECT_EQ(Size(cam / "cut.mkv"), bytes);
    EXPECT_FALSE(fs::exists(cam / "cut.mkv.part"));

    fs::remove(mount / "filler");
    EXPECT_EQ(list.FinishCutSegments(), 1);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_FALSE(list.Files()[0].cut);
    EXPECT_NE(Probe(cam / "cut.mkv", "format=duration"), "duration=N/A\n");
}

// The same with the recorder in another process, as the headless recorder is: what it holds
// open is seen through the process named in the lock file.
TEST_P(CutSegment, HeldOpenByARecorderProcessIsLeftUntilItEnds) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int lock = ::open((cam_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int writing = ::open(cut().c_str(), O_RDWR | O_CLOEXEC);
        if (lock < 0 || writing < 0 || ::flock(lock, LOCK_EX) != 0)
            ::_exit(1);
        const std::string holder = "pid " + std::to_string(::getpid()) + " halvue-cli archive\n";
        if (::write(lock, holder.data(), holder.size()) < 0 || ::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::int64_t bytes = Size(cut());
    // Not written for an hour (a camera that sends nothing): still the recorder's.
    fs::last_write_time(cut(), fs::file_time_type::clock::now() - std::chrono::hours(1));

    RecordedFileList list;
    list.Rescan(tmp_.path() / "movies");
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_TRUE(list.Files()[0].inProgress);
    EXPECT_EQ(Size(cut()), bytes);
    EXPECT_TRUE(CameraFolderLocked(cam_));

    // Killed, it leaves the lock and the segment behind: the next scan finishes it.
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(CameraFolderLocked(cam_));
    list.Rescan(tmp_.path() / "movies");
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_FALSE(list.Files()[0].inProgress);
    EXPECT_NE(Probe(cut(), "format=duration"), "duration=N/A\n");
}

INSTANTIATE_TEST_SUITE_P(Codecs, CutSegment,
                         ::testing::Values(test::SegmentCodec::kMotionJpeg,
                                           test::SegmentCodec::kH264),
                         [](const ::testing::TestParamInfo<test::SegmentCodec>& p) {
                             return p.param == test::SegmentCodec::kH264 ? "H264WithBFrames"
                                                                         : "MotionJpeg";
                         });

TEST(ArchiveList, FinishingLeavesWholeAndForeignFilesAlone) {
    TempDir tmp;
    const fs::path whole = tmp.path() / "whole.mkv";
    WriteSegment(whole, Segment(kBaseMs, 1));
    const auto before = fs::last_write_time(whole);
    EXPECT_EQ(FinishCutSegment(whole), SegmentFinish::kNotCut);
    EXPECT_EQ(fs::last_write_time(whole), before);
    std::ofstream(tmp.path() / "junk.mkv") << "not a segment";
    EXPECT_EQ(FinishCutSegment(tmp.path() / "junk.mkv"), SegmentFinish::kFailed);
    EXPECT_EQ(FinishCutSegment(tmp.path() / "missing.mkv"), SegmentFinish::kFailed);
    // A recorder killed before its first cluster reached the disk left nothing to keep.
    WriteSegment(tmp.path() / "w2.mkv",
                 WithCutCopy(Segment(kBaseMs, 1, 1), tmp.path() / "empty.mkv"));
    const auto emptySize = Size(tmp.path() / "empty.mkv");
    const SegmentFinish empty = FinishCutSegment(tmp.path() / "empty.mkv");
    EXPECT_TRUE(empty == SegmentFinish::kEmpty || empty == SegmentFinish::kFailed)
        << SegmentFinishText(empty);
    EXPECT_EQ(Size(tmp.path() / "empty.mkv"), emptySize);
    for (const char* name : {"junk.mkv.part", "missing.mkv.part", "empty.mkv.part"})
        EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
}

TEST(ArchiveList, TheQuotaCountsOpenRecordingsAndDeletesTheOldestClosedFilesFirst) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    // Oldest first: an AVI, a segment of camera 2, a segment of camera 1, a newer AVI.
    WriteAvi(Camera(movies, 1) / "old.avi", {kBaseMs, kBaseMs + 500});
    WriteSegment(Camera(movies, 2) / "s2.mkv", Segment(kBaseMs + 1000, 2));
    WriteSegment(Camera(movies, 1) / "s1.mkv", Segment(kBaseMs + 2000, 1));
    WriteAvi(movies / "new.avi", {kBaseMs + 3000, kBaseMs + 3500});
    RecordedFileList list;
    list.Rescan(movies);
    ASSERT_EQ(list.Files().size(), 4u);
    const std::int64_t total = list.totalBytes();
    list.setMaximumBytes(total + 1000);
    EXPECT_EQ(list.Room(), 1000);

    // Every open recording's bytes count against the room, not only the caller's own.
    auto a = list.BeginRecording(Camera(movies, 3) / "open-a.mkv", 3, RecordingKind::kStream);
    auto b = list.BeginRecording(movies / "open-b.avi", 0, RecordingKind::kDewarped);
    a->setBytes(300);
    b->setBytes(400);
    EXPECT_EQ(list.openBytes(), 700);
    EXPECT_EQ(list.Room(), 300);
    a->setBytes(800);
    EXPECT_EQ(list.Room(), 0);
    EXPECT_EQ(list.OpenFiles().size(), 2u);

    // Room for 500 more: the oldest closed files go until there is.
    const std::int64_t oldAvi = Size(movies / "cam01" / "old.avi");
    const std::int64_t seg2 = Size(movies / "cam02" / "s2.mkv");
    std::vector<fs::path> deleted;
    ASSERT_TRUE(list.MakeRoom(oldAvi + 1, &deleted));
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].filename(), "old.avi");
    EXPECT_EQ(deleted[1].filename(), "s2.mkv");
    EXPECT_FALSE(fs::exists(movies / "cam01" / "old.avi"));
    EXPECT_FALSE(fs::exists(movies / "cam02" / "s2.mkv"));
    EXPECT_EQ(list.totalBytes(), total - oldAvi - seg2);
    EXPECT_GE(list.Room(), oldAvi + 1);

    // More than everything closed can free: all closed files go, and it says so.
    EXPECT_FALSE(list.MakeRoom(total * 10));
    EXPECT_TRUE(list.Files().empty());
    EXPECT_EQ(list.totalBytes(), 0);

    // An open file the scan sees is left to its recorder; once finished it is listed.
    WriteSegment(Camera(movies, 3) / "open-a.mkv", Segment(kBaseMs + 9000, 3));
    list.Rescan(movies);
    EXPECT_TRUE(list.Files().empty());
    ASSERT_EQ(a->finish(), 0);
    EXPECT_EQ(a->finish(), -1);
    EXPECT_EQ(list.openBytes(), 400);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_EQ(list.totalBytes(), Size(Camera(movies, 3) / "open-a.mkv"));
    b.reset();
    EXPECT_EQ(list.openBytes(), 0);
    a->setBytes(5);
    EXPECT_EQ(list.openBytes(), 0);
}

TEST(ArchiveList, RetentionDeletesACamerasFilesOlderThanItsAge) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    constexpr std::int64_t kDayMs = 86'400'000;
    const std::int64_t now = kBaseMs + 10 * kDayMs;
    WriteSegment(Camera(movies, 1) / "old.mkv", Segment(now - 3 * kDayMs, 1));
    WriteAvi(Camera(movies, 1) / "old.avi", {now - 4 * kDayMs, now - 4 * kDayMs + 1000});
    WriteSegment(Camera(movies, 1) / "recent.mkv", Segment(now - kDayMs, 1));
    // Its last frame is within the age though its first is not: kept whole.
    WriteSegment(Camera(movies, 1) / "edge.mkv", Segment(now - 2 * kDayMs - 500, 1));
    WriteSegment(Camera(movies, 2) / "other.mkv", Segment(now - 9 * kDayMs, 2));
    RecordedFileList list;
    list.Rescan(movies);
    ASSERT_EQ(list.Files().size(), 5u);

    EXPECT_EQ(list.ApplyRetention(1, 0, now * 1000), 0);
    std::vector<fs::path> deleted;
    EXPECT_EQ(list.ApplyRetention(1, 2, now * 1000, &deleted), 2);
    std::vector<std::string> names;
    for (const auto& p : deleted) names.push_back(p.filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.avi", "old.mkv"}));
    for (const char* kept : {"cam01/recent.mkv", "cam01/edge.mkv", "cam02/other.mkv"})
        EXPECT_TRUE(fs::exists(movies / kept)) << kept;
    EXPECT_EQ(list.Files().size(), 3u);
    EXPECT_EQ(list.ApplyRetention(2, 30, now * 1000), 0);
    EXPECT_EQ(list.ApplyRetention(2, 8, now * 1000), 1);
}

// halvue-cli recordings: every file with camera, kind, times and bytes, then each camera's
// spans and gaps, as a table and as JSON; its scan finishes a cut segment too.
TEST(ArchiveList, RecordingsCommandListsFilesRangesAndGaps) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    const fs::path cam1 = Camera(movies, 1);
    WriteSegment(cam1 / "a.mkv", Segment(kBaseMs, 1));
    WriteSegment(cam1 / "b.mkv", Segment(kBaseMs + 1000, 1));
    WriteSegment(tmp.path() / "whole.mkv",
                 WithCutCopy(Segment(kBaseMs + 65000, 1, 30), cam1 / "cut.mkv"));
    WriteAvi(Camera(movies, 2) / "v.avi", {kBaseMs + 500, kBaseMs + 1500});
    Configuration config;
    config.path.movieDirectory = movies.string();
    config.path.maxSizeGB = 1;
    const fs::path file = tmp.path() / "halvue.dat";
    ASSERT_EQ(config.writeFresh(file), 0);
    const std::string cli = std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";

    const auto text = test::RunProgram({cli, "recordings", "--config", file.string()});
    ASSERT_EQ(text.exitCode, 0) << text.out;
    const auto local = [](std::int64_t ms) {
        const auto t = platform::localFromSeconds(ms / 1000, static_cast<std::uint16_t>(ms % 1000));
        char out[64];
        std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.year},
                      unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                      unsigned{t.second}, unsigned{t.milliseconds});
        return std::string(out);
    };
    for (const std::string& line :
         {"cam01  stream   " + local(kBaseMs) + "  " + local(kBaseMs + 900),
          "cam02  dewarped " + local(kBaseMs + 500) + "  " + local(kBaseMs + 1500),
          "  recorded " + local(kBaseMs) + " .. " + local(kBaseMs + 1900) + "  (1.9s)",
          "  gap      " + local(kBaseMs + 1900) + " .. " + local(kBaseMs + 65000) + "  (1m03s)",
          std::string("Camera cam01: 3 file(s)")}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    EXPECT_NE(Probe(cam1 / "cut.mkv", "format=duration"), "duration=N/A\n");

    const auto json =
        test::RunProgram({cli, "recordings", "--json", "--camera", "1", "--config", file.string()});
    ASSERT_EQ(json.exitCode, 0) << json.out;
    for (const std::string& part :
         {std::string("\"path\":\"") + (cam1 / "a.mkv").string() +
              "\",\"bytes\":" + std::to_string(Size(cam1 / "a.mkv")),
          std::string("\"camera\":1,\"kind\":\"stream\",\"firstUtc\":\"") + test::UtcText(kBaseMs) +
              "\",\"lastUtc\":\"" + test::UtcText(kBaseMs + 900) + "\",\"inProgress\":false",
          std::string("\"gaps\":[{\"from\":\"") + local(kBaseMs + 1900) + "\",\"to\":\"" +
              local(kBaseMs + 65000) + "\",\"fromUtc\":\"" + test::UtcText(kBaseMs + 1900) +
              "\",\"toUtc\":\"" + test::UtcText(kBaseMs + 65000) + "\",\"seconds\":63.1"}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    }
    EXPECT_EQ(json.out.find("v.avi"), std::string::npos) << "camera 2 filtered out";

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{cli, "recordings", "--camera", "33"},
          std::vector<std::string>{cli, "recordings", "--camera"},
          std::vector<std::string>{cli, "recordings", "--bogus"}}) {
        EXPECT_NE(test::RunProgram(bad).exitCode, 0) << bad.back();
    }
}

// The tags come from files anyone may have put there: only well-formed values are taken.
TEST(ArchiveList, SegmentTagsAreReadStrictly) {
    TempDir tmp;
    const fs::path cam = Camera(tmp.path(), 6);
    struct Case {
        const char* start;
        const char* camera;
        bool tagged;
        std::int64_t startUs;  // when tagged
        int slot;
    };
    const std::int64_t base = kBaseMs * 1000;
    const Case cases[] = {
        {"2027-01-02T10:00:00.000Z", "3", true, base, 3},
        {"2027-01-02T10:00:00Z", "32", true, base, 32},
        {"2027-01-02 10:00:00.25", "1", true, base + 250'000, 1},
        {"2027-01-02T10:00:00.123456Z", "", true, base + 123'456, 0},
        {"2024-02-29T23:59:59.999Z", "7x", true, 1709251199999000, 0},
        {"2027-13-02T10:00:00.000Z", "33", false, 0, 0},
        {"2027-02-29T10:00:00.000Z", "3", false, 0, 3},
        {"2027-01-02T24:00:00.000Z", "0", false, 0, 0},
        {"2027-01-02T10:00:00.000Zjunk", "-1", false, 0, 0},
        {"yesterday", "3", false, 0, 3},
        {"", "3", false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::map<std::string, std::string> tags;
        if (*c.start)
            tags["HALVUE_START"] = c.start;
        if (*c.camera)
            tags["HALVUE_CAMERA"] = c.camera;
        const fs::path file = cam / "t.mkv";
        WriteSegment(file, Untagged(3, tags));
        SegmentInfo info;
        ASSERT_EQ(ReadSegmentInfo(file, info), 0);
        EXPECT_EQ(info.tagged, c.tagged);
        if (c.tagged) {
            EXPECT_EQ(info.startUs, c.startUs);
        }
        EXPECT_EQ(info.camera, c.slot);
        EXPECT_TRUE(info.finished);
        EXPECT_EQ(info.durationUs, 200'000);
        EXPECT_EQ(info.width, 64);
        // In a camera folder an untagged file still counts, under that camera's slot.
        AVIFileElement e;
        ASSERT_EQ(RecordedFileList::ReadFileInfo(e, file), 0);
        EXPECT_EQ(e.camera, c.slot != 0 ? c.slot : 6);
    }
    SegmentInfo untouched;
    untouched.camera = 9;
    std::ofstream(cam / "junk.mkv") << "not matroska";
    EXPECT_EQ(ReadSegmentInfo(cam / "junk.mkv", untouched), -1);
    EXPECT_EQ(ReadSegmentInfo(cam / "missing.mkv", untouched), -1);
    EXPECT_EQ(untouched.camera, 9);
}

TEST(ArchiveList, CameraFolderNames) {
    const std::pair<const char*, int> cases[] = {
        {"cam01", 1}, {"cam32", 32}, {"cam00", 0},  {"cam33", 0},
        {"cam1", 0},  {"Cam01", 0},  {"cam01x", 0}, {"", 0},
    };
    for (const auto& [name, slot] : cases)
        EXPECT_EQ(CameraSlotOfFolder(fs::path("/m") / name), slot) << name;
}

}  // namespace
}  // namespace halvue
