// Helpers of the snapshot and recording-session tests: a clock and a disk the test controls,
// and the real ffprobe and ffmpeg reading what was written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvue/recording/session/recording_session.h"
#include "recording_fixture.h"

namespace halvue::test {

// A wall clock that stands still until the test moves it, and a disk whose free space the
// test sets. Must outlive every session made from environment().
struct ControlledWorld {
    std::atomic<std::int64_t> clockMs{1717581600000};  // 2024-06-05 10:00:00 UTC
    std::atomic<std::int64_t> freeMegabytes{100000};

    void advance(std::chrono::milliseconds by) { clockMs.fetch_add(by.count()); }

    RecordingEnvironment environment() {
        RecordingEnvironment env;
        env.clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(clockMs.load()));
        };
        env.freeMegabytes = [this](const std::filesystem::path&) { return freeMegabytes.load(); };
        env.idlePoll = std::chrono::milliseconds(5);
        return env;
    }
};

// The "*.avi" files under `directory`, sorted by path.
inline std::vector<std::filesystem::path> AviFiles(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".avi")
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace halvue::test
