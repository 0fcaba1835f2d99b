// The window's source recordings against a simulated camera: what a change of the settings
// does to a running recorder, Rec Start beside "always", and the notes of refused cameras.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "halvue/app/window_archive.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/stream.h"
#include "platform/temp_dir.h"
#include "support/camsim_process.h"

namespace halvue {
namespace {

using namespace std::chrono_literals;

class WindowArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(camsim_.start({"--size", "320x240", "--fps", "10"})) << camsim_.error();
        for (int n = 1; n <= 2; ++n) {
            Camera& e = config_.cameras[n];
            e.name = n == 1 ? "Lobby" : "Hall";
            e.address = "127.0.0.1";
            e.type = kCameraTypeIp;
            e.cameraNumber = 1;
            e.streamPort = camsim_.port();
            e.httpPort = camsim_.port();
            e.defined = 1;
            e.enabled = 1;
            ApplyModelName(e, "RK5-F");
        }
        config_.path.movieDirectory = (dir_ / "movies").string();
    }

    // The archive with a starter that keeps the settings each recorder got.
    WindowArchive makeArchive() {
        return WindowArchive([this](const CameraRecorderSettings& s, std::string& error) {
            started_.push_back(s);
            return CameraRecorder::Start(s, error);
        });
    }

    // Calls sync, as the window's timer does, until `done` or the time is up.
    bool syncUntil(WindowArchive& archive, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            archive.sync(config_, {});
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    test::CamsimProcess camsim_;
    TempDir dir_;
    Configuration config_;
    std::vector<CameraRecorderSettings> started_;
};

TEST_F(WindowArchiveTest, AChangedSettingRestartsTheRecorderOnceTheOldOneIsDone) {
    WindowArchive archive = makeArchive();
    config_.extras[1].recording = {kRecordAlways, kRecordKindStream, 10, 0};
    ASSERT_TRUE(syncUntil(archive, [&] { return archive.recording(1); })) << archive.note(1);
    EXPECT_FALSE(archive.recording(2));
    // A sync without a change leaves the recorder alone.
    archive.sync(config_, {});
    ASSERT_EQ(started_.size(), 1u);

    config_.extras[1].recording.segmentMinutes = 3;
    ASSERT_TRUE(syncUntil(archive, [&] { return archive.recording(1); })) << archive.note(1);
    ASSERT_EQ(started_.size(), 2u) << "the old recorder's lock must be let go first";
    EXPECT_EQ(started_.back().segmentMinutes, 3);
    EXPECT_TRUE(archive.note(1).empty()) << archive.note(1);

    // The kind "dewarped view" records no stream; neither does "off".
    config_.extras[1].recording.kind = kRecordKindDewarped;
    archive.sync(config_, {});
    EXPECT_FALSE(archive.recording(1));
    config_.extras[1].recording = {};
    archive.sync(config_, {});
    EXPECT_FALSE(archive.recording(1));
    archive.stopAll();
    EXPECT_TRUE(archive.waitAll(10s));
}

TEST_F(WindowArchiveTest, RecStartBesideAlwaysAndRefusals) {
    WindowArchive archive = makeArchive();
    std::string error;
    ASSERT_TRUE(archive.startManual(config_, 2, {}, error)) << error;
    EXPECT_TRUE(archive.manual(2));
    // Set to always meanwhile: the same recorder carries on, and Rec Stop no longer ends it.
    config_.extras[2].recording = {kRecordAlways, kRecordKindStream, 10, 0};
    archive.sync(config_, {});
    EXPECT_TRUE(archive.recording(2));
    EXPECT_FALSE(archive.manual(2));
    EXPECT_EQ(started_.size(), 1u);
    archive.stopManual(2);
    EXPECT_TRUE(archive.recording(2));

    // Another recorder holds camera 1: refused with the holder's message, then taken over.
    std::string lockError;
    auto held = FolderLock::Acquire(CameraFolder(dir_ / "movies", 1), 1, "Lobby",
                                    "halvue-cli archive", lockError);
    ASSERT_TRUE(held) << lockError;
    EXPECT_FALSE(archive.startManual(config_, 1, {}, error));
    EXPECT_NE(error.find("camera 01 (Lobby) is already being recorded by another Halvue process"),
              std::string::npos)
        << error;
    EXPECT_EQ(archive.note(1), error);
    archive.sync(config_, {});
    EXPECT_EQ(archive.note(1), error) << "the refusal stays on show until Rec Stop";
    archive.stopManual(1);
    EXPECT_TRUE(archive.note(1).empty());
    held.reset();
    ASSERT_TRUE(archive.startManual(config_, 1, {}, error)) << error;
    EXPECT_TRUE(archive.note(1).empty());

    // Without a movie folder nothing can be recorded, and the note says why.
    archive.stopAll();
    EXPECT_TRUE(archive.waitAll(10s));
    config_.path.movieDirectory = "";
    archive.sync(config_, {});
    EXPECT_FALSE(archive.recording(2));
    EXPECT_NE(archive.note(2).find("no movie folder"), std::string::npos) << archive.note(2);
}

// The recorders count in the window's recorded-file list; with no room in it and nothing to
// delete, the camera's note says so as a panel's recording would.
TEST_F(WindowArchiveTest, RecordersKeepTheWindowsQuotaAndAFullOneSaysSo) {
    auto list = std::make_shared<RecordedFileList>();
    list->setMaximumBytes(1);
    WindowArchive archive = makeArchive();
    archive.setFileList(list);
    config_.extras[1].recording = {kRecordAlways, kRecordKindStream, 10, 0};
    ASSERT_TRUE(syncUntil(archive, [&] { return archive.note(1) == "Rec stopped: quota full"; }))
        << archive.note(1);
    ASSERT_FALSE(started_.empty());
    EXPECT_EQ(started_.back().fileList, list);
    EXPECT_TRUE(archive.recording(1)) << "the recorder stays, to go on once there is room";
    EXPECT_TRUE(list->OpenFiles().empty());
}

// A camera recorded always and shown on a panel: the panel and the recording share one
// connection to the camera, and both get its pictures.
TEST_F(WindowArchiveTest, ARecordedCameraOnAPanelTakesOneConnection) {
    const auto requests = [&] {
        const std::string log = camsim_.log();
        int n = 0;
        for (size_t at = log.find("/nph-c.cgi"); at != std::string::npos;
             at = log.find("/nph-c.cgi", at + 1))
            ++n;
        return n;
    };
    WindowArchive archive = makeArchive();
    config_.extras[1].recording = {kRecordAlways, kRecordKindStream, 10, 0};
    ASSERT_TRUE(syncUntil(archive, [&] { return archive.recording(1); })) << archive.note(1);
    ASSERT_TRUE(started_.back().shareWithPanels);

    auto panel = std::make_shared<PanelCore>(0);
    panel->setCamera(config_.cameras[1], config_.extras[1]);
    ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (panel->framesConverted() < 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(panel->framesConverted(), 10u);
    EXPECT_EQ(requests(), 1) << camsim_.log();
    archive.stopAll();
    ASSERT_TRUE(archive.waitAll(10s));
    // The recording closed its segment with packets in it while the panel went on.
    EXPECT_TRUE(panel->session().liveActive());
    Disconnect(panel);
    ASSERT_EQ(started_.size(), 1u);
    bool wrote = false;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir_ / "movies"))
        wrote = wrote || (f.path().extension() == ".mkv" && f.file_size() > 1000);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(requests(), 1) << camsim_.log();
}

}  // namespace
}  // namespace halvue
