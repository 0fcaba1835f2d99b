#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "halvue/recording/avi_writer.h"
#include "halvue/recording/recorded_file_list.h"
#include "recording_fixture.h"

namespace halvue {
namespace {

using test::TempDir;
using test::Time;
using test::WriteRecording;

std::vector<std::string> Names(const RecordedFileList& list)
{
    std::vector<std::string> names;
    for (const auto& e : list.Files())
        names.push_back(e.path.filename().string());
    return names;
}

std::int64_t Size(const std::filesystem::path& p) { return static_cast<std::int64_t>(std::filesystem::file_size(p)); }

TEST(RecordedFileList, ScanListsOurRecordingsInTheWholeTreeAndNothingElse)
{
    TempDir tmp;
    const auto top = tmp.path() / "movies";
    std::filesystem::create_directories(top / "2024" / "06");
    WriteRecording(top / "a.avi", {Time(2024, 6, 1, 8, 0, 0, 0), Time(2024, 6, 1, 8, 0, 1, 0)}, 32, 16, 500000);
    WriteRecording(top / "2024" / "06" / "b.avi", {Time(2024, 6, 2, 8, 0, 0, 0)}, 32, 16, 100000);
    WriteRecording(top / "UPPER.AVI", {Time(2024, 6, 3, 8, 0, 0, 0)}, 32, 16, 100000);
    WriteRecording(top / "a.avi.bak", {Time(2024, 6, 4, 8, 0, 0, 0)}, 32, 16, 100000);
    std::ofstream(top / "broken.avi") << "RIFF....AVI garbage";
    std::ofstream(top / "notes.txt") << "x";
    std::filesystem::create_directory(top / "dir.avi");
    // An AVI from another program: valid, but its frames carry no capture time.
    const auto foreign = top / "foreign.avi";
    const auto r = test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=5", "-frames:v", "3", "-c:v", "mjpeg",
                                     foreign.string()});
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(foreign));

    // A recording still being written has no index yet; it is listed once it is closed.
    RawFile open;
    ASSERT_TRUE(open.open(top / "recording.avi", RawFile::Mode::CreateWrite));
    FrameIndex index;
    index.entries.push_back({1000, 30});
    ASSERT_EQ(WriteAviHeader(10, open, index, 4096, 4096), 0);
    index.clear();
    const auto jpeg = test::MakeStampedJpeg(16, 16, Time(2024, 6, 5, 8, 0, 0, 0));
    ASSERT_EQ(WriteAviFrame(index, open, jpeg.data(), jpeg.size()), 0);
    ASSERT_EQ(UpdateAviHeaderInPlace(open, index, 100000, 16, 16), 0);

    RecordedFileList list;
    list.Rescan(top);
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

TEST(RecordedFileList, ReadFileInfoTakesTimesAndSizeFromTheFrames)
{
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
    EXPECT_EQ(e.msPerFrame, 1200 / 4);
    EXPECT_EQ(e.width, 72);
    EXPECT_EQ(e.height, 40);

    AVIFileElement untouched;
    untouched.size = 7;
    EXPECT_EQ(RecordedFileList::ReadFileInfo(untouched, tmp.path() / "none.avi"), -1);
    EXPECT_EQ(untouched.size, 7);
}

TEST(RecordedFileList, InsertsNewestFirstAndKeepsArrivalOrderForEqualTimes)
{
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
    for (const Rec& r : recs) {
        WriteRecording(tmp.path() / r.name, {r.first}, 16, 16, 100000);
        ASSERT_EQ(list.AddFile(tmp.path() / r.name), 0) << r.name;
        total += Size(tmp.path() / r.name);
    }
    EXPECT_EQ(Names(list), (std::vector<std::string>{"t3-ms.avi", "t3.avi", "t3-later.avi", "t2.avi",
                                                     "t1.avi", "t0-year.avi"}));
    EXPECT_EQ(list.totalBytes(), total);

    // A file that is no recording changes nothing.
    std::ofstream(tmp.path() / "bad.avi") << "nothing";
    EXPECT_EQ(list.AddFile(tmp.path() / "bad.avi"), -1);
    EXPECT_EQ(list.totalBytes(), total);
    EXPECT_EQ(list.Files().size(), std::size(recs));
}

TEST(RecordedFileList, ARecordingWrittenAgainUnderTheSameNameCountsOnce)
{
    TempDir tmp;
    const auto path = tmp.path() / "same.avi";
    RecordedFileList list;
    WriteRecording(path, {Time(2024, 1, 1, 10, 0, 0, 0)}, 16, 16, 100000);
    ASSERT_EQ(list.AddFile(path), 0);
    WriteRecording(path, {Time(2024, 1, 1, 10, 30, 0, 0), Time(2024, 1, 1, 10, 30, 1, 0)}, 64, 64, 100000);
    ASSERT_EQ(list.AddFile(path), 0);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_EQ(list.Files()[0].frameCount, 2);
    EXPECT_EQ(list.totalBytes(), Size(path));
}

TEST(RecordedFileList, RoomIsMaximumLessTotal)
{
    TempDir tmp;
    WriteRecording(tmp.path() / "r.avi", {Time(2024, 1, 1, 10, 0, 0, 0)}, 16, 16, 100000);
    const std::int64_t size = Size(tmp.path() / "r.avi");
    RecordedFileList list;
    EXPECT_EQ(list.maximumBytes(), std::int64_t{10} << 30);
    EXPECT_EQ(list.Room(), std::int64_t{10} << 30);

    struct Case {
        std::int64_t maxSizeGB;
        std::int64_t room;
    };
    const Case cases[] = {
        {0, 0},
        {-3, 0},
        {1, (std::int64_t{1} << 30) - size},
        {4, (std::int64_t{4} << 30) - size},
        {std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max() - size},  // saturates
    };
    for (const Case& c : cases) {
        list.SetMaximumAndRescan(c.maxSizeGB, tmp.path());
        EXPECT_EQ(list.totalBytes(), size);
        EXPECT_EQ(list.Room(), c.room) << c.maxSizeGB;
    }
    list.setMaximumBytes(size);
    EXPECT_EQ(list.Room(), 0);
}

TEST(RecordedFileList, FilesAddedDuringARescanAreListedOnce)
{
    TempDir tmp;
    for (int i = 0; i < 8; ++i)
        WriteRecording(tmp.path() / ("old" + std::to_string(i) + ".avi"), {Time(2024, 1, 1, 9, 0, i, 0)}, 16, 16, 100000);
    std::vector<std::filesystem::path> fresh;
    for (int i = 0; i < 8; ++i) {
        fresh.push_back(tmp.path() / ("new" + std::to_string(i) + ".avi"));
        WriteRecording(fresh.back(), {Time(2024, 1, 1, 10, 0, i, 0)}, 16, 16, 100000);
    }
    RecordedFileList list;
    std::thread worker([&] {
        for (const auto& p : fresh)
            list.AddFile(p);
    });
    list.Rescan(tmp.path());
    worker.join();
    const auto files = list.Files();
    EXPECT_EQ(files.size(), 16u);
    std::int64_t sum = 0;
    for (const auto& e : files)
        sum += e.size;
    EXPECT_EQ(list.totalBytes(), sum);
}

}  // namespace
}  // namespace halvue
