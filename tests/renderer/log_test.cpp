/*
 * Exercises the log's three destinations, chosen by the number given to logOpen: 1 writes dwrp.log
 * in the working directory, 2 standard output and 3 standard error. The log is shared by the whole
 * process, so each test opens its own destination and the fixture closes it afterwards.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs in a scratch directory so that a file log never lands in the source tree.
class RendererLog : public testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("dwrp_log_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        dwrp::logClose();
        // Leaves the scratch directory before deleting it, so the process is not left in a
        // directory that no longer exists.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

TEST_F(RendererLog, DebuggerFormGoesToStandardErrorWithoutAFile) {
    dwrp::logOpen(3);
    testing::internal::CaptureStderr();
    dwrp::logWrite(dwrp::kLogError, "lens %d", 7);
    dwrp::logWrite(dwrp::kLogInfo, "ok");
    // Messages run together because the log adds a level prefix but no newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: lens 7INF: ok");
    EXPECT_FALSE(fs::exists(dir_ / "dwrp.log"));

    // Long messages are cut to the 4096-byte buffer.
    testing::internal::CaptureStderr();
    dwrp::logWrite(dwrp::kLogInfo, "%s", std::string(5000, 'x').c_str());
    // One byte of the buffer goes to the terminating zero; the 4095 left hold the 5-character
    // prefix and 4090 of the x's.
    EXPECT_EQ(testing::internal::GetCapturedStderr().size(), 4095u);
}

TEST_F(RendererLog, FileFormReplacesTheFileAndCloses) {
    {
        std::ofstream old(dir_ / "dwrp.log");
        old << "previous run";
    }
    dwrp::logOpen(1);
    dwrp::logWrite(dwrp::kLogInfo, "size %dx%d", 640, 480);
    dwrp::logClose();
    // Read only after logClose, so buffered text has reached the file.
    std::ifstream in(dir_ / "dwrp.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "INF: size 640x480");
}

TEST_F(RendererLog, ClosingStandardOutputLeavesItOpen) {
    dwrp::logOpen(2);
    testing::internal::CaptureStdout();
    dwrp::logWrite(dwrp::kLogInfo, "a");
    dwrp::logClose();
    // Closing must not close stdout itself, or this write would be lost.
    dwrp::logWrite(dwrp::kLogInfo, "b");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INF: aINF: b");
}

}  // namespace
