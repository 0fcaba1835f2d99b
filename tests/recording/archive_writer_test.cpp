// The segment writer and the folder lock on synthetic Motion-JPEG packets: where segments are
// cut, what they are called and tagged, the timestamps, file modes, and what a full disk or a
// deleted folder does. Every file is read back by ffprobe / ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "archive_test_support.h"
#include "halvue/archive.h"
#include "mjpeg_feed.h"

namespace halvue::test {
namespace {

constexpr int64_t kStart = 1798884000'000000;  // 2027-01-02 10:00:00 UTC in microseconds

unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

SegmentTags Tags() {
    SegmentTags tags;
    tags.cameraName = "Lobby";
    tags.slot = 7;
    tags.lens = 12;
    tags.mount = 2;
    tags.circle = FittedCircle{640.5f, 480, 450.25f, 1280, 960};
    return tags;
}

TEST(ArchiveWriter, SegmentsRollOnTimeAndSizeAndCarryTagsAndWallTimes) {
    TempDir tmp;
    const auto folder = CameraFolder(tmp.path() / "movies", 7);
    SegmentPolicy policy{folder, "%n_%Y%M%D_%h%m%s", 1};
    {
        SegmentWriter writer(policy, Tags());
        MjpegFeed feed(320, 240);
        writer.setStreams(feed.streams());
        // 100 s of pictures every 250 ms: one-minute segments cut at 60 s, then a picture size
        // change at 90 s starts a third.
        for (int64_t t = 0; t < 100'000'000; t += 250'000) {
            if (t == 90'000'000) {
                feed.setSize(160, 120);
                writer.setStreams(feed.streams());
            }
            ASSERT_TRUE(feed.write(writer, kStart + t)) << writer.failureText();
        }
        writer.endSegment();
        const auto closed = writer.takeClosed();
        ASSERT_EQ(closed.size(), 3u);
        EXPECT_EQ(closed[0].packets, 240);
        EXPECT_EQ(closed[1].firstWallMicros, kStart + 60'000'000);
        EXPECT_EQ(closed[2].firstWallMicros, kStart + 90'000'000);
        for (const auto& c : closed) EXPECT_TRUE(c.finished) << c.path;
    }
    const auto files = Segments(folder);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(Mode(folder), 0700u);
    const int64_t starts[] = {0, 60'000, 90'000};
    const size_t counts[] = {240, 120, 40};
    const int widths[] = {320, 320, 160};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(Mode(files[i]), 0600u);
        auto tags = FormatTags(files[i]);
        EXPECT_EQ(tags["title"], "Lobby");
        EXPECT_EQ(tags["HALVUE_CAMERA"], "7");
        EXPECT_EQ(tags["HALVUE_KIND"], "stream");
        EXPECT_EQ(tags["HALVUE_LENS"], "12");
        EXPECT_EQ(tags["HALVUE_MOUNT"], "2");
        EXPECT_EQ(tags["HALVUE_CIRCLE"], "640.5,480,450.25");
        EXPECT_EQ(tags["HALVUE_CIRCLE_SIZE"], "1280x960");
        EXPECT_EQ(tags["HALVUE_START"], ArchiveTimeText(kStart + starts[i] * 1000));
        EXPECT_NE(tags["duration"], "N/A") << "trailer written";
        const auto times = PacketTimes(files[i]);
        ASSERT_EQ(times.size(), counts[i]);
        // pts is the wall time from HALVUE_START in milliseconds.
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_EQ(times[k], static_cast<int64_t>(k) * 250);
        EXPECT_EQ(ProbeVideo(files[i])["width"], std::to_string(widths[i]));
        EXPECT_EQ(DecodedFrameCount(files[i]), static_cast<int>(counts[i]));
    }
    EXPECT_EQ(ArchiveTimeText(kStart + 1'234'567), "2027-01-02T10:00:01.234Z");
}

TEST(ArchiveWriter, ANameThatIsTakenGetsANumberAndNothingIsOverwritten) {
    TempDir tmp;
    const auto folder = tmp.path() / "cam01";
    // No time tokens: every segment wants the same name.
    SegmentPolicy policy{folder, "fixed", 1};
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "fixed.mkv") << "kept"; }
    SegmentWriter writer(policy, Tags());
    MjpegFeed feed(64, 48);
    writer.setStreams(feed.streams());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(feed.write(writer, kStart + i * 1'000'000)) << writer.failureText();
        writer.endSegment();
    }
    std::ifstream kept(folder / "fixed.mkv");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
    for (const char* name : {"fixed_2.mkv", "fixed_3.mkv", "fixed_4.mkv"})
        EXPECT_EQ(DecodedFrameCount(folder / name), 1) << name;
}

