// halvue-cli dewarp-video on files ffmpeg made and on recordings: the output read back by
// ffprobe and ffmpeg, capture times carried over, and damaged or hostile inputs refused with
// one line and a non-zero exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "halvue/recording.h"
#include "recording/recording_fixture.h"

namespace halvue::test {
namespace {

std::string Cli() {
    return std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
}

// Standard error of a run instead of its output.
ProgramResult RunForErrors(std::vector<std::string> args) {
    // The shell gets the program as $0 and its arguments as $@, so nothing needs quoting, and exec
    // passes on the program's own exit code. The order of redirections matters: standard error
    // first takes over the captured output, then standard output is dropped. The other way round,
    // both would be lost.
    args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"});
    return RunProgram(args);
}

// A fisheye test clip as the cameras give one: testsrc2 through v360.
void MakeClip(const std::filesystem::path& file, int width, int height, int frames,
              const std::vector<std::string>& codec) {
    // An equirectangular picture of the full sphere is twice as wide as high, so the source
    // follows from the height: a 320x240 clip starts from 480x240. At 10 frames a second, 12
    // frames last 1.2 seconds.
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=" + std::to_string(2 * height) + "x" + std::to_string(height) + ":rate=10",
        "-frames:v",
        std::to_string(frames),
        "-vf",
        "v360=input=equirect:output=fisheye:h_fov=180:v_fov=180:w=" + std::to_string(width) +
            ":h=" + std::to_string(height)};
    // ffmpeg applies output options to the file named after them, so the codec options go in
    // before the path.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file.string());
    // A failure here marks the test as failed but returns from this helper only; the caller
    // carries on.
    ASSERT_EQ(RunProgram(args).exitCode, 0) << file;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Reads the capture time stored in each frame, in frame order. It stops at the first frame that
// cannot be read or has no time record, so the result is then shorter than the file and a
// comparison with the expected times fails.
std::vector<platform::SystemTime> FrameTimes(const std::filesystem::path& avi) {
    AVIFiler reader;
    reader.SetPath(avi);
    std::vector<platform::SystemTime> times;
    if (!reader.Open())
        return times;
    std::vector<std::uint8_t> buffer(kMaxFrameRead);
    const int frames = reader.CountFrames();
    for (int i = 0; i < frames; ++i) {
        std::size_t got = 0;
        // The time record is sought after the first 8 bytes, the length of an AVI chunk header.
        // The sizes are unsigned, so a frame of 8 bytes or fewer must end the loop before the
        // subtraction below wraps around.
        if (reader.ReadFrame(i, buffer, &got) != 0 || got <= 8)
            break;
        const auto record = FindTimeRecord(std::span(buffer).subspan(8, got - 8));
        if (!record)
            break;
        times.push_back(record->time);
    }
    return times;
}

class DewarpVideoTest : public ::testing::Test {
protected:
    TempDir tmp_;
};

// MP4 in, each container out: every frame at the chosen size, a JSON summary on stdout.
TEST_F(DewarpVideoTest, WritesEveryFrameAtTheChosenSize) {
    const auto clip = tmp_.path() / "clip.mp4";
    // With B-frames the packets are stored in another order than the pictures are shown, and the
    // decoder holds some back until the end of the file. A run that forgot to drain it would write
    // fewer than 12.
    MakeClip(clip, 320, 240, 12,
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "2"});
    for (const std::string name : {"out.mp4", "out.mkv", "out.avi"}) {
        SCOPED_TRACE(name);
        const auto out = tmp_.path() / name;
        const auto r = RunProgram({Cli(), "dewarp-video", clip.string(), out.string(), "--mode",
                                   "1", "--size", "160x120"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("\"frames\":12"), std::string::npos) << r.out;
        const auto probe = ProbeVideo(out);
        // The container decides the codec: Motion JPEG for AVI, H.264 for MP4 and MKV.
        EXPECT_EQ(probe.at("codec_name"), name == "out.avi" ? "mjpeg" : "h264");
        EXPECT_EQ(probe.at("width"), "160");
        EXPECT_EQ(probe.at("height"), "120");
        EXPECT_EQ(probe.at("nb_read_frames"), "12");
        // Counted a second time through DecodedFrameCount, apart from the number ffprobe reports.
        EXPECT_EQ(DecodedFrameCount(out), 12);
    }
}

// A clip with a sound track: the picture is written and the run says that the sound is not.
TEST_F(DewarpVideoTest, SaysThatTheAudioIsNotWritten) {
    const auto clip = tmp_.path() / "sound.mkv";
    // Both generated sources are endless, so the limit of one second is what ends the file.
    ASSERT_EQ(RunProgram({"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=320x240:rate=10",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=8000",
                          "-t",
                          "1",
                          "-c:v",
                          "mjpeg",
                          "-c:a",
                          "pcm_s16le",
                          clip.string()})
                  .exitCode,
              0);
    const auto out = tmp_.path() / "out.mkv";
    const auto errors = RunForErrors({Cli(), "dewarp-video", clip.string(), out.string()});
    EXPECT_EQ(errors.exitCode, 0) << errors.out;
    EXPECT_NE(errors.out.find("the audio is not written"), std::string::npos) << errors.out;
    // Run again because RunForErrors throws standard output away, and the summary is printed
    // there.
    const auto r = RunProgram({Cli(), "dewarp-video", clip.string(), out.string()});
    EXPECT_NE(r.out.find("\"audioDropped\":true"), std::string::npos) << r.out;
}

// A recording dewarped into an AVI keeps each frame's capture time and the frame period.
TEST_F(DewarpVideoTest, RecordingKeepsItsCaptureTimes) {
    std::vector<platform::SystemTime> times;
    // Steps of 250 ms: frame 3 is at 1:59:59.750 and frame 4 at 2:00:00.000, so minute and hour
    // change between two neighbouring frames.
    for (int i = 0; i < 8; ++i)  // across an hour boundary
        times.push_back(i < 4 ? Time(2026, 3, 12, 1, 59, 59, 250 * i)
                              : Time(2026, 3, 12, 2, 0, 0, 250 * (i - 4)));
    const auto recording = tmp_.path() / "rec.avi";
    WriteRecording(recording, times, 320, 240, 250000);
    const auto out = tmp_.path() / "dewarped.avi";
    const auto r =
        RunProgram({Cli(), "dewarp-video", recording.string(), out.string(), "--mode", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\"captureTimesFromSource\":true"), std::string::npos) << r.out;
    // Comparing whole vectors also checks the number of frames and their order.
    EXPECT_EQ(FrameTimes(out), times);
    const auto probe = ProbeVideo(out, "stream=width,height,nb_read_frames,r_frame_rate");
    EXPECT_EQ(probe.at("width"), "320");
    EXPECT_EQ(probe.at("height"), "240");
    EXPECT_EQ(probe.at("nb_read_frames"), "8");
    // The recording was written with a period of 250,000 microseconds, which is 4 frames a second.
    EXPECT_EQ(probe.at("r_frame_rate"), "4/1");
}

TEST_F(DewarpVideoTest, BenchReportsEachStageAndWritesNothing) {
    const auto clip = tmp_.path() / "clip.avi";
    MakeClip(clip, 320, 240, 5, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"});
    // With --bench the output path is left out.
    const auto r = RunProgram({Cli(), "dewarp-video", clip.string(), "--bench", "--threads", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* key : {"\"frames\":5", "\"decodeMsPerFrame\":", "\"conversionMsPerFrame\":",
                            "\"renderMsPerFrame\":", "\"cpuSeconds\":"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
    // The clip is the only entry in the directory, so a count of 1 shows that no file was added.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_.path()), {}), 1);
}

// Damaged and hostile inputs: one line on standard error, exit 2, no output file left where
// nothing was decoded.
TEST_F(DewarpVideoTest, HostileInputsEndWithOneClearLine) {
    const auto& dir = tmp_.path();
    // Cut inside the frame data: the first frames decode, the rest and the index are gone.
    std::vector<platform::SystemTime> times(6, Time(2026, 1, 2, 3, 4, 5, 0));
    // All six frames carry the same time; for this input only the number of frames matters.
    WriteRecording(dir / "whole.avi", times, 320, 240, 100000);
    auto bytes = ReadAll(dir / "whole.avi");
    // Multiplied before dividing, since 55 / 100 alone is 0 in whole numbers. With six frames of
    // similar size, a little over half the file holds about three of them complete.
    bytes.resize(bytes.size() * 55 / 100);
    WriteAll(dir / "cut.avi", bytes);
    // An MP4 whose index (written last) is cut away.
    MakeClip(dir / "whole.mp4", 160, 120, 10, {"-c:v", "libx264", "-preset", "ultrafast"});
    bytes = ReadAll(dir / "whole.mp4");
    bytes.resize(bytes.size() / 2);
    WriteAll(dir / "cut.mp4", bytes);
    // Sound only.
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=duration=1", (dir / "sound.wav").string()})
                  .exitCode,
              0);
    // Recordings whose JPEG frame header claims 40000 x 40000 pixels, and the AVI header too
    // or not.
    {
        auto jpeg = MakeStampedJpeg(64, 48, Time(2026, 1, 2, 3, 4, 5, 0));
        // The bound keeps the furthest byte touched, i + 8, inside the picture.
        for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: height, then width
                // After the two marker bytes come a two-byte length and one byte of precision, so
                // the height starts at offset 5 and the width at 7, high byte first. 40000 is
                // 0x9C40, stored as 9C 40.
                jpeg[i + 5] = 40000 >> 8;
                jpeg[i + 6] = 40000 & 0xFF;
                jpeg[i + 7] = 40000 >> 8;
                jpeg[i + 8] = 40000 & 0xFF;
                break;
            }
        }
        for (const bool honestHeader : {false, true}) {
            RawFile file;
            const auto path = dir / (honestHeader ? "huge-frame.avi" : "huge.avi");
            ASSERT_TRUE(file.open(path, RawFile::Mode::CreateWrite));
            FrameIndex index;
            index.entries.push_back({1000, 30});
            ASSERT_EQ(WriteAviHeader(10, file, index, 4096, 4096), 0);
            index.clear();
            ASSERT_EQ(WriteAviFrame(index, file, jpeg.data(), jpeg.size()), 0);
            ASSERT_EQ(WriteAviIndex(index, file), 0);
            // Back to the start: the header is written again over the first one, now that the
            // index describes the frame.
            ASSERT_TRUE(file.seek(0));
            // With an honest header the file claims 64x48 and only the JPEG inside says 40000;
            // otherwise both claim 40000 a side.
            const int side = honestHeader ? 64 : 40000;
            ASSERT_EQ(WriteAviHeader(100000, file, index, side, honestHeader ? 48 : side), 0);
            ASSERT_TRUE(file.close());
        }
    }
    // Wider than the renderer takes, though FFmpeg decodes it.
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "color=size=17000x16:rate=10", "-frames:v", "2", "-c:v", "mjpeg",
                          (dir / "wide.avi").string()})
                  .exitCode,
              0);
    // 5000 equal bytes have no MP4 structure at all, so the table only asks that the error names
    // the file.
    WriteAll(dir / "garbage.mp4", std::vector<uint8_t>(5000, 0x5A));

