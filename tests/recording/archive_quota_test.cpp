// The source recording within the movie folder's quota and each camera's retention age: four
// writers at once over a folder of older AVI recordings and segments, a quota with nothing left
// to delete, and which files the retention takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "halvue/archive.h"
#include "halvue/platform/text.h"
#include "halvue/recording/recorded_file_list.h"
#include "mjpeg_feed.h"
#include "segment_fixture.h"

namespace halvue::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kStart = 1798884000'000000;  // 2027-01-02 10:00:00 UTC in microseconds
constexpr int64_t kDayUs = int64_t{86400} * 1000000;
constexpr int kCameras = 4;

// Bytes of every file under `folder` as they are on the disk now; files that go while it
// counts are skipped.
int64_t FolderBytes(const fs::path& folder) {
    int64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        const auto size = fs::file_size(it->path(), sizeError);
        if (!sizeError && it->path().filename() != ".lock")
            bytes += static_cast<int64_t>(size);
    }
    return bytes;
}

SegmentTags Tags(int slot) {
    SegmentTags tags;
    tags.cameraName = "Cam" + std::to_string(slot);
    tags.slot = slot;
    return tags;
}

SegmentPolicy Policy(const fs::path& movies, int slot, std::shared_ptr<RecordedFileList> list,
                     int64_t reserve, int minutes = 1) {
    SegmentPolicy policy;
    policy.folder = CameraFolder(movies, slot);
    policy.nameFormat = "%n_%Y%M%D_%h%m%s";
    policy.segmentMinutes = minutes;
    policy.minimumFreeBytes = 0;
    policy.fileList = std::move(list);
    policy.roomReserveBytes = reserve;
    return policy;
}

