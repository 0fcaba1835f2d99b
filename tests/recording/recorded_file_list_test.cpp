/*
 * Tests the list of recordings against real files in temporary directories. Recordings are written
 * by the fixture or frame by frame with the AVI writer, then enter a RecordedFileList through
 * Rescan or AddFile, and the tests compare order, frame data and the byte total that Room is
 * worked out from. Later tests cut files short as a killed recorder would, and check that a scan
 * repairs them through to the same end even if an earlier repair was interrupted. The last test
 * aims at the AVI reader's walk over chunks.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/avi_writer.h"
#include "halvue/recording/recorded_file_list.h"
#include "recording_fixture.h"

namespace halvue {
namespace {

using test::TempDir;
using test::Time;
using test::WriteRecording;

// Keeps the list's own order, so a comparison with the result checks sorting as well as content.
std::vector<std::string> Names(const RecordedFileList& list) {
    std::vector<std::string> names;
    for (const auto& e : list.Files()) names.push_back(e.path.filename().string());
    return names;
}

// Binary mode and a full read, because the repair tests compare files byte for byte.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Throws if the file does not exist, so call it only for files a test has written.
std::int64_t Size(const std::filesystem::path& p) {
    return static_cast<std::int64_t>(std::filesystem::file_size(p));
}

TEST(RecordedFileList, ScanListsOurRecordingsInTheWholeTreeAndNothingElse) {
    TempDir tmp;
    const auto top = tmp.path() / "movies";
    std::filesystem::create_directories(top / "2024" / "06");
    WriteRecording(top / "a.avi", {Time(2024, 6, 1, 8, 0, 0, 0), Time(2024, 6, 1, 8, 0, 1, 0)}, 32,
                   16, 500000);
    WriteRecording(top / "2024" / "06" / "b.avi", {Time(2024, 6, 2, 8, 0, 0, 0)}, 32, 16, 100000);
    // This file and the next are whole recordings, yet the scan must pass over both: only names
    // ending in lower-case ".avi" are taken.
    WriteRecording(top / "UPPER.AVI", {Time(2024, 6, 3, 8, 0, 0, 0)}, 32, 16, 100000);
    WriteRecording(top / "a.avi.bak", {Time(2024, 6, 4, 8, 0, 0, 0)}, 32, 16, 100000);
    std::ofstream(top / "broken.avi") << "RIFF....AVI garbage";
    std::ofstream(top / "notes.txt") << "x";
    // A directory whose name fits must not be taken for a recording.
    std::filesystem::create_directory(top / "dir.avi");
    // An AVI from another program: valid, but its frames carry no capture time.
    const auto foreign = top / "foreign.avi";
    // Needs ffmpeg on the machine that runs the tests.
    const auto r = test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=5", "-frames:v", "3", "-c:v", "mjpeg",
                                     foreign.string()});
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(foreign));

    // A recording still being written has no index yet; it is listed once it is closed. Its
    // recorder holds the file's lock, so the scan leaves it alone rather than repairing it.
    RawFile open;
    ASSERT_TRUE(open.open(top / "recording.avi", RawFile::Mode::CreateWrite));
    // `open` lives until the end of the test, so the lock is held during each of the rescans
    // below.
    ASSERT_TRUE(open.lockExclusive(true));
    FrameIndex index;
    // The header is first written from an index with one placeholder entry. clear() then removes
    // it, so that the index holds just the frames really written.
    index.entries.push_back({1000, 30});
    ASSERT_EQ(WriteAviHeader(10, open, index, 4096, 4096), 0);
    index.clear();
    const auto jpeg = test::MakeStampedJpeg(16, 16, Time(2024, 6, 5, 8, 0, 0, 0));
    ASSERT_EQ(WriteAviFrame(index, open, jpeg.data(), jpeg.size()), 0);
    ASSERT_EQ(UpdateAviHeaderInPlace(open, index, 100000, 16, 16), 0);

    RecordedFileList list;
    list.Rescan(top);
    // Newest first: b.avi is from 2 June and a.avi from 1 June. The files that are passed over
    // must not count towards the total either.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.avi", "a.avi"}));
    EXPECT_EQ(list.totalBytes(), Size(top / "a.avi") + Size(top / "2024" / "06" / "b.avi"));

    // A rescan starts over: a deleted recording disappears, a missing directory lists nothing.
    std::filesystem::remove(top / "a.avi");
    list.Rescan(top);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.avi"}));
    list.Rescan(tmp.path() / "missing");
    EXPECT_TRUE(list.Files().empty());
    EXPECT_EQ(list.totalBytes(), 0);
}

TEST(RecordedFileList, ReadFileInfoTakesTimesAndSizeFromTheFrames) {
    TempDir tmp;
    const auto path = tmp.path() / "info.avi";
    WriteRecording(path,
                   {Time(2024, 12, 31, 23, 59, 59, 900), Time(2025, 1, 1, 0, 0, 0, 100),
                    Time(2025, 1, 1, 0, 0, 0, 500), Time(2025, 1, 1, 0, 0, 1, 100)},
                   72, 40, 400000);
    AVIFileElement e;
    ASSERT_EQ(RecordedFileList::ReadFileInfo(e, path), 0);
    EXPECT_EQ(e.path, path);
    EXPECT_EQ(e.size, Size(path));
    EXPECT_GT(e.lastWriteTime, 1700000000);
    EXPECT_EQ(e.firstFrameTime, Time(2024, 12, 31, 23, 59, 59, 900));
    EXPECT_EQ(e.lastFrameTime, Time(2025, 1, 1, 0, 0, 1, 100));
    EXPECT_EQ(e.frameCount, 4);
    // The time per frame comes from the frames, not from the 400000 given to the writer:
    // 23:59:59.900 to 00:00:01.100 is 1200 ms, divided by the 4 frames and not by the 3 gaps
    // between them, which gives 300.
    EXPECT_EQ(e.msPerFrame, 1200 / 4);
    EXPECT_EQ(e.width, 72);
    EXPECT_EQ(e.height, 40);

    AVIFileElement untouched;
    // A marker value: a failed read has to leave the caller's element as it was.
    untouched.size = 7;
    EXPECT_EQ(RecordedFileList::ReadFileInfo(untouched, tmp.path() / "none.avi"), -1);
    EXPECT_EQ(untouched.size, 7);
}

TEST(RecordedFileList, InsertsNewestFirstAndKeepsArrivalOrderForEqualTimes) {
    TempDir tmp;
    struct Rec {
        const char* name;
        platform::SystemTime first;
    };
    const Rec recs[] = {
        {"t1.avi", Time(2024, 1, 1, 10, 0, 0, 0)},
        {"t3.avi", Time(2024, 1, 1, 12, 0, 0, 0)},
        {"t2.avi", Time(2024, 1, 1, 11, 0, 0, 0)},
        {"t3-later.avi", Time(2024, 1, 1, 12, 0, 0, 0)},
        {"t3-ms.avi", Time(2024, 1, 1, 12, 0, 0, 1)},
        {"t0-year.avi", Time(2023, 12, 31, 23, 59, 59, 999)},
    };
    RecordedFileList list;
    std::int64_t total = 0;
    // Files arrive out of order, so each AddFile has to find the right place instead of appending.
    for (const Rec& r : recs) {
        WriteRecording(tmp.path() / r.name, {r.first}, 16, 16, 100000);
        ASSERT_EQ(list.AddFile(tmp.path() / r.name), 0) << r.name;
        total += Size(tmp.path() / r.name);
    }
    // One millisecond puts t3-ms.avi ahead of t3.avi. t3-later.avi has the same time as t3.avi and
    // goes behind it because it was added later. The year counts before the clock time, so
    // 23:59:59.999 on the last day of 2023 comes last.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"t3-ms.avi", "t3.avi", "t3-later.avi",
                                                     "t2.avi", "t1.avi", "t0-year.avi"}));
    EXPECT_EQ(list.totalBytes(), total);

    // A file that is no recording changes nothing.
    std::ofstream(tmp.path() / "bad.avi") << "nothing";
    EXPECT_EQ(list.AddFile(tmp.path() / "bad.avi"), -1);
    EXPECT_EQ(list.totalBytes(), total);
    EXPECT_EQ(list.Files().size(), std::size(recs));
}

TEST(RecordedFileList, ARecordingWrittenAgainUnderTheSameNameCountsOnce) {
    TempDir tmp;
    const auto path = tmp.path() / "same.avi";
    RecordedFileList list;
    WriteRecording(path, {Time(2024, 1, 1, 10, 0, 0, 0)}, 16, 16, 100000);
    ASSERT_EQ(list.AddFile(path), 0);
    // The second recording has more and larger frames, so the total is right only if the old size
    // is taken off before the new one is added.
    WriteRecording(path, {Time(2024, 1, 1, 10, 30, 0, 0), Time(2024, 1, 1, 10, 30, 1, 0)}, 64, 64,
                   100000);
    ASSERT_EQ(list.AddFile(path), 0);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_EQ(list.Files()[0].frameCount, 2);
    EXPECT_EQ(list.totalBytes(), Size(path));
}

TEST(RecordedFileList, RoomIsMaximumLessTotal) {
    TempDir tmp;
    WriteRecording(tmp.path() / "r.avi", {Time(2024, 1, 1, 10, 0, 0, 0)}, 16, 16, 100000);
    const std::int64_t size = Size(tmp.path() / "r.avi");
    RecordedFileList list;
    // Without any setting the maximum is 10 GB, counted as 10 * 2^30 bytes.
    EXPECT_EQ(list.maximumBytes(), std::int64_t{10} << 30);
    EXPECT_EQ(list.Room(), std::int64_t{10} << 30);

    struct Case {
        std::int64_t maxSizeGB;
        std::int64_t room;
    };
    // Zero and negative maxima leave a room of 0, never a negative one. 2^40 GB would be 2^70
    // bytes, more than 64 bits hold, so the maximum stops at the largest int64.
    const Case cases[] = {
        {0, 0},
        {-3, 0},
        {1, (std::int64_t{1} << 30) - size},
        {4, (std::int64_t{4} << 30) - size},
        {std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max() - size},  // saturates
    };
    for (const Case& c : cases) {
        // Each round scans the same directory again; the total stays at one file's size only
        // because a rescan starts from zero.
        list.SetMaximumAndRescan(c.maxSizeGB, tmp.path());
        EXPECT_EQ(list.totalBytes(), size);
        EXPECT_EQ(list.Room(), c.room) << c.maxSizeGB;
    }
    // Room reaches 0 when the maximum is exactly used up.
    list.setMaximumBytes(size);
    EXPECT_EQ(list.Room(), 0);
}

TEST(RecordedFileList, FilesAddedDuringARescanAreListedOnce) {
    TempDir tmp;
    for (int i = 0; i < 8; ++i)
        WriteRecording(tmp.path() / ("old" + std::to_string(i) + ".avi"),
                       {Time(2024, 1, 1, 9, 0, i, 0)}, 16, 16, 100000);
    // These files are on disk before the scan starts, so the scan and the worker's AddFile can
    // both come across the same one. Whichever is first, it must end up in the list once.
    std::vector<std::filesystem::path> fresh;
    for (int i = 0; i < 8; ++i) {
        fresh.push_back(tmp.path() / ("new" + std::to_string(i) + ".avi"));
        WriteRecording(fresh.back(), {Time(2024, 1, 1, 10, 0, i, 0)}, 16, 16, 100000);
    }
    RecordedFileList list;
    std::thread worker([&] {
        for (const auto& p : fresh) list.AddFile(p);
    });
    list.Rescan(tmp.path());
    // Joined before the list is read, so that all eight AddFile calls have finished: 8 old and 8
    // new files make 16.
    worker.join();
    const auto files = list.Files();
    EXPECT_EQ(files.size(), 16u);
    std::int64_t sum = 0;
    for (const auto& e : files) sum += e.size;
    EXPECT_EQ(list.totalBytes(), sum);
}

// What a recorder leaves when it is killed: the placeholder header, `frames` frames, and the
// header refreshed after `refreshedAfter` of them (0: never). Returns the frame index.
FrameIndex WriteCutRecording(const std::filesystem::path& path, int frames, int refreshedAfter) {
    RawFile file;
    EXPECT_TRUE(file.open(path, RawFile::Mode::CreateWrite));
    FrameIndex index;
    index.entries.push_back({1000, 30});
    EXPECT_EQ(WriteAviHeader(10, file, index, 4096, 4096), 0);
    index.clear();
    for (int i = 0; i < frames; ++i) {
        // Frames are 100 ms apart: i = 13 is second 1, millisecond 300. The seconds stay below 60
        // as long as there are no more than 600 frames.
        const auto jpeg = test::MakeStampedJpeg(
            48, 32, Time(2024, 6, 5, 8, 0, i / 10, (i % 10) * 100), static_cast<unsigned>(i));
        EXPECT_EQ(WriteAviFrame(index, file, jpeg.data(), jpeg.size()), 0);
        // i + 1 is at least 1, so a refreshedAfter of 0 never matches and the placeholder header
        // stays.
        if (i + 1 == refreshedAfter) {
            EXPECT_EQ(UpdateAviHeaderInPlace(file, index, 100000, 48, 32), 0);
        }
    }
    return index;
}

TEST(RecordedFileList, CrashCutRecordingsAreRepairedListedAndCounted) {
    struct Case {
        const char* name;
        int refreshedAfter;
        std::int64_t cut;  // bytes taken off the end of the last frame's filler
        int frames;        // frames the repaired file holds
    };
    const Case cases[] = {
        {"cut after a whole frame", 4, 0, 6},   {"cut inside the last filler", 4, 100, 6},
        {"cut inside the last frame", 4, 0, 5},  // `cut` set below: into the frame's data
        {"never refreshed", 0, 0, 6},           {"refreshed after the last frame", 6, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto path = tmp.path() / "cut.avi";
        const FrameIndex index = WriteCutRecording(path, 6, c.refreshedAfter);
        // The case that expects 5 frames needs a cut that depends on the file: the whole of the
        // last filler plus 16 bytes before it, which damages the sixth frame so that it has to be
        // dropped.
        std::int64_t cut = c.cut;
        if (c.frames == 5)
            cut = index.lastFillerSize + 16;
        std::filesystem::resize_file(
            path, std::filesystem::file_size(path) - static_cast<std::uintmax_t>(cut));

        RecordedFileList list;
        list.Rescan(tmp.path());
        ASSERT_EQ(list.Files().size(), 1u);
        const AVIFileElement e = list.Files()[0];
        EXPECT_EQ(e.frameCount, c.frames);
        EXPECT_EQ(e.width, 48);
        EXPECT_EQ(e.height, 32);
        EXPECT_EQ(e.firstFrameTime, Time(2024, 6, 5, 8, 0, 0, 0));
        EXPECT_EQ(list.totalBytes(), Size(path)) << "the quota must count it";
        // The frame count is confirmed by reading the repaired file in two further ways, so an
        // index that only satisfies our own reader is not enough. ProbeVideo returns text, hence
        // to_string.
        EXPECT_EQ(test::DecodedFrameCount(path), c.frames);
        EXPECT_EQ(test::ProbeVideo(path)["nb_read_frames"], std::to_string(c.frames));

        // Repaired once: a second scan reads it as it is.
        const std::string repaired = ReadFile(path);
        list.Rescan(tmp.path());
        EXPECT_EQ(list.Files().size(), 1u);
        EXPECT_EQ(ReadFile(path), repaired);
    }
}

TEST(RecordedFileList, RepairLeavesAlonePartsItCannotTrust) {
    TempDir tmp;
    // Not one whole frame: nothing to list, and nothing is changed.
    const auto empty = tmp.path() / "empty.avi";
    WriteCutRecording(empty, 1, 0);
    // Leaves the header and the first 100 bytes of the only frame.
    std::filesystem::resize_file(empty, kAviHeaderSize + 100);
    const std::string before = ReadFile(empty);
    EXPECT_EQ(RepairAviIndex(empty), AviRepair::kNotRepairable);
    EXPECT_EQ(ReadFile(empty), before);
    // A finished recording needs nothing.
    const auto whole = tmp.path() / "whole.avi";
    WriteRecording(whole, {Time(2024, 6, 1, 8, 0, 0, 0)}, 32, 16, 100000);
    EXPECT_EQ(RepairAviIndex(whole), AviRepair::kNotNeeded);
}

// The states a repair passes through, as a crash would leave them: each must still list with
// every frame, so a second crash loses nothing more.
TEST(RecordedFileList, RepairInterruptedAtAnyStepLosesNothing) {
    TempDir tmp;
    const auto path = tmp.path() / "cut.avi";
    // The header on disk was last refreshed after 3 frames, so the other 2 can be found only by
    // looking at the data behind it.
    WriteCutRecording(path, 5, 3);
    const std::string cut = ReadFile(path);
    ASSERT_EQ(RepairAviIndex(path), AviRepair::kRepaired);
    const std::string done = ReadFile(path);
    ASSERT_GT(done.size(), cut.size());

    // Index written and the file cut, the header not yet rewritten.
    const auto copy = tmp.path() / "states" / "state.avi";
    std::filesystem::create_directories(copy.parent_path());
    // ReadFileInfo comes first: all 5 frames must be readable before the rescan completes the
    // repair. The ASSERTs leave only the lambda, so a failure in the first state does not stop the
    // second from being checked.
    const auto check = [&](const std::string& bytes) {
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        AVIFileElement e;
        ASSERT_EQ(RecordedFileList::ReadFileInfo(e, copy), 0);
        EXPECT_EQ(e.frameCount, 5);
        RecordedFileList list;
        list.Rescan(copy.parent_path());
        ASSERT_EQ(list.Files().size(), 1u);
        EXPECT_EQ(ReadFile(copy), done) << "the next scan finishes the repair";
        EXPECT_EQ(test::DecodedFrameCount(copy), 5);
    };
    // The old header in front of everything the finished repair wrote behind it.
    check(cut.substr(0, kAviHeaderSize) + done.substr(kAviHeaderSize));
    // Only the first sector of the new header reached the disk.
    check(done.substr(0, 512) + cut.substr(512, kAviHeaderSize - 512) +
          done.substr(kAviHeaderSize));
}

// Killed while repairing, at several moments: the next scan finishes the job.
TEST(RecordedFileList, RepairKilledAtAnyMomentIsFinishedByTheNextScan) {
    // Depending on the delay and the machine, the kill lands before, during or after the repair.
    // The result has to be the same each time, so the test does not rely on hitting a certain
    // step.
    for (const int delayUs : {0, 200, 1000, 3000, 10000}) {
        SCOPED_TRACE(delayUs);
        TempDir tmp;
        const auto path = tmp.path() / "cut.avi";
        WriteCutRecording(path, 120, 60);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RepairAviIndex(path);
            // The child must not run on into the rest of the test. _exit also skips exit handlers
            // and the output buffers copied by fork, which would otherwise be written twice.
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        // If the child has already finished, its process id stays reserved until waitpid, so the
        // signal cannot hit another process.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone, and with it any file handle or lock it held, before the
        // scan opens the file.
        waitpid(child, &status, 0);
        RecordedFileList list;
        list.Rescan(tmp.path());
        ASSERT_EQ(list.Files().size(), 1u);
        EXPECT_EQ(list.Files()[0].frameCount, 120);
        EXPECT_EQ(list.totalBytes(), Size(path));
        EXPECT_EQ(test::DecodedFrameCount(path), 120);
    }
}

// 20 MB of the smallest chunks a walk can meet, with the index behind them: found, and a file
// of more chunks than any recording has is given up on.
TEST(AviReader, WalkOverMillionsOfTinyChunksFindsTheIndexOrGivesUp) {
    TempDir tmp;
    const auto path = tmp.path() / "tiny.avi";
    {
        // The explicit lengths here are needed because the literals contain zero bytes, at which a
        // plain conversion would stop.
        std::string data = std::string("RIFF\0\0\0\0AVI ", 12);
        std::string chunk("JUNK\0\0\0\0", 8);
        data.reserve(20u << 20);
        while (data.size() < (20u << 20)) data += chunk;
        // The index is 0x20 = 32 bytes long, two entries of 16 bytes each, hence the count of 2.
        // Some 2.6 million empty 8 byte chunks stand in front of it.
        data += std::string("idx1\x20\0\0\0", 8) + std::string(32, '\0');
        std::ofstream(path, std::ios::binary) << data;
    }
    AVIFiler reader;
    reader.SetPath(path);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.CountFrames(), 2);

    const auto endless = tmp.path() / "endless.avi";
    {
        std::ofstream out(endless, std::ios::binary);
        out << std::string("RIFF\0\0\0\0AVI ", 12);
        const std::string block = [] {
            std::string b;
            for (int i = 0; i < 4096; ++i) b += std::string("JUNK\0\0\0\0", 8);
            return b;
        }();
        // The <= writes one block more than the division gives, so the number of chunks is above
        // kMaxWalkChunks even when that is an exact multiple of 4096.
        for (std::int64_t n = 0; n <= kMaxWalkChunks / 4096; ++n) out << block;
        // A one-entry index ends the file. Reaching it would give a count of 1, so the -1 below
        // shows that the walk stopped earlier.
        out << std::string("idx1\x10\0\0\0", 8) << std::string(16, '\0');
    }
    AVIFiler limited;
    limited.SetPath(endless);
    // Opening still succeeds; the limit shows only once the frames are counted.
    ASSERT_TRUE(limited.Open());
    EXPECT_EQ(limited.CountFrames(), -1);
}

}  // namespace
}  // namespace halvue