    // For each input, a fragment the error must contain and whether an output may remain. Only the
    // cut recording yields frames before the damage, so only its output is kept.
    const struct {
        const char* input;
        const char* says;
        bool outputKept;
    } cases[] = {
        {"cut.avi", "damaged or cut short", true},
        {"cut.mp4", "cut.mp4: ", false},
        {"sound.wav", "no video stream", false},
        {"huge.avi", "picture", false},
        {"huge-frame.avi", "no picture could be decoded", false},
        {"wide.avi", "17000x16, larger than 16384 a side", false},
        {"garbage.mp4", "garbage.mp4: ", false},
        {"missing.avi", "no such file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto out = dir / "out.avi";
        // The cases share one output name; a file left by the previous case would spoil the exists
        // check.
        std::filesystem::remove(out);
        const auto r =
            RunForErrors({Cli(), "dewarp-video", (dir / c.input).string(), out.string()});
        EXPECT_EQ(r.exitCode, 2);
        // The progress line is only drawn on a terminal: the error is the only line.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.out.rfind("halvue-cli: dewarp-video: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(std::filesystem::exists(out), c.outputKept);
        if (c.outputKept) {
            EXPECT_GE(DecodedFrameCount(out), 1);
            // The whole recording had six frames, so the kept output must hold some of them but
            // not all.
            EXPECT_LT(DecodedFrameCount(out), 6);
        }
    }
}

// A disk that fills part way: one line saying how many frames the output keeps, and an AVI
// whose header tells exactly those frames (an MKV is closed by its writer as far as it can be).
TEST_F(DewarpVideoTest, AFullDiskKeepsTheFramesWritten) {
    const auto clip = tmp_.path() / "clip.avi";
    MakeClip(clip, 320, 240, 40, {"-c:v", "mjpeg", "-q:v", "2"});
    const auto disk = tmp_.path() / "disk";
    // A real file system of 64 KiB, too small for 40 frames at this quality, so writing fails part
    // way. The mount object is local and goes before tmp_, which contains the mount point.
    TmpfsMount mount(disk, "size=64k");
    // Mounting needs rights that an ordinary user may not have.
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto out = disk / "out.avi";
    const auto r = RunForErrors(
        {Cli(), "dewarp-video", clip.string(), out.string(), "--mode", "1", "--size", "320x240"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("cannot write frame"), std::string::npos) << r.out;
    const auto keeps = r.out.find(out.string() + " keeps the ");
    ASSERT_NE(keeps, std::string::npos) << r.out;
    // The number follows the path and the 11 characters of " keeps the ". Without digits there,
    // atoi gives 0 and the next check stops the test.
    const int frames = std::atoi(r.out.c_str() + keeps + out.string().size() + 11);
    ASSERT_GT(frames, 0) << r.out;
    ASSERT_LT(frames, 40) << r.out;
    const auto bytes = ReadAll(out);
    // Has to hold before the header fields are read by offset below.
    ASSERT_GE(bytes.size(), 2048u);
    // Reads a little-endian number, as AVI stores them: 28 00 00 00 in hexadecimal gives 40.
    // Widening each byte before the shift keeps a high top byte from ending up in the sign bit of
    // an int.
    auto u32 = [&](std::size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    // The RIFF size leaves out the 8 bytes of the tag and the size field itself.
    EXPECT_EQ(u32(4), bytes.size() - 8);  // RIFF size
    // Offset 48 is the total frame count in the main AVI header: 12 bytes of RIFF header, 12 of
    // list header, 8 of chunk header and four fields of 4 bytes come before it.
    EXPECT_EQ(u32(48), static_cast<uint32_t>(frames));
    EXPECT_EQ(ProbeVideo(out).at("nb_read_frames"), std::to_string(frames));
    EXPECT_EQ(DecodedFrameCount(out), frames);
}

TEST_F(DewarpVideoTest, RefusesBadArgumentsAndTheInputAsOutput) {
    const auto clip = tmp_.path() / "clip.avi";
    MakeClip(clip, 160, 120, 2, {"-c:v", "mjpeg"});
    // In order: the input as its own output, an unsupported extension, an odd width for MP4, an
    // unknown mode, a negative thread count and no output at all.
    const std::vector<std::vector<std::string>> cases = {
        {clip.string(), clip.string()},
        {clip.string(), (tmp_.path() / "out.mov").string()},
        {clip.string(), (tmp_.path() / "out.mp4").string(), "--size", "161x120"},
        {clip.string(), (tmp_.path() / "out.avi").string(), "--mode", "12"},
        {clip.string(), (tmp_.path() / "out.avi").string(), "--threads", "-1"},
        {clip.string()},
    };
    for (const auto& args : cases) {
        std::vector<std::string> all = {Cli(), "dewarp-video"};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = RunForErrors(all);
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    // The first case named the clip as its own output, so a size above zero shows that it was not
    // emptied.
    EXPECT_GT(std::filesystem::file_size(clip), 0u);
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "out.mp4"));

    // An output that cannot be created says why, and what the name held stays.
    std::filesystem::create_directory(tmp_.path() / "folder.avi");
    // Opening a pipe for writing waits until someone reads from it, so the command has to notice
    // the file type instead of simply opening it, or this test would hang.
    ASSERT_EQ(mkfifo((tmp_.path() / "pipe.avi").c_str(), 0644), 0);
    const struct {
        std::filesystem::path out;
        const char* says;
    } unwritable[] = {
        {tmp_.path() / "missing" / "out.avi", "No such file or directory"},
        {tmp_.path() / "missing" / "out.mkv", "No such file or directory"},
        {tmp_.path() / "folder.avi", "Is a directory"},
        {tmp_.path() / "pipe.avi", "not a regular file"},
    };
    for (const auto& c : unwritable) {
        SCOPED_TRACE(c.out.string());
        // Taken before the run: false for the paths in the missing folder, true for the directory
        // and the pipe. The same answer afterwards means that nothing was created or removed.
        const bool existed = std::filesystem::exists(c.out);
        const auto r = RunForErrors({Cli(), "dewarp-video", clip.string(), c.out.string()});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(std::filesystem::exists(c.out), existed);
    }
}

}  // namespace
}  // namespace halvue::test