// A month-old folder: dewarped AVI recordings (no camera) and camera-stream segments of
// cameras 5 to 8, alternating by the half hour, so the oldest are of both kinds.
void FillWithOldRecordings(const fs::path& movies, int count) {
    fs::create_directories(movies);
    for (int camera = 5; camera <= 8; ++camera)
        fs::create_directories(CameraFolder(movies, camera));
    int64_t aviFirstUs = 0;
    for (int k = 0; k < count; ++k) {
        if (k % 2 == 0) {
            std::vector<platform::SystemTime> times;
            for (int f = 0; f < 60; ++f) times.push_back(Time(2026, 12, 1, k, 0, f, 0));
            const fs::path path = movies / ("old_" + std::to_string(k) + ".avi");
            WriteRecording(path, times, 320, 240, 1000000);
            // Its times are local: the segments are placed from what the list reads.
            RecordingElement e;
            ASSERT_EQ(RecordedFileList::ReadFileInfo(e, path), 0);
            aviFirstUs = e.firstUs;
        } else {
            const int camera = 5 + k % 4;
            SegmentPlan plan = Segment((aviFirstUs + 1'800'000'000) / 1000, camera, 60, 1000);
            plan.width = 320;
            plan.height = 240;
            WriteSegment(CameraFolder(movies, camera) / ("old_" + std::to_string(k) + ".mkv"),
                         plan);
        }
    }
}

// Four cameras recording at once need more than the quota leaves: the oldest closed files of
// any kind and camera make room, in age order, while the open segments count, so the folder
// never passes the quota by more than a packet per writer.
TEST(ArchiveQuota, FourWritersDeleteTheOldestClosedFilesAndStayWithinTheQuota) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    FillWithOldRecordings(movies, 12);
    auto list = std::make_shared<RecordedFileList>();
    list->Rescan(movies);
    const std::vector<RecordingElement> before = list->Files();
    ASSERT_EQ(before.size(), 12u);
    const int64_t oldBytes = list->totalBytes();

    MjpegFeed probe(320, 240);
    const int packetBytes = probe.size();
    constexpr int kPackets = 130;  // at two a second: one roll-over each
    // The writers bring about two thirds of the old files' bytes; a third is free.
    const int64_t written = int64_t{kCameras} * kPackets * packetBytes;
    ASSERT_LT(written, oldBytes) << "the old files must be able to make the room";
    const int64_t quota = oldBytes + written / 3;
    list->setMaximumBytes(quota);
    const int64_t reserve = 4 * packetBytes;
    const int64_t slack = kCameras * (packetBytes + 8192);

    std::atomic<int64_t> worstAccounted{INT64_MIN};
    std::atomic<int64_t> worstOnDisk{INT64_MIN};
    auto raise = [](std::atomic<int64_t>& worst, int64_t value) {
        int64_t seen = worst.load();
        while (value > seen && !worst.compare_exchange_weak(seen, value)) {
        }
    };
    std::atomic<bool> writing{true};
    std::thread monitor([&] {
        while (writing.load()) {
            raise(worstOnDisk, FolderBytes(movies) - quota);
            std::this_thread::sleep_for(1ms);
        }
    });

    std::vector<std::vector<fs::path>> deleted(kCameras);
    std::vector<std::vector<ArchiveSegment>> closed(kCameras);
    std::vector<std::string> problems(kCameras);
    std::vector<std::thread> writers;
    for (int c = 0; c < kCameras; ++c) {
        writers.emplace_back([&, c] {
            const int slot = c + 1;
            MjpegFeed feed(320, 240);
            SegmentWriter writer(Policy(movies, slot, list, reserve), Tags(slot));
            writer.setStreams(feed.streams());
            for (int i = 0; i < kPackets; ++i) {
                if (!feed.write(writer, kStart + int64_t{i} * 500'000)) {
                    problems[c] = "write " + std::to_string(i) + ": " + writer.failureText();
                    break;
                }
                raise(worstAccounted, list->totalBytes() + list->openBytes() - quota);
                if (i == 10) {
                    // The open segment counts with at least what is on the disk.
                    const auto open = list->OpenFiles();
                    const auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) {
                        return o.first == writer.currentPath();
                    });
                    if (it == open.end() ||
                        it->second < static_cast<int64_t>(fs::file_size(writer.currentPath())))
                        problems[c] = "the open segment is not counted";
                }
            }
            writer.endSegment();
            deleted[c] = writer.takeDeleted();
            closed[c] = writer.takeClosed();
        });
    }
    for (auto& w : writers) w.join();
    writing = false;
    monitor.join();
    for (int c = 0; c < kCameras; ++c) EXPECT_EQ(problems[c], "") << "camera " << c + 1;

    EXPECT_LE(worstAccounted.load(), slack);
    EXPECT_LE(worstOnDisk.load(), slack);
    EXPECT_LE(FolderBytes(movies), quota);

    // What went are the oldest old files, AVI and segments alike, and nothing written now.
    std::set<fs::path> gone;
    for (const auto& d : deleted) gone.insert(d.begin(), d.end());
    ASSERT_FALSE(gone.empty());
    std::vector<RecordingElement> oldest = before;
    std::sort(oldest.begin(), oldest.end(),
              [](const auto& a, const auto& b) { return a.firstUs < b.firstUs; });
    std::set<fs::path> expected;
    std::set<RecordingKind> kinds;
    for (size_t k = 0; k < gone.size(); ++k) {
        expected.insert(oldest[k].path);
        kinds.insert(oldest[k].kind);
    }
    EXPECT_EQ(gone, expected);
    EXPECT_EQ(kinds.size(), 2u) << "both kinds among the deleted";
    for (const fs::path& path : gone) EXPECT_FALSE(fs::exists(path)) << path;

    // Every segment written is there and listed with its camera and first time.
    const std::vector<RecordingElement> after = list->Files();
    for (int c = 0; c < kCameras; ++c) {
        ASSERT_EQ(closed[c].size(), 2u) << "camera " << c + 1;
        for (const ArchiveSegment& s : closed[c]) {
            EXPECT_TRUE(s.finished) << s.path;
            const auto it = std::find_if(after.begin(), after.end(),
                                         [&](const auto& e) { return e.path == s.path; });
            ASSERT_NE(it, after.end()) << s.path;
            EXPECT_EQ(it->kind, RecordingKind::kStream);
            EXPECT_EQ(it->camera, c + 1);
            EXPECT_EQ(it->firstUs / 1000, s.firstWallMicros / 1000);
            EXPECT_EQ(it->size, static_cast<int64_t>(fs::file_size(s.path)));
        }
    }
    EXPECT_EQ(list->openBytes(), 0);
    EXPECT_EQ(list->totalBytes(), FolderBytes(movies));
}

