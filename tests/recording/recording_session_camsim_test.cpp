// Snapshots and recordings of a panel fed by halvue-camsim: in process on the panel core, and
// through halvue-cli snapshot / record, including a recorder killed mid-file. Every AVI is
// read back by ffprobe and ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "halvue/config.h"
#include "halvue/recording/jpeg.h"
#include "halvue/recording/session/panel_recorder.h"
#include "halvue/stream.h"
#include "session_test_support.h"
#include "support/camsim_process.h"
#include "support/ffmpeg_listener.h"
#include "support/rtsp_server.h"

extern char** environ;

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

std::string Cli() {
    return std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
}

bool Eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::uint32_t HeaderWord(const std::filesystem::path& file, std::size_t offset) {
    std::ifstream in(file, std::ios::binary);
    std::uint8_t b[4] = {};
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(b), 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

class CamsimRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamLibrary(); }

    void SetUp() override {
        ASSERT_TRUE(camsim_.start({"--size", "640x480", "--fps", "25", "--cameras", "1"}))
            << camsim_.error();
        entry_ = Camera{};
        entry_.name = "cam%n";
        entry_.address = "127.0.0.1";
        entry_.type = kCameraTypeIp;
        entry_.modelCode = 1;
        entry_.cameraNumber = 1;
        entry_.httpPort = camsim_.port();
        entry_.streamPort = camsim_.port();
        entry_.defined = 1;
        entry_.enabled = 1;
        path_ = PathSettings{};
        path_.movieDirectory = (tmp_.path() / "movies").string();
        path_.jpegDirectory = (tmp_.path() / "jpeg").string();
        path_.movieNameFormat = "%n_%Y%M%D_%h%m%s";
        path_.jpegNameFormat = "%Y%M%D\\%n_%h%m%s";
        path_.maxSizeGB = 10;
    }

    std::filesystem::path writeConfig() {
        Configuration config;
        config.cameras[1] = entry_;
        config.path = path_;
        const auto file = tmp_.path() / "halvue.dat";
        EXPECT_EQ(config.writeFresh(file), 0);
        return file;
    }

    TempDir tmp_;
    CamsimProcess camsim_;
    Camera entry_{};
    PathSettings path_{};
};

TEST_F(CamsimRecordingTest, PanelRecordsEveryCapturedFrameAndResumesAfterAReconnect) {
    auto panel = std::make_shared<PanelCore>(2);
    panel->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    panel->setCamera(entry_);
    panel->setSettings(path_);
    RecordedFileList list;
    {
        PanelRecorder recorder(panel, list);
        ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);
        ASSERT_TRUE(Eventually(15s, [&] { return panel->session().hasPicture(); }));
        panel->setViewSize(640, 480);

        recorder.RecStart();
        ASSERT_TRUE(panel->recordingOn());
        EXPECT_TRUE(panel->recordingTimerArmed());
        EXPECT_EQ(recorder.StartRecording(), PanelRecorder::kAlreadyRecording);
        ASSERT_TRUE(Eventually(20s, [&] { return recorder.session().stats().framesPushed >= 30; }));

        // A lost stream: the recording stops and is to resume once the panel runs again.
        EXPECT_TRUE(recorder.OnSessionRestart());
        // The writer finishes the file by itself; the panel shows the recording until then.
        ASSERT_TRUE(Eventually(10s, [&] { return !panel->recordingOn(); }));
        ASSERT_EQ(recorder.session().finishedFiles().size(), 1u);
        std::this_thread::sleep_for(1100ms);  // the next file must not take the first one's name
        EXPECT_TRUE(recorder.OnRecordingTimer());
        EXPECT_TRUE(panel->recordingOn());
        const auto pushedBefore = recorder.session().stats().framesPushed;
        ASSERT_TRUE(Eventually(
            20s, [&] { return recorder.session().stats().framesPushed >= pushedBefore + 20; }));

        // Rec Stop: every captured frame is in a file once the writer is done; no longer
        // wanted.
        recorder.RecStop();
        ASSERT_TRUE(Eventually(10s, [&] { return !panel->recordingOn(); }));
        EXPECT_FALSE(recorder.OnRecordingTimer());
        EXPECT_FALSE(panel->recordingOn());

        const auto stats = recorder.session().stats();
        EXPECT_EQ(stats.framesDropped, 0u);
        EXPECT_EQ(stats.framesWritten, stats.framesPushed);
        const auto finished = recorder.session().finishedFiles();
        ASSERT_EQ(finished.size(), 2u);
        int frames = 0;
        for (const auto& f : finished) {
            auto probe = ProbeVideo(f.path);
            EXPECT_EQ(probe["width"], "640");
            EXPECT_EQ(probe["height"], "480");
            EXPECT_EQ(probe["nb_read_frames"], std::to_string(f.frames)) << f.path;
            EXPECT_EQ(DecodedFrameCount(f.path), f.frames) << f.path;
            // "%n" became the camera name, whose own "%n" stays as it is.
            EXPECT_EQ(f.path.filename().string().rfind("cam%n_", 0), 0u) << f.path;
            frames += f.frames;
        }
        EXPECT_EQ(static_cast<std::uint64_t>(frames), stats.framesWritten);
        EXPECT_EQ(list.Files().size(), 2u);
        Disconnect(panel);
    }
    EXPECT_TRUE(WaitForStreamWorkers(10s));
}