TEST(ArchiveWriter, PacketsBeforeTheFirstKeyframeAreSkipped) {
    TempDir tmp;
    SegmentWriter writer({tmp.path() / "cam02", "", 10}, Tags());
    MjpegFeed feed(64, 48);
    writer.setStreams(feed.streams());
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, 16);
    std::memset(packet->data, 0, 16);
    EXPECT_TRUE(writer.write(packet, kStart));  // not a keyframe
    av_packet_free(&packet);
    EXPECT_FALSE(writer.segmentOpen());
    EXPECT_EQ(writer.stats().packetsSkipped, 1);
    ASSERT_TRUE(feed.write(writer, kStart + 40'000));
    EXPECT_TRUE(writer.segmentOpen());
    // The timestamp name, as for dewarped recordings with an empty format.
    EXPECT_EQ(writer.currentPath().extension(), ".mkv");
}

// A full disk and a deleted folder both end the segment with what it holds readable, say so,
// and a later retry writes a new segment once the cause is gone.
TEST(ArchiveWriter, DiskFullAndDeletedFolderEndTheSegmentAndAreReported) {
    TempDir tmp;
    const auto movies = tmp.path() / "small";
    TmpfsMount mount(movies, "size=600k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto folder = movies / "cam03";
    MjpegFeed feed(640, 480);
    {
        // Below the free-space floor no segment is begun at all.
        SegmentWriter low({folder, "%h%m%s", 10, 1024 * 1024}, Tags());
        low.setStreams(feed.streams());
        EXPECT_FALSE(feed.write(low, kStart));
        EXPECT_EQ(low.failure(), ArchiveFailure::kDiskFull);
        EXPECT_NE(low.failureText().find("MB free"), std::string::npos) << low.failureText();
        EXPECT_TRUE(Segments(folder).empty());
    }
    SegmentWriter writer({folder, "%h%m%s", 10, 0}, Tags());
    writer.setStreams(feed.streams());
    int64_t t = kStart;
    bool ok = true;
    for (int i = 0; i < 2000 && ok; ++i, t += 40'000) ok = feed.write(writer, t);
    ASSERT_FALSE(ok);
    EXPECT_EQ(writer.failure(), ArchiveFailure::kDiskFull);
    EXPECT_NE(writer.failureText().find("No space left on device"), std::string::npos)
        << writer.failureText();
    EXPECT_FALSE(writer.segmentOpen());
    auto files = Segments(folder);
    ASSERT_EQ(files.size(), 1u);
    // Everything but the cluster that did not fit is there.
    EXPECT_GT(std::stoi(ProbeVideo(files[0])["nb_read_frames"]), 0);

    // Room again; the retry writes a new segment.
    std::filesystem::remove(files[0]);
    writer.retryFailed();
    t += 1'000'000;
    ASSERT_TRUE(feed.write(writer, t)) << writer.failureText();
    ASSERT_TRUE(writer.segmentOpen());
    ASSERT_TRUE(feed.write(writer, t + 40'000));

    // The folder goes away under the open segment.
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(feed.write(writer, t + 80'000));
    EXPECT_EQ(writer.failure(), ArchiveFailure::kFolderGone);
    EXPECT_NE(writer.failureText().find("deleted"), std::string::npos);
    writer.retryFailed();
    ASSERT_TRUE(feed.write(writer, t + 2'000'000)) << writer.failureText();
    EXPECT_EQ(Mode(folder), 0700u) << "made again";
    writer.endSegment();
    EXPECT_EQ(Segments(folder).size(), 1u);
}

// A writer that cannot keep up never holds the source back: what does not fit in the queue is
// dropped and counted, up to the next keyframe that fits, so no picture is stored without the
// ones it refers to.
TEST(ArchiveWriter, AFullQueueDropsUpToTheNextKeyframe) {
    TempDir tmp;
    MjpegFeed feed(64, 48);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ArchiveSink::Options options;
    options.queueBytes = 5 * feed.size();
    bool first = true;
    options.onSegment = [&](const ArchiveSegment&, bool closed) {
        if (!closed && first) {
            first = false;
            entered.set_value();
            released.wait();  // the disk is slow
        }
    };
    ArchiveSink sink({tmp.path() / "cam05", "q", 10}, Tags(), options);
    sink.onStreams(feed.streams());
    feed.send(sink, kStart, true);
    entered.get_future().wait();
    for (int i = 1; i <= 9; ++i) feed.send(sink, kStart + i * 40'000, false);
    feed.send(sink, kStart + 400'000, true);  // a keyframe, but the queue is still full
    release.set_value();
    ASSERT_TRUE(Eventually([&] { return sink.status().packets == 6; }));
    feed.send(sink, kStart + 440'000, true);
    feed.send(sink, kStart + 480'000, false);
    sink.finish();
    ASSERT_TRUE(sink.wait(std::chrono::seconds(10)));
    const ArchiveStatus status = sink.status();
    EXPECT_EQ(status.dropped, 5);
    EXPECT_EQ(status.packets, 8);
    ASSERT_EQ(status.closedSegments.size(), 1u);
    EXPECT_EQ(PacketTimes(status.closedSegments[0].path),
              (std::vector<int64_t>{0, 40, 80, 120, 160, 200, 440, 480}));
}

TEST(ArchiveWriter, TheFolderLockKeepsASecondRecorderOut) {
    TempDir tmp;
    const auto folder = CameraFolder(tmp.path(), 4);
    std::string error;
    auto first = FolderLock::Acquire(folder, 4, "Gate", "halvue", error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(Mode(folder / ".lock"), 0600u);
    std::ifstream in(folder / ".lock");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "pid " + std::to_string(::getpid()) + " halvue");

    auto second = FolderLock::Acquire(folder, 4, "Gate", "halvue-cli archive", error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, "camera 04 (Gate) is already being recorded by another Halvue process (pid " +
                         std::to_string(::getpid()) + ")");
    first.reset();
    EXPECT_TRUE(FolderLock::Acquire(folder, 4, "Gate", "halvue-cli archive", error)) << error;
}

}  // namespace
}  // namespace halvue::test
