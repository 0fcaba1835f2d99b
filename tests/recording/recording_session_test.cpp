// The recording session on its own: the frame ring, and the writer thread fed with stamped
// JPEGs under a clock and a disk the test controls. Every file is read back by ffprobe/ffmpeg.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "halvue/recording/avi_writer.h"
#include "halvue/recording/file_name.h"
#include "halvue/recording/jpeg.h"
#include "halvue/recording/session/frame_queue.h"
#include "halvue/recording/session/panel_recorder.h"
#include "halvue/recording/session/recording_session.h"
#include "session_test_support.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return v;
}

// Writes the lengths in order, then reads the queue dry: the lengths that come out, each
// checked against the bytes and size that went in.
std::vector<std::size_t> WriteThenDrain(FrameQueue& queue,
                                        const std::vector<std::size_t>& lengths) {
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const auto data = Bytes(lengths[i], static_cast<unsigned>(i));
        queue.write(data.data(), data.size(), static_cast<int>(i), static_cast<int>(lengths[i]));
    }
    std::vector<std::size_t> out;
    std::vector<std::uint8_t> jpeg;
    std::int32_t w = 0, h = 0;
    while (queue.read(jpeg, w, h) == FrameQueue::ReadResult::kFrame) {
        EXPECT_EQ(jpeg, Bytes(jpeg.size(), static_cast<unsigned>(w))) << "record " << w;
        EXPECT_EQ(static_cast<std::size_t>(h), jpeg.size());
        out.push_back(jpeg.size());
    }
    EXPECT_TRUE(queue.empty());
    return out;
}

TEST(FrameQueue, KeepsRecordsInOrderAndDropsTheOldestForRoom) {
    struct Case {
        const char* what;
        std::size_t capacity;
        std::vector<std::size_t> written;
        std::vector<std::size_t> read;
    };
    const Case cases[] = {
        {"fits", 200, {10, 20, 30}, {10, 20, 30}},
        {"oldest dropped for room", 100, {30, 30, 30}, {30, 30}},
        // Four records of 25 bytes fill a 100-byte ring to its last byte; a ring written that
        // full reads as empty, so one more is dropped instead of all of them.
        {"exactly full", 100, {9, 9, 9, 9}, {9, 9, 9}},
        {"larger than the ring", 100, {10, 84, 20}, {10, 20}},
        {"one record fills all but one byte", 100, {83}, {83}},
    };
    for (const Case& c : cases) {
        FrameQueue queue(c.capacity);
        EXPECT_EQ(WriteThenDrain(queue, c.written), c.read) << c.what;
    }
}

TEST(FrameQueue, RecordsWrapAroundTheEndIntact) {
    FrameQueue queue(301);
    std::vector<std::uint8_t> jpeg;
    std::int32_t w = 0, h = 0;
    // Lengths that are prime to the capacity put heads and bodies across the end.
    for (unsigned i = 0; i < 200; ++i) {
        const std::size_t n = 7 + (i * 13) % 60;
        const auto data = Bytes(n, i);
        ASSERT_TRUE(queue.write(data.data(), n, static_cast<int>(i), 2));
        ASSERT_EQ(queue.read(jpeg, w, h), FrameQueue::ReadResult::kFrame);
        ASSERT_EQ(jpeg, data) << i;
        ASSERT_EQ(w, static_cast<int>(i));
    }
    EXPECT_EQ(queue.read(jpeg, w, h), FrameQueue::ReadResult::kEmpty);
}

// A session with the panel's two flags, a file list and a controlled clock and disk.
class SessionTest : public ::testing::Test {
protected:
    void makeSession(RecordingEnvironment env) {
        session_ = std::make_unique<RecordingSession>(list_, panel_, std::move(env));
    }
    void makeSession() { makeSession(world_.environment()); }

