// Helpers of the snapshot and recording-session tests: a clock and a disk the test controls,
// and the real ffprobe and ffmpeg reading what was written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

    RecordingEnvironment environment()
    {
        RecordingEnvironment env;
        env.clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(clockMs.load()));
        };
        env.freeMegabytes = [this](const std::filesystem::path&) { return freeMegabytes.load(); };
        env.idlePoll = std::chrono::milliseconds(5);
        return env;
    }
};

// key=value lines of ffprobe's default writer for the first video stream.
inline std::map<std::string, std::string> ProbeVideo(const std::filesystem::path& file)
{
    const auto r = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                               "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                               "-of", "default=noprint_wrappers=1", file.string()});
    std::map<std::string, std::string> values;
    EXPECT_EQ(r.exitCode, 0) << file;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Frames ffmpeg decodes without reporting an error; -1 when it reports one.
inline int DecodedFrameCount(const std::filesystem::path& file)
{
    const auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(),
                               "-f", "framemd5", "-"});
    if (r.exitCode != 0)
        return -1;
    int frames = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        frames += !line.empty() && line[0] != '#';
    return frames;
}

// The "*.avi" files under `directory`, sorted by path.
inline std::vector<std::filesystem::path> AviFiles(const std::filesystem::path& directory)
{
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