// When no closed file is left to delete, each writer ends its segment (finished and listed)
// and stops with the quota reason; a recorder of another folder keeps its file; a larger quota
// lets writing go on in a new segment.
TEST(ArchiveQuota, WithNothingLeftToDeleteRecordingStopsForTheQuota) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    FillWithOldRecordings(movies, 2);
    // A segment another recorder is still writing: its folder is locked and the file open.
    const fs::path busy = CameraFolder(movies, 9) / "busy.mkv";
    fs::create_directories(busy.parent_path());
    WriteSegment(tmp.path() / "whole.mkv",
                 WithCutCopy(Segment((kStart - 40 * kDayUs) / 1000, 9, 30, 1000), busy));
    std::string error;
    auto lock = FolderLock::Acquire(busy.parent_path(), 9, "Yard", "halvue", error);
    ASSERT_TRUE(lock) << error;
    const int busyFd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busyFd, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{busyFd};

    auto list = std::make_shared<RecordedFileList>();
    list->Rescan(movies);
    const std::vector<RecordingElement> before = list->Files();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(std::any_of(before.begin(), before.end(),
                            [&](const auto& e) { return e.path == busy && e.inProgress; }));
    MjpegFeed probe(320, 240);
    const int64_t reserve = 2 * probe.size();
    const int64_t quota = list->totalBytes() + 40 * probe.size();
    list->setMaximumBytes(quota);

    ArchiveSink::Options options;
    options.retryAfter = 1h;
    std::vector<std::unique_ptr<ArchiveSink>> sinks;
    for (int slot = 1; slot <= kCameras; ++slot) {
        sinks.push_back(std::make_unique<ArchiveSink>(Policy(movies, slot, list, reserve, 60),
                                                      Tags(slot), options));
        sinks.back()->onStreams(probe.streams());
    }
    auto allStopped = [&] {
        return std::all_of(sinks.begin(), sinks.end(), [](const auto& s) {
            const ArchiveStatus status = s->status();
            return status.failure == ArchiveFailure::kQuota && !status.recording;
        });
    };
    for (int i = 0; i < 400 && !allStopped(); ++i) {
        for (auto& sink : sinks) probe.send(*sink, kStart + int64_t{i} * 40'000, true);
        std::this_thread::sleep_for(2ms);
    }
    for (int i = 0; i < 500 && !allStopped(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(allStopped());
    EXPECT_LE(FolderBytes(movies), quota + kCameras * (probe.size() + 8192));

    // The old files went first; the segments closed by the quota were then deleted by the
    // writers still going, all but the in-progress file of the locked folder.
    std::set<fs::path> gone;
    std::set<fs::path> written;
    for (auto& sink : sinks) {
        const ArchiveStatus s = sink->status();
        EXPECT_STREQ(ArchiveStopText(s.failure), "Rec stopped: quota full");
        EXPECT_NE(s.lastError.find("quota full"), std::string::npos) << s.lastError;
        EXPECT_EQ(s.quotaStops, 1);
        ASSERT_EQ(s.closedSegments.size(), 1u);
        EXPECT_TRUE(s.closedSegments[0].finished);
        EXPECT_GT(s.closedSegments[0].packets, 0);
        written.insert(s.closedSegments[0].path);
        gone.insert(s.quotaDeleted.begin(), s.quotaDeleted.end());
    }
    for (const RecordingElement& e : before) {
        if (!e.inProgress) {
            EXPECT_TRUE(gone.count(e.path)) << e.path;
        }
    }
    EXPECT_TRUE(fs::exists(busy));
    std::set<fs::path> listed;
    for (const RecordingElement& e : list->Files()) listed.insert(e.path);
    EXPECT_TRUE(listed.count(busy));
    for (const fs::path& path : written)
        EXPECT_NE(listed.count(path) + gone.count(path), 0u) << path;
    EXPECT_EQ(list->totalBytes(), FolderBytes(movies));

    // Room again: writing goes on in a new segment.
    for (auto& sink : sinks) sink->finish();
    for (auto& sink : sinks) EXPECT_TRUE(sink->wait(10s));
    list->setMaximumBytes(list->totalBytes() + 100 * probe.size());
    SegmentWriter writer(Policy(movies, 1, list, reserve, 60), Tags(1));
    writer.setStreams(probe.streams());
    EXPECT_TRUE(probe.write(writer, kStart + 60'000'000));
    EXPECT_TRUE(writer.segmentOpen());

    // Max Size 0 cannot hold a segment: writing stops without deleting anything for it.
    const size_t count = list->Files().size();
    list->setMaximumBytes(0);
    EXPECT_FALSE(probe.write(writer, kStart + 60'040'000));
    EXPECT_EQ(writer.failure(), ArchiveFailure::kQuota);
    EXPECT_TRUE(writer.takeDeleted().empty());
    EXPECT_EQ(list->Files().size(), count + 1) << "the stopped segment is listed";
}

// A segment deleted while written stops counting and is not listed.
TEST(ArchiveQuota, ASegmentDeletedWhileWrittenStopsCounting) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    auto list = std::make_shared<RecordedFileList>();
    list->Rescan(movies);
    MjpegFeed feed(64, 48);
    SegmentWriter writer(Policy(movies, 2, list, 1024), Tags(2));
    writer.setStreams(feed.streams());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(feed.write(writer, kStart + int64_t{i} * 100'000));
    EXPECT_GT(list->openBytes(), 0);
    fs::remove(writer.currentPath());
    EXPECT_FALSE(feed.write(writer, kStart + 300'000));
    EXPECT_EQ(writer.failure(), ArchiveFailure::kFolderGone);
    EXPECT_EQ(list->openBytes(), 0);
    EXPECT_TRUE(list->Files().empty());
    EXPECT_EQ(list->totalBytes(), 0);
}

// Each camera's files older than its own retention age go, and only those: other cameras
// keep theirs, 0 keeps everything, and a camera no longer configured keeps its rule off.
TEST(ArchiveRetention, DeletesExactlyTheFilesOlderThanEachCamerasAge) {
    TempDir tmp;
    const fs::path movies = tmp.path() / "movies";
    const int64_t now = kStart;
    const double ages[] = {0.5, 1.5, 2.5, 4.0};  // days before now, of each file's last frame
    struct Case {
        int camera;
        bool defined;
        int retentionDays;
        std::vector<double> kept;
    };
    const Case cases[] = {
        {1, true, 1, {0.5}},
        {2, true, 3, {0.5, 1.5, 2.5}},
        {3, true, 0, {0.5, 1.5, 2.5, 4.0}},
        {4, false, 1, {0.5, 1.5, 2.5, 4.0}},
    };
    Configuration config;
    for (const Case& c : cases) {
        fs::create_directories(CameraFolder(movies, c.camera));
        config.cameras[static_cast<size_t>(c.camera)].defined = c.defined ? 1 : 0;
        config.extras[static_cast<size_t>(c.camera)].recording.retentionDays = c.retentionDays;
        for (double age : ages) {
            const int64_t lastMs = (now - static_cast<int64_t>(age * kDayUs)) / 1000;
            WriteSegment(CameraFolder(movies, c.camera) /
                             ("age" + std::to_string(static_cast<int>(age * 10)) + ".mkv"),
                         Segment(lastMs - 9000, c.camera, 10, 1000));
        }
    }
    auto list = std::make_shared<RecordedFileList>();
    list->Rescan(movies);
    ASSERT_EQ(list->Files().size(), 16u);

    std::vector<fs::path> deleted;
    const int count = ApplyCameraRetention(*list, config, now, &deleted);
    EXPECT_EQ(count, static_cast<int>(deleted.size()));
    EXPECT_EQ(count, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        std::vector<double> kept;
        for (double age : ages) {
            const fs::path path = CameraFolder(movies, c.camera) /
                                  ("age" + std::to_string(static_cast<int>(age * 10)) + ".mkv");
            if (fs::exists(path))
                kept.push_back(age);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(list->Segments(c.camera, 0, INT64_MAX).size(), c.kept.size());
    }
    // Applied again, nothing more is old enough.
    EXPECT_EQ(ApplyCameraRetention(*list, config, now), 0);
}

}  // namespace
}  // namespace halvue::test