// A camera that changes its picture size in the middle of a recording (ffmpeg's listener
// serving 640x480 pictures, then 320x240 ones, over and over): the recording goes on in a new
// file at each change, and every file holds pictures of the size its header gives.
TEST_F(CamsimRecordingTest, PictureSizeChangeStartsANewFileOfTheNewSize) {
    const std::filesystem::path media = tmp_.path() / "media";
    std::filesystem::create_directories(media);
    for (const auto& [size, first] : {std::pair{"640x480", 1}, std::pair{"320x240", 16}}) {
        const auto made =
            RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        std::string("testsrc2=rate=25:size=") + size, "-frames:v", "15",
                        "-start_number", std::to_string(first), (media / "f%03d.jpg").string()});
        ASSERT_EQ(made.exitCode, 0);
    }
    FfmpegMjpegListener camera((media / "f%03d.jpg").string(), 25);
    ASSERT_TRUE(camera.Start()) << camera.error();

    Camera entry = entry_;
    ApplyModelName(entry, "Generic HTTP");
    entry.httpPort = entry.streamPort = camera.port();
    CameraExtra extra;
    extra.streamAddress = "/cam.mjpg";
    auto panel = std::make_shared<PanelCore>(2);
    panel->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    panel->setCamera(entry, extra);
    panel->setSettings(path_);
    RecordedFileList list;
    {
        PanelRecorder recorder(panel, list);
        ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);
        ASSERT_TRUE(Eventually(15s, [&] { return panel->session().hasPicture(); }));
        recorder.RecStart();
        ASSERT_TRUE(panel->recordingOn());
        ASSERT_TRUE(
            Eventually(20s, [&] { return recorder.session().finishedFiles().size() >= 3; }));
        recorder.RecStop();
        ASSERT_TRUE(Eventually(10s, [&] { return !panel->recordingOn(); }));
        Disconnect(panel);
        const auto finished = recorder.session().finishedFiles();
        for (const auto& f : finished) {
            SCOPED_TRACE(f.path.string());
            auto probe = ProbeVideo(f.path);
            EXPECT_EQ(DecodedFrameCount(f.path), f.frames);
            // Every frame has the header's size.
            const auto sizes =
                RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=width,height", "-of", "csv=p=0", f.path.string()});
            ASSERT_EQ(sizes.exitCode, 0);
            const std::string expected = probe["width"] + "," + probe["height"] + "\n";
            size_t lines = 0;
            for (size_t at = 0; at < sizes.out.size(); at += expected.size(), ++lines)
                ASSERT_EQ(sizes.out.compare(at, expected.size(), expected), 0) << sizes.out;
            EXPECT_EQ(lines, static_cast<size_t>(f.frames));
        }
        // Both sizes were recorded.
        std::set<std::string> widths;
        for (const auto& f : finished) widths.insert(ProbeVideo(f.path)["width"]);
        EXPECT_EQ(widths, (std::set<std::string>{"320", "640"}));
    }
    EXPECT_TRUE(WaitForStreamWorkers(10s));
}