    // As StartRecording does: start, then set the panel's flags.
    int start(const std::string& format = "%Y%M%D_%h%m%s", int mode = 1) {
        const int r = session_->Start(tmp_.path(), format, mode);
        if (r == 0) {
            panel_.recordingStarted();
        }
        return r;
    }

    // Pushes `count` stamped frames `periodMs` apart on the controlled clock.
    void push(int count, int periodMs = 40, int width = 64, int height = 48) {
        for (int i = 0; i < count; ++i) {
            const auto time = session_->environment().localNow();
            const auto jpeg =
                MakeStampedJpeg(width, height, time, static_cast<unsigned>(pushed_++));
            session_->PushFrame(jpeg.data(), jpeg.size(), width, height, time);
            world_.advance(std::chrono::milliseconds(periodMs));
        }
    }

    bool waitWritten(std::uint64_t frames, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (session_->stats().framesWritten < frames) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    bool waitStopped(std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (session_->running() || panel_.recordingOn()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Every file is a whole recording to ffprobe and ffmpeg; the frames of all of them.
    int checkedFrames(const std::vector<std::filesystem::path>& files) {
        int total = 0;
        for (const auto& file : files) {
            auto probe = ProbeVideo(file);
            EXPECT_EQ(probe["codec_name"], "mjpeg") << file;
            const int frames =
                std::stoi(probe["nb_read_frames"].empty() ? "0" : probe["nb_read_frames"]);
            EXPECT_EQ(DecodedFrameCount(file), frames) << file;
            total += frames;
        }
        return total;
    }

    TempDir tmp_;
    ControlledWorld world_;
    RecordedFileList list_;
    PanelCore panel_{0};
    std::unique_ptr<RecordingSession> session_;
    int pushed_ = 0;
};

TEST_F(SessionTest, StopWritesEveryQueuedFrameBeforeItReturns) {
    makeSession();
    ASSERT_EQ(start(), 0);
    push(300, 40, 320, 240);
    session_->Stop();
    EXPECT_FALSE(panel_.recordingOn());
    EXPECT_TRUE(panel_.recordingTimerArmed()) << "a stop leaves the recording wanted";

    const auto stats = session_->stats();
    EXPECT_EQ(stats.framesPushed, 300u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_EQ(stats.framesWritten, 300u);
    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(checkedFrames(files), 300);
    auto probe = ProbeVideo(files[0]);
    EXPECT_EQ(probe["width"], "320");
    EXPECT_EQ(probe["height"], "240");

    // Listed with its real size; the header has the measured period (40 ms apart over 300
    // frames: 299 x 40 ms x 1000 / 300).
    ASSERT_EQ(list_.Files().size(), 1u);
    EXPECT_EQ(list_.totalBytes(), static_cast<std::int64_t>(std::filesystem::file_size(files[0])));
    std::ifstream in(files[0], std::ios::binary);
    std::uint8_t head[36] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::uint32_t period = head[32] | head[33] << 8 | head[34] << 16 | head[35] << 24;
    EXPECT_EQ(period, 299u * 40u * 1000u / 300u);
}

// A change of the picture size starts a new file: each file holds pictures of one size, the
// size its header gives, and every frame decodes.
TEST_F(SessionTest, PictureSizeChangeStartsANewFile) {
    makeSession();
    ASSERT_EQ(start("sizes"), 0);
    push(20, 40, 320, 240);
    push(15, 40, 160, 120);
    push(10, 40, 320, 240);
    session_->Stop();
    const auto finished = session_->finishedFiles();
    ASSERT_EQ(finished.size(), 3u);
    const struct {
        int frames;
        const char* width;
        const char* height;
    } expected[] = {{20, "320", "240"}, {15, "160", "120"}, {10, "320", "240"}};
    for (size_t i = 0; i < finished.size(); ++i) {
        SCOPED_TRACE(finished[i].path.string());
        auto probe = ProbeVideo(finished[i].path);
        EXPECT_EQ(probe["width"], expected[i].width);
        EXPECT_EQ(probe["height"], expected[i].height);
        EXPECT_EQ(probe["nb_read_frames"], std::to_string(expected[i].frames));
        EXPECT_EQ(DecodedFrameCount(finished[i].path), expected[i].frames);
    }
    EXPECT_EQ(session_->stats().framesWritten, 45u);
}

// The header's period for frames arriving at 25 a second, in bursts while a stream catches up
// and with gaps where a camera dropped some.
TEST_F(SessionTest, PeriodFollowsTheSourceRateThroughBurstsAndDrops) {
    const struct {
        const char* name;
        std::vector<int> gaps;  // repeated over 200 frames
        std::uint32_t lowUs, highUs;
    } cases[] = {
        {"catching up: bursts 2 ms apart", {40, 40, 40, 40, 40, 40, 2, 2, 2, 2}, 39000, 41000},
        {"dropped frames: the average holds", {40, 80}, 59000, 61000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeSession();
        ASSERT_EQ(start(c.gaps.size() > 2 ? "bursts" : "drops"), 0);
        for (int i = 0; i < 200; ++i) push(1, c.gaps[static_cast<size_t>(i) % c.gaps.size()]);
        session_->Stop();
        const auto files = session_->finishedFiles();
        ASSERT_EQ(files.size(), 1u);
        std::ifstream in(files[0].path, std::ios::binary);
        std::uint8_t head[36] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        const std::uint32_t period = head[32] | head[33] << 8 | head[34] << 16 | head[35] << 24;
        EXPECT_GE(period, c.lowUs);
        EXPECT_LE(period, c.highUs);
    }
}

TEST_F(SessionTest, TwoFramesTwoHundredMillisecondsApartGiveAHundredMillisecondPeriod) {
    makeSession();
    ASSERT_EQ(start("two"), 0);
    push(2, 200);
    session_->Stop();
    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "two.avi");
    std::ifstream in(files[0], std::ios::binary);
    std::uint8_t head[36] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(head[32] | head[33] << 8 | head[34] << 16 | head[35] << 24, 100000);
    EXPECT_EQ(checkedFrames(files), 2);
}

TEST_F(SessionTest, RecordingsAndTheFoldersMadeForThemAreTheOwnersOnly) {
    const mode_t before = ::umask(022);
    makeSession();
    ASSERT_EQ(start("day\\two"), 0);
    push(2, 200);
    session_->Stop();
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat((tmp_.path() / "day").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((tmp_.path() / "day" / "two.avi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SessionTest, StoppedBeforeAnyFrameLeavesNoFile) {
    makeSession();
    ASSERT_EQ(start(), 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (session_->currentFile().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    ASSERT_FALSE(session_->currentFile().empty());
    EXPECT_TRUE(std::filesystem::exists(session_->currentFile()));
    session_->Stop();
    EXPECT_TRUE(AviFiles(tmp_.path()).empty());
    EXPECT_TRUE(list_.Files().empty());
    EXPECT_TRUE(session_->finishedFiles().empty());
}

TEST_F(SessionTest, ThirtyMinutesStartANewFileWithoutLosingAFrame) {
    makeSession();
    ASSERT_EQ(start(), 0);
    push(50);
    ASSERT_TRUE(waitWritten(50));
    world_.advance(30min);
    push(50);
    ASSERT_TRUE(waitWritten(100));
    world_.advance(29min);  // not yet 30 minutes into the second file
    push(10);
    session_->Stop();

    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].filename(), files[1].filename());
    EXPECT_EQ(checkedFrames(files), 110);
    const auto finished = session_->finishedFiles();
    ASSERT_EQ(finished.size(), 2u);
    // The frame that found the file 30 minutes old is its last one.
    EXPECT_EQ(finished[0].frames, 51);
    EXPECT_EQ(finished[1].frames, 59);
    EXPECT_EQ(list_.Files().size(), 2u);
}

TEST_F(SessionTest, SizeLimitSplitsAndAStopDuringASplitStillWritesTheQueue) {
    RecordingEnvironment env = world_.environment();
    env.splitBytes = 20000;  // about two frames of 320 x 240
    makeSession(env);
    ASSERT_EQ(start("%Y%M%D_%h%m%s"), 0);
    push(40, 40, 320, 240);
    // Names come from the clock when a file begins; a new second for each file keeps them apart.
    world_.advance(1s);
    session_->Stop();
    EXPECT_EQ(session_->stats().framesWritten, 40u);
    int frames = 0;
    for (const auto& f : session_->finishedFiles()) {
        frames += f.frames;
        EXPECT_LE(f.bytes, 20000 + 2048 * 4) << f.path;
    }
    EXPECT_EQ(frames, 40);
    EXPECT_GT(session_->finishedFiles().size(), 10u);
    // Files that took an earlier file's name replaced it; what is left is whole.
    const auto files = AviFiles(tmp_.path());
    EXPECT_GE(files.size(), 1u);
    checkedFrames(files);
}

TEST_F(SessionTest, AFormatWithoutTimeTokensReplacesThePreviousFile) {
    RecordingEnvironment env = world_.environment();
    env.splitBytes = 1;  // every frame ends its file
    makeSession(env);
    ASSERT_EQ(start("fixed"), 0);
    push(3);
    session_->Stop();
    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(checkedFrames(files), 1);
    EXPECT_EQ(list_.Files().size(), 1u) << "the overwritten recording is listed once";
}

TEST_F(SessionTest, QuotaReachedFinishesTheFileAndRefusesALaterStart) {
    makeSession();
    list_.setMaximumBytes(200000);
    ASSERT_EQ(start(), 0);
    push(200, 40, 320, 240);
    ASSERT_TRUE(waitStopped());
    EXPECT_EQ(session_->lastEnd(), RecordingEnd::kQuota);
    EXPECT_FALSE(panel_.recordingTimerArmed());

    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 1u);
    const int frames = checkedFrames(files);
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 200);
    ASSERT_EQ(list_.Files().size(), 1u);
    EXPECT_EQ(list_.Files()[0].frameCount, frames);

    // Too little room is left: refused, and no longer wanted.
    panel_.armRecordingTimer();
    EXPECT_EQ(session_->Start(tmp_.path(), "later", 1), -1);
    EXPECT_FALSE(panel_.recordingTimerArmed());
    list_.setMaximumBytes(list_.totalBytes() + kRestartRoomBytes);
    EXPECT_EQ(session_->Start(tmp_.path(), "later", 1), -1)
        << "exactly 10 MB of room is not enough";
    list_.setMaximumBytes(list_.totalBytes() + kRestartRoomBytes + 1);
    EXPECT_EQ(session_->Start(tmp_.path(), "later", 1), 0);
    session_->Stop();

    // After a user stop the next start is not checked; the worker checks each frame.
    list_.setMaximumBytes(0);
    EXPECT_EQ(session_->Start(tmp_.path(), "unchecked", 1), 0);
    session_->Stop();
}

TEST_F(SessionTest, DiskAtFiveHundredMegabytesStopsAndRefusesALaterStart) {
    makeSession();
    ASSERT_EQ(start(), 0);
    push(10);
    ASSERT_TRUE(waitWritten(10));
    world_.freeMegabytes.store(kMinimumFreeMegabytes);
    push(1);
    ASSERT_TRUE(waitStopped());
    EXPECT_EQ(session_->lastEnd(), RecordingEnd::kDisk);
    EXPECT_FALSE(panel_.recordingTimerArmed());
    EXPECT_EQ(checkedFrames(AviFiles(tmp_.path())), 11);

    EXPECT_EQ(session_->Start(tmp_.path(), "again", 1), -1);
    world_.freeMegabytes.store(-1);  // unknown counts as no room
    EXPECT_EQ(session_->Start(tmp_.path(), "again", 1), -1);
    world_.freeMegabytes.store(kMinimumFreeMegabytes + 1);
    EXPECT_EQ(session_->Start(tmp_.path(), "again", 1), 0);
    session_->Stop();
}

TEST_F(SessionTest, FirstFileThatCannotBeCreatedIsRetriedUntilStopped) {
    makeSession();
    const auto blocker = tmp_.path() / "blocker";
    std::ofstream(blocker) << "a file where the directory should be";
    ASSERT_EQ(session_->Start(blocker, "name", 1), 0);
    panel_.recordingStarted();
    push(5);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(session_->running()) << "the worker keeps trying";
    session_->Stop();
    EXPECT_FALSE(panel_.recordingOn());
    EXPECT_TRUE(session_->finishedFiles().empty());
}

// A failure is told once with its reason, the panel neither records nor wants to any more,
// and every frame that reached the disk can be played.
TEST_F(SessionTest, RecordingThatCannotWriteEndsAsFailedAndSaysWhy) {
    struct Case {
        const char* name;
        const char* mountOptions;
        RecordingEnd end;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only directory", "size=4m,ro", RecordingEnd::kFileFailed, "Read-only file system"},
        {"disk filled mid-recording", "size=1m", RecordingEnd::kWriteFailed,
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto where = tmp_.path() / "mnt";
        TmpfsMount mount(where, c.mountOptions);
        if (!mount.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        std::mutex lock;
        std::vector<std::string> reasons;
        RecordingEnvironment env = world_.environment();
        env.failureGrace = 300ms;
        env.failed = [&](const std::string& reason) {
            std::lock_guard guard(lock);
            reasons.push_back(reason);
        };
        makeSession(env);
        pushed_ = 0;
        ASSERT_EQ(session_->Start(where, "rec", 1), 0);
        panel_.recordingStarted();
        // Frames keep coming, as from a camera, until the recording gives up.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (session_->running() && std::chrono::steady_clock::now() < limit) {
            push(1, 40, 320, 240);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(waitStopped());
        EXPECT_EQ(session_->lastEnd(), c.end);
        EXPECT_FALSE(panel_.recordingTimerArmed())
            << "a failed recording must not be retried every second";
        // The report comes last from the writer; Stop waits for it.
        session_->Stop();
        EXPECT_EQ(session_->lastEnd(), c.end);
        {
            std::lock_guard guard(lock);
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
            EXPECT_EQ(reasons[0], session_->failureReason());
        }
        const auto stats = session_->stats();
        if (c.end == RecordingEnd::kWriteFailed) {
            ASSERT_GT(stats.framesWritten, 0u);
            EXPECT_GT(stats.framesFailed, 0u);
            const auto files = AviFiles(where);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(checkedFrames(files), static_cast<int>(stats.framesWritten));
        } else {
            EXPECT_EQ(stats.framesWritten, 0u);
        }
        session_->Stop();
        session_.reset();
    }
}

TEST_F(SessionTest, AFileNeverClosedPlaysUpToItsLastHeaderRefresh) {
    RecordingEnvironment env = world_.environment();
    env.headerRefresh = 0ms;
    makeSession(env);
    ASSERT_EQ(start("open"), 0);
    push(12, 40, 160, 120);
    ASSERT_TRUE(waitWritten(12));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (session_->stats().headerUpdates < 12 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    // What a crash would leave: the file as it is on disk now, without index or final header.
    const auto copy = tmp_.path() / "crash" / "copy.avi";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(session_->currentFile(), copy);
    EXPECT_EQ(checkedFrames({copy}), 12);
    session_->Stop();
}

// Panels that show one camera, each with its recorder, recording into one folder under one
// clock, as four views of one 360-degree camera do with the target "All VIEW".
class SharedCameraTest : public ::testing::Test {
protected:
    void makePanels(int count, RecordingEnvironment env) {
        Camera entry{};
        entry.name = "cam";
        PathSettings path{};
        path.movieDirectory = tmp_.path().string();
        path.movieNameFormat = "%n_%Y%M%D_%h%m%s";
        PanelRecorderOptions options;
        options.environment = std::move(env);
        for (int i = 0; i < count; ++i) {
            panels_.push_back(std::make_shared<PanelCore>(i));
            panels_.back()->setCamera(entry);
            panels_.back()->setSettings(path);
            recorders_.push_back(std::make_unique<PanelRecorder>(panels_.back(), list_, options));
        }
    }

    void push(PanelRecorder& recorder, int count) {
        for (int i = 0; i < count; ++i) {
            const auto time = world_.environment().localNow();
            const auto jpeg = MakeStampedJpeg(64, 48, time, static_cast<unsigned>(i));
            recorder.session().PushFrame(jpeg.data(), jpeg.size(), 64, 48, time);
        }
    }

    bool allStopped(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (const auto& panel : panels_) {
            while (panel->recordingOn()) {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for(2ms);
            }
        }
        return true;
    }

    TempDir tmp_;
    ControlledWorld world_;
    RecordedFileList list_;
    std::vector<std::shared_ptr<PanelCore>> panels_;
    std::vector<std::unique_ptr<PanelRecorder>> recorders_;
};

TEST_F(SharedCameraTest, TwoPanelsStartingInTheSameSecondRecordTwoWholeFiles) {
    makePanels(2, world_.environment());
    for (auto& recorder : recorders_)
        ASSERT_EQ(recorder->StartRecording(), PanelRecorder::kStarted);
    for (auto& recorder : recorders_) push(*recorder, 20);
    // Stopped from two threads so that a writer stuck on the other's file cannot hang the test.
    std::thread other([&] { recorders_[1]->StopRecording(); });
    recorders_[0]->StopRecording();
    other.join();
    ASSERT_TRUE(allStopped(1s));

    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 2u);
    const std::string name =
        "cam_" + ExpandTimeTokens("%Y%M%D_%h%m%s", world_.environment().localNow());
    EXPECT_EQ(files[0].filename(), name + ".avi");
    EXPECT_EQ(files[1].filename(), name + "_2.avi");
    for (const auto& file : files) {
        auto probe = ProbeVideo(file);
        EXPECT_EQ(probe["codec_name"], "mjpeg") << file;
        EXPECT_EQ(probe["nb_read_frames"], "20") << file;
        EXPECT_EQ(DecodedFrameCount(file), 20) << file;
    }
    EXPECT_EQ(list_.Files().size(), 2u);
}

// The window thread stops a recording while its writer is busy (a slow disk): the stop returns
// at once and the writer finishes the file by itself.
TEST_F(SharedCameraTest, StopReturnsWhileTheWriterIsStillBusy) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writerHeld{false};
    RecordingEnvironment env = world_.environment();
    env.freeMegabytes = [&, released](const std::filesystem::path&) {
        writerHeld = true;
        released.wait();
        return std::int64_t{100000};
    };
    makePanels(1, env);
    ASSERT_EQ(recorders_[0]->StartRecording(), PanelRecorder::kStarted);
    push(*recorders_[0], 5);
    const auto holdEnd = std::chrono::steady_clock::now() + 10s;
    while (!writerHeld && std::chrono::steady_clock::now() < holdEnd)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(writerHeld);

    auto stop = std::async(std::launch::async, [&] { recorders_[0]->StopRecording(); });
    const bool returned = stop.wait_for(1s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the stop waited for the writer";
    EXPECT_TRUE(panels_[0]->recordingOn()) << "shown as recording until the file is closed";
    EXPECT_EQ(recorders_[0]->StartRecording(), PanelRecorder::kAlreadyRecording);
    release.set_value();
    stop.get();
    ASSERT_TRUE(allStopped(10s));
    const auto files = AviFiles(tmp_.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(DecodedFrameCount(files[0]), 5);
}

}  // namespace
}  // namespace halvue::test
