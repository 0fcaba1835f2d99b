// Reading back source recordings in tests: tags, packet times and hashes by ffprobe / ffmpeg.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_fixture.h"

namespace halvue::test {

// Runs ffprobe or ffmpeg on a recording, captures the text it prints and parses that line by line,
// so tests judge what an outside reader finds in the file. A failed run is recorded with EXPECT
// rather than ASSERT, so the helper still returns whatever it parsed and the test goes on. Here
// the "TAG:" prefix is cut from keys and the split is at the first '=', so "TAG:HALVUE_LENS=12"
// becomes HALVUE_LENS with 12, next to the plain "duration".
inline std::map<std::string, std::string> FormatTags(const std::filesystem::path& file) {
    const auto r =
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags:format=duration", "-of",
                    "default=noprint_wrappers=1", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        if (key.rfind("TAG:", 0) == 0)
            key = key.substr(4);
        values[key] = line.substr(eq + 1);
    }
    return values;
}

// pts (milliseconds) of every video packet, as ffprobe reads them.
inline std::vector<int64_t> PacketTimes(const std::filesystem::path& file) {
    const auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pts", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file;
    std::vector<int64_t> times;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(std::stoll(line));
    return times;
}

inline std::vector<std::filesystem::path> Segments(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error code overload makes a folder that does not exist give an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".mkv")
            files.push_back(e.path());
    // Directory iteration has no defined order, so tests that index the result rely on this sort
    // by path.
    std::sort(files.begin(), files.end());
    return files;
}

// The md5 column of ffmpeg's framemd5 output for `args` (input options, -i, mapping).
inline std::vector<std::string> FrameHashes(std::vector<std::string> args) {
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error"};
    command.insert(command.end(), args.begin(), args.end());
    // Output options must follow the inputs in `args`. Passthrough keeps ffmpeg from repeating or
    // dropping frames to even out the rate, which would change the number of hashes.
    for (const char* a : {"-fps_mode", "passthrough", "-f", "framemd5", "-"}) command.push_back(a);
    const auto r = RunProgram(command);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> hashes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto comma = line.rfind(',');
        // The hash follows the last comma; the comparison adds one to the offset when a space pads
        // the column.
        hashes.push_back(line.substr(comma + 1 + (line[comma + 1] == ' ')));
    }
    return hashes;
}

// Hashes of the packets of `stream` ("v:0", "a:0") as stored, without decoding.
inline std::vector<std::string> StoredPacketHashes(const std::filesystem::path& file,
                                                   const std::string& stream) {
    return FrameHashes({"-i", file.string(), "-map", "0:" + stream, "-c", "copy"});
}

}  // namespace halvue::test