TEST_F(CamsimRecordingTest, SnapshotCommandWritesOneDewarpedJpegWhereConfigured) {
    const auto config = writeConfig();
    // --size is the written picture's size; without it the configured image size (here the
    // input size) holds.
    struct Case {
        std::vector<std::string> size;
        int width, height;
    };
    for (const Case& c : {Case{{}, 640, 480}, Case{{"--size", "800x400"}, 800, 400}}) {
        std::vector<std::string> args = {Cli(),      "snapshot", "--config", config.string(),
                                         "--camera", "1",        "--mode",   "1"};
        args.insert(args.end(), c.size.begin(), c.size.end());
        const auto r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::filesystem::path file = r.out.substr(0, r.out.find('\n'));
        EXPECT_EQ(file.extension(), ".jpg");
        EXPECT_EQ(file.parent_path().parent_path(), tmp_.path() / "jpeg") << "date subdirectory";
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(jpeg.size(), 100u);
        EXPECT_EQ(jpeg.size() % 4, 0u);
        const auto size = FindBaselineFrameHeader(jpeg);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
        const auto record = FindTimeRecord(jpeg);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->matchesLength(static_cast<std::uint32_t>(jpeg.size())));
        std::filesystem::remove(file);
    }

    // A camera that is not defined is refused with a message, and nothing is written.
    const auto bad = RunProgram({Cli(), "snapshot", "--config", config.string(), "--camera", "2"});
    EXPECT_EQ(bad.exitCode, 2);
}

