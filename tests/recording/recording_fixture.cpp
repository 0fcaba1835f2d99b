/*
 * Builds stamped JPEG recordings with the same encoder and AVI writers that the tests exercise,
 * then has ffprobe and ffmpeg read files back, so the check does not rest on halvue's own reader.
 * Pictures flow from a generated pattern through encoding and stamping into an AVI file. Both
 * probing helpers start their tool through one process runner and parse the text it captured.
 */
#include "recording_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "halvue/recording.h"

extern char** environ;

namespace halvue::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvue-rec-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's writable buffer, and
    // the pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // test program from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> MakePicture(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            // The casts wrap modulo 256. Seeds 16 apart give the same first byte (16 x 16 = 256)
            // but a third byte that differs by 128, so pictures repeat only after 32 seeds.
            p[0] = static_cast<std::uint8_t>(x * 4 + seed * 16);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>((x + y) * 2 + seed * 8);
            p[3] = 0;
        }
    }
    return px;
}

std::vector<std::uint8_t> MakeStampedJpeg(int width, int height, const platform::SystemTime& time,
                                          unsigned seed) {
    const auto px = MakePicture(width, height, seed);
    std::vector<std::uint8_t> buffer(JpegBufferSize(width, height));
    std::size_t length = 0;
    EXPECT_EQ(EncodeJpeg(px.data(), width, height, buffer, length), 0);
    const int stamped = StampJpeg(buffer, length, time);
    EXPECT_GT(stamped, 0);
    // The buffer shrinks from its worst-case size to the stamped length. EXPECT does not stop the
    // function, so a failed stamp returns an empty vector.
    buffer.resize(stamped > 0 ? static_cast<std::size_t>(stamped) : 0);
    return buffer;
}

platform::SystemTime Time(int year, int month, int day, int hour, int minute, int second, int ms) {
    platform::SystemTime t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint16_t>(month);
    t.day = static_cast<std::uint16_t>(day);
    t.hour = static_cast<std::uint16_t>(hour);
    t.minute = static_cast<std::uint16_t>(minute);
    t.second = static_cast<std::uint16_t>(second);
    t.milliseconds = static_cast<std::uint16_t>(ms);
    return t;
}

// A failed ASSERT returns from this function only; the caller carries on unless it checks for a
// fatal failure.
void WriteRecording(const std::filesystem::path& path,
                    const std::vector<platform::SystemTime>& times, int width, int height,
                    std::uint32_t periodUs) {
    RawFile file;
    ASSERT_TRUE(file.open(path, RawFile::Mode::CreateWrite));
    FrameIndex index;
    index.entries.push_back({1000, 30});
    ASSERT_EQ(WriteAviHeader(10, file, index, 4096, 4096), 0);
    index.clear();
    unsigned seed = 0;
    for (const auto& t : times) {
        const auto jpeg = MakeStampedJpeg(width, height, t, seed++);
        ASSERT_EQ(WriteAviFrame(index, file, jpeg.data(), jpeg.size()), 0);
    }
    ASSERT_EQ(WriteAviIndex(index, file), 0);
    // Back to the start, so the final header replaces the provisional one now that the index knows
    // the frames.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(WriteAviHeader(periodUs, file, index, width, height), 0);
    ASSERT_TRUE(file.close());
}

// The exit code stays -1 when the pipe or the spawn fails. The arguments must not be empty, since
// the first one names the program.
ProgramResult RunProgram(const std::vector<std::string>& args) {
    ProgramResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, or read would never see end of file. Draining
    // before waitpid keeps a child with more output than the pipe holds from blocking forever.
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
            result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::map<std::string, std::string> ProbeVideo(const std::filesystem::path& file,
                                              const std::string& entries) {
    const auto r =
        RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                    "-show_entries", entries, "-of", "default=noprint_wrappers=1", file.string()});
    std::map<std::string, std::string> values;
    EXPECT_EQ(r.exitCode, 0) << file;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so "width=640" stores "640" under "width"; a repeated
        // key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

int DecodedFrameCount(const std::filesystem::path& file) {
    // With -xerror a decoding error makes ffmpeg exit with a failure, which becomes -1 below.
    const auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(),
                               "-f", "framemd5", "-"});
    if (r.exitCode != 0)
        return -1;
    int frames = 0;
    std::istringstream lines(r.out);
    // framemd5 prints one line per frame after header lines starting with '#', so each other
    // non-empty line adds one.
    for (std::string line; std::getline(lines, line);) frames += !line.empty() && line[0] != '#';
    return frames;
}

}  // namespace halvue::test
