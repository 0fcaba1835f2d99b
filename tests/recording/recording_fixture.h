// Helpers shared by the recording tests: temporary directories, pictures, recordings, and
// running the real ffmpeg tools.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "halvue/platform/system_time.h"

namespace halvue::test {

// A fresh directory under the system temporary directory, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A BGRX picture with a pattern that varies with `seed`.
std::vector<std::uint8_t> MakePicture(int width, int height, unsigned seed);

// A stamped JPEG as the snapshot and recording paths produce it.
std::vector<std::uint8_t> MakeStampedJpeg(int width, int height, const platform::SystemTime& time,
                                          unsigned seed = 0);

platform::SystemTime Time(int year, int month, int day, int hour, int minute, int second, int ms);

// Writes a complete recording (header, frames, index, final header) with one frame per time.
void WriteRecording(const std::filesystem::path& path,
                    const std::vector<platform::SystemTime>& times, int width, int height,
                    std::uint32_t periodUs);

struct ProgramResult {
    int exitCode = -1;
    std::string out;
};
// Runs a program found on PATH with the given arguments (no shell), collecting standard output.
ProgramResult RunProgram(const std::vector<std::string>& args);

// key=value lines of ffprobe's default writer for the first video stream: `entries` as
// ffprobe's -show_entries takes them. Expects ffprobe to succeed.
std::map<std::string, std::string> ProbeVideo(
    const std::filesystem::path& file,
    const std::string& entries = "stream=codec_name,width,height,nb_read_frames");
// Frames ffmpeg decodes without reporting an error; -1 when it reports one.
int DecodedFrameCount(const std::filesystem::path& file);

// A small tmpfs mounted for the life of the object (tests run as root); mounted() is false
// where mounting is not allowed, and the test is then skipped.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& at, const std::string& options) : at_(at) {
        std::filesystem::create_directories(at);
        const std::string command =
            "mount -t tmpfs -o " + options + " tmpfs '" + at.string() + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_)
            std::system(("umount -l '" + at_.string() + "'").c_str());
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace halvue::test