TEST_F(CamsimRecordingTest, RecordCommandReportsTheFilesItWrote) {
    const auto config = writeConfig();
    const auto r = RunProgram({Cli(), "record", "--config", config.string(), "--camera", "1",
                               "--seconds", "3", "--mode", "1", "--size", "480x270"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto files = AviFiles(tmp_.path() / "movies");
    ASSERT_EQ(files.size(), 1u) << r.out;
    // --size is the recorded picture's size.
    auto probe = ProbeVideo(files[0]);
    EXPECT_EQ(probe["width"], "480");
    EXPECT_EQ(probe["height"], "270");
    EXPECT_NE(r.out.find("\"path\":\"" + files[0].string() + "\""), std::string::npos) << r.out;
    const int frames = DecodedFrameCount(files[0]);
    // Several frames, not one; how many a few seconds give depends on the machine (sanitizer
    // builds run many times slower), and the counts below must agree exactly either way.
    EXPECT_GT(frames, 1);
    EXPECT_NE(r.out.find("\"frames\":" + std::to_string(frames)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"framesWritten\":" + std::to_string(frames)), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"framesDropped\":0"), std::string::npos) << r.out;
}

// A recording of a few seconds has the source's rate in its header, although the pictures
// already waiting when it starts (an RTSP open's probing buffer) arrive together.
TEST_F(CamsimRecordingTest, RecordCommandKeepsTheSourceFrameRate) {
    for (const bool rtsp : {false, true}) {
        SCOPED_TRACE(rtsp ? "H.264 over RTSP" : "Motion-JPEG");
        RtspServerProcess server;
        CamsimProcess probed;
        if (rtsp) {
            if (!RtspServerAvailable())
                GTEST_SKIP() << "GStreamer RTSP server not available";
            ASSERT_TRUE(server.start({{"stream1", RtspServerProcess::h264Launch(640, 480, 25)}}))
                << server.error();
            ASSERT_TRUE(probed.start(
                {"--size", "640x480", "--fps", "25", "--cameras", "1", "--encoder-codec", "H264"}))
                << probed.error();
            entry_.modelCode = 22;
            entry_.httpPort = probed.port();
            entry_.streamPort = server.port();
        }
        std::filesystem::remove_all(tmp_.path() / "movies");
        const auto config = writeConfig();
        const auto r = RunProgram(
            {Cli(), "record", "--config", config.string(), "--camera", "1", "--seconds", "5"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const auto files = AviFiles(tmp_.path() / "movies");
        ASSERT_EQ(files.size(), 1u) << r.out;
        const double fps = 1e6 / HeaderWord(files[0], 32);  // the main header's period
        EXPECT_NEAR(fps, 25.0, 25.0 * 0.05) << r.out;
        // ffprobe reads the same rate.
        auto probe = ProbeVideo(files[0], "stream=r_frame_rate");
        double num = 0, den = 0;
        ASSERT_EQ(std::sscanf(probe["r_frame_rate"].c_str(), "%lf/%lf", &num, &den), 2);
        EXPECT_NEAR(num / den, 25.0, 25.0 * 0.05) << probe["r_frame_rate"];
    }
}

TEST_F(CamsimRecordingTest, RecordCommandThatWritesNothingFailsAndSaysWhy) {
    const auto movies = tmp_.path() / "movies";
    TmpfsMount mount(movies, "size=4m,ro");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto config = writeConfig();
    const auto err = tmp_.path() / "stderr.txt";
    const std::string command = Cli() + " record --config '" + config.string() +
                                "' --camera 1 --seconds 6 >/dev/null 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
}

bool HoldsJpeg(const std::filesystem::path& directory) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(directory, ec)) {
        if (e.path().extension() == ".jpg")
            return true;
    }
    return false;
}

// A camera that is down when the command starts (a restart, a late boot): snapshot and record
// wait through the panel's reconnects until their own time limit, and fail with the reason
// when no picture came within it.
TEST_F(CamsimRecordingTest, SnapshotAndRecordWaitForACameraThatComesLate) {
    const auto config = writeConfig();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::chrono::milliseconds downFor;  // zero: the camera stays down
        bool succeeds;
        const char* says;  // on failure, in the command's output
    };
    const Case cases[] = {
        {"snapshot", {"snapshot", "--timeout", "20"}, 2500ms, true, ""},
        {"record", {"record", "--seconds", "2"}, 2500ms, true, ""},
        {"snapshot, camera never back",
         {"snapshot", "--timeout", "3"},
         0ms,
         false,
         "no picture within 3 s (connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp_.path() / "movies");
        std::filesystem::remove_all(tmp_.path() / "jpeg");
        camsim_.stop();
        std::string command =
            "'" + Cli() + "' " + c.args[0] + " --config '" + config.string() + "' --camera 1";
        for (std::size_t i = 1; i < c.args.size(); ++i) command += " " + c.args[i];
        auto run = std::async(std::launch::async, [&] {
            return RunProgram({"sh", "-c", command + " 2>&1"});
        });
        if (c.downFor.count() > 0) {
            std::this_thread::sleep_for(c.downFor);
            ASSERT_TRUE(camsim_.restart()) << camsim_.error();
        }
        const ProgramResult r = run.get();
        if (c.succeeds) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const bool wrote = c.args[0] == "snapshot" ? HoldsJpeg(tmp_.path() / "jpeg")
                                                       : !AviFiles(tmp_.path() / "movies").empty();
            EXPECT_TRUE(wrote) << r.out;
        } else {
            EXPECT_NE(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        }
    }
    if (!camsim_.running()) {
        EXPECT_TRUE(camsim_.restart()) << camsim_.error();
    }
}

// Killed at several moments of a recording: the list built afterwards (as the window builds
// it at start-up) holds the file with the frames ffprobe reads, and the quota counts it.
// Starts `halvue-cli record` for a minute on camera 1 of `config`, its output discarded, for a
// test that kills it. The process id, or -1 when it could not be started.
pid_t StartMinuteRecording(const std::filesystem::path& config) {
    std::vector<std::string> args = {Cli(),      "record", "--config",  config.string(),
                                     "--camera", "1",      "--seconds", "60"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

TEST_F(CamsimRecordingTest, RecordingsKilledAtAnyMomentAreListedWithEveryFrameAndCounted) {
    for (const int afterMs : {0, 700, 2500}) {
        SCOPED_TRACE(afterMs);
        const auto movies = tmp_.path() / ("movies" + std::to_string(afterMs));
        path_.movieDirectory = movies.string();
        const auto config = writeConfig();
        const pid_t pid = StartMinuteRecording(config);
        ASSERT_GT(pid, 0);
        // From the first frame on disk (before any header refresh) to well after one.
        std::filesystem::path file;
        const bool started = Eventually(30s, [&] {
            const auto files = AviFiles(movies);
            if (files.empty())
                return false;
            file = files[0];
            std::error_code ec;
            return std::filesystem::file_size(file, ec) > 2 * kAviHeaderSize;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(started) << "no frame written";

        const auto listed =
            RunProgram({Cli(), "recordings", "--json", "--config", config.string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.out;
        const int frames = DecodedFrameCount(file);
        EXPECT_GT(frames, 0);
        EXPECT_EQ(ProbeVideo(file)["nb_read_frames"], std::to_string(frames));
        const auto bytes = std::to_string(std::filesystem::file_size(file));
        EXPECT_NE(listed.out.find("\"path\":\"" + file.string() + "\",\"bytes\":" + bytes +
                                  ",\"frames\":" + std::to_string(frames) + ","),
                  std::string::npos)
            << listed.out;
        EXPECT_NE(listed.out.find("\"totalBytes\":" + bytes + ","), std::string::npos)
            << listed.out;
    }
}

// A recording of halvue-cli record dewarped after the fact, into each kind of output: every
// frame at the chosen size, the AVI with the recording's capture times.
TEST_F(CamsimRecordingTest, RecordedFileDewarpsFrameForFrame) {
    const auto config = writeConfig();
    const auto r = RunProgram(
        {Cli(), "record", "--config", config.string(), "--camera", "1", "--seconds", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto files = AviFiles(tmp_.path() / "movies");
    ASSERT_EQ(files.size(), 1u) << r.out;
    const int frames = DecodedFrameCount(files[0]);
    // More than one, so that frame for frame means something; the rate is the machine's.
    ASSERT_GT(frames, 1);
    for (const std::string name : {"view.avi", "view.mp4"}) {
        SCOPED_TRACE(name);
        const auto out = tmp_.path() / name;
        const auto d = RunProgram({Cli(), "dewarp-video", files[0].string(), out.string(), "--mode",
                                   "1", "--size", "320x240"});
        ASSERT_EQ(d.exitCode, 0) << d.out;
        EXPECT_NE(d.out.find("\"frames\":" + std::to_string(frames)), std::string::npos) << d.out;
        if (name == "view.avi") {
            EXPECT_NE(d.out.find("\"captureTimesFromSource\":true"), std::string::npos) << d.out;
        }
        const auto probe = ProbeVideo(out);
        EXPECT_EQ(probe.at("width"), "320");
        EXPECT_EQ(probe.at("height"), "240");
        EXPECT_EQ(probe.at("nb_read_frames"), std::to_string(frames));
    }
}

TEST_F(CamsimRecordingTest, RecorderKilledMidFileLeavesFramesUpToTheLastHeaderUpdate) {
    const auto config = writeConfig();
    const pid_t pid = StartMinuteRecording(config);
    ASSERT_GT(pid, 0);

    // Wait for a file whose header has been rewritten for real frames (the placeholder
    // header claims one frame of 4096 x 4096), and a little more.
    std::filesystem::path file;
    const bool refreshed = Eventually(30s, [&] {
        const auto files = AviFiles(tmp_.path() / "movies");
        if (files.empty())
            return false;
        file = files[0];
        return HeaderWord(file, 64) == 640 && HeaderWord(file, 48) > 10;
    });
    std::this_thread::sleep_for(2500ms);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(refreshed) << "no header update seen";
    EXPECT_TRUE(WIFSIGNALED(status));

    const std::uint32_t headerFrames = HeaderWord(file, 48);
    auto probe = ProbeVideo(file);
    EXPECT_EQ(probe["codec_name"], "mjpeg");
    const int decoded = DecodedFrameCount(file);
    EXPECT_GE(decoded, static_cast<int>(headerFrames)) << file;
}

}  // namespace
}  // namespace halvue::test
