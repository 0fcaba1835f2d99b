// halvue-cli export over an archive of two Matroska segments made with ffmpeg and tagged as the
// recorder tags them: the range read back by ffprobe, unchanged or dewarped, and bad ranges
// refused with one line.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "halvue/config.h"
#include "halvue/recording.h"
#include "recording_fixture.h"

namespace halvue::test {
namespace {

namespace fs = std::filesystem;

// Runs the command line tool as a child process on a small archive generated afresh for each test,
// then compares its exit code, its printed summary and the exported file with values worked out
// from the frame grid. The fixture sets the time zone once, then writes two adjoining segments and
// a configuration file before each test. Ranges are passed in local time while the segment tags
// hold UTC, so 17:00:04 on the command line is 08:00:04 in the tags. Expected packets come from
// probing the source segments with the same helper that reads the export.
std::string Cli() {
    return std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
}

// Captures what the program writes to stderr in place of its stdout. The order of the redirections
// matters: stderr is first pointed at the captured stdout, and then stdout alone goes to
// /dev/null. The shell takes args[0] as $0 and the rest as $@, so arguments with spaces survive,
// and exec makes the exit code the program's own.
ProgramResult RunForErrors(std::vector<std::string> args) {
    args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"});
    return RunProgram(args);
}

// The segments: 6 s each at 10 frames a second with G.711 sound, a keyframe every second, the first
// frame of the first at 08:00:00.500 UTC and of the second at 08:00:06.500, so they meet without a
// gap. The tests run in a zone nine hours east of UTC, so local and UTC times cannot be mixed up.
constexpr int kFrames = 60;
constexpr const char* kStarts[] = {"2026-03-10T08:00:00.500Z", "2026-03-10T08:00:06.500Z"};

// Builds the ffmpeg command for one segment. Both lavfi sources are endless, so "-t 6" sets the
// length: 60 pictures at 10 a second. The GOP options with scene cut detection off pin keyframes
// to frames 0, 10, 20 and so on, which the expected frame numbers depend on. With the default of
// no B-frames, packet order equals picture order. "-y" lets a test write over the segments that
// SetUp made.
std::vector<std::string> SegmentArgs(const fs::path& file, const char* start,
                                     const char* bFrames = "0") {
    return {"ffmpeg",
            "-nostdin",
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "testsrc2=size=640x320:rate=10",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=8000",
            "-c:a",
            "pcm_mulaw",
            "-t",
            "6",
            "-vf",
            "v360=input=equirect:output=fisheye:h_fov=180:v_fov=180:w=320:h=320",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-pix_fmt",
            "yuv420p",
            "-bf",
            bFrames,
            "-g",
            "10",
            "-keyint_min",
            "10",
            "-sc_threshold",
            "0",
            "-metadata",
            "title=Yard",
            "-metadata",
            "HALVUE_CAMERA=1",
            "-metadata",
            "HALVUE_KIND=stream",
            "-metadata",
            "HALVUE_LENS=12",
            "-metadata",
            std::string("HALVUE_START=") + start,
            file.string()};
}

// One video packet as ffprobe reports it.
struct Packet {
    double seconds = 0;
    // Set when ffprobe's flags field begins with 'K'.
    bool key = false;
    std::string hash;
};

// Lists the video packets in the order they are stored, which is decode order. For a stream with
// B-frames the times therefore do not rise steadily, and a caller that needs picture order has to
// sort.
std::vector<Packet> VideoPackets(const fs::path& file) {
    const auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pts_time,flags,data_hash", "-show_data_hash", "md5", "-of",
                               "csv=p=0", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file;
    std::vector<Packet> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pts, flags, hash;
        std::getline(fields, pts, ',');
        std::getline(fields, flags, ',');
        std::getline(fields, hash, ',');
        // Lines without a time, such as blank ones, are passed over, since std::stod throws on an
        // empty string.
        if (pts.empty())
            continue;
        packets.push_back({std::stod(pts), !flags.empty() && flags[0] == 'K', hash});
    }
    return packets;
}

// Gives each test its own archive: camera 1 has two segments, camera 2 is defined but has no
// recordings, and camera 3 is left undefined. The error cases depend on all three states.
class ExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // POSIX writes the offset as what must be added to reach UTC, so "JST-9" is nine hours
        // ahead of it.
        setenv("TZ", "JST-9", 1);
        tzset();
    }

    void SetUp() override {
        const fs::path movies = tmp_.path() / "movies";
        fs::create_directories(movies / "cam01");
        for (int i = 0; i < 2; ++i) {
            segments_[i] = movies / "cam01" / ("Yard_" + std::to_string(i) + ".mkv");
            ASSERT_EQ(RunProgram(SegmentArgs(segments_[i], kStarts[i])).exitCode, 0);
        }
        Configuration config;
        config.cameras[1].name = "Yard";
        config.cameras[1].defined = 1;
        config.cameras[2].name = "Gate";
        config.cameras[2].defined = 1;
        config.path.movieDirectory = movies.string();
        config.presets[2][0].set = 1;
        // The first index counts from zero: presets[2] is what "--preset 3" selects in the
        // dewarping test. Preset 5 stays unset for an error case.
        config.presets[2][0].modeCode = 0x24;  // desk mount, panorama
        ASSERT_EQ(config.writeFresh(configFile()), 0);
    }

    fs::path configFile() const { return tmp_.path() / "cams.dat"; }

    // The positions matter to callers: the camera number is element 5, which error cases replace,
    // and the output path is last, which `with` relies on when it inserts options before it.
    std::vector<std::string> exportArgs(const std::string& from, const std::string& to,
                                        const fs::path& out) const {
        return {Cli(), "export", "--config", configFile().string(), "--camera", "1", "--from",
                from,  "--to",   to,         out.string()};
    }

    TempDir tmp_;
    fs::path segments_[2];
};

// 17:00:04 local is 3.5 s into the first segment: the copy starts at its keyframe of 3.0 s
// (17:00:03.500) and ends with the last frame before 17:00:10, 3.4 s into the second segment.
TEST_F(ExportTest, CopyCrossesTheSegmentBoundaryFromTheKeyframeBeforeTheStart) {
    std::vector<Packet> source;
    for (const auto& segment : segments_) {
        const auto packets = VideoPackets(segment);
        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
        // Joined end to end, the two lists make one index over the archive: frame 60 is the first
        // of the second segment, and frame n is shown at 17:00:00.500 plus n tenths of a second.
        source.insert(source.end(), packets.begin(), packets.end());
    }
    // Frames 30 (3.0 s into the first) to 94 (3.4 s into the second).
    const std::vector<Packet> expected(source.begin() + 30, source.begin() + 95);

    for (const std::string name : {"range.mkv", "range.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path out = tmp_.path() / name;
        auto args = exportArgs("2026-03-10 17:00:04", "2026-03-10 17:00:10", out);
        args.push_back("--copy");
        const auto r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // The end is exclusive: 17:00:10 would be frame 95, so frames 30 to 94 remain, which is
        // 65.
        EXPECT_NE(r.out.find("\"frames\":65"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"segments\":2"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"firstFrameTime\":\"2026-03-10 17:00:03.500\""), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\"lastFrameTime\":\"2026-03-10 17:00:09.900\""), std::string::npos)
            << r.out;

        const auto packets = VideoPackets(out);
        ASSERT_EQ(packets.size(), expected.size());
        EXPECT_TRUE(packets.front().key);
        for (size_t i = 0; i < packets.size(); ++i) {
            // Equal hashes show that the packets were copied and not encoded again.
            EXPECT_EQ(packets[i].hash, expected[i].hash) << "packet " << i;
            // Times are compared relative to the first packet, so the container may start at an
            // offset; the tolerance leaves room for rounding to milliseconds. A gap or overlap at
            // the segment boundary would show from packet 30 onwards.
            EXPECT_NEAR(packets[i].seconds - packets.front().seconds, 0.1 * static_cast<double>(i),
                        0.0015)
                << "packet " << i;
        }
        EXPECT_EQ(ProbeVideo(out).at("nb_read_frames"), "65");

        // The sound goes along, within the range of the pictures, where the container takes
        // it; MP4 has no place for G.711, and the pictures are exported without it.
        if (name == "range.mp4") {
            EXPECT_NE(r.out.find("\"audio\":false"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find("\"audio\":true"), std::string::npos) << r.out;
        const auto audio =
            RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "packet=pts_time", "-of", "csv=p=0", out.string()});
        ASSERT_EQ(audio.exitCode, 0);
        std::vector<double> times;
        std::istringstream lines(audio.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                times.push_back(std::stod(line));
        ASSERT_GT(times.size(), 40u) << "no sound in " << out;
        EXPECT_GE(times.front(), packets.front().seconds - 0.001);
        // The 65 pictures cover 6.5 s, from 17:00:03.500 to 17:00:10. The last sound packet has to
        // begin before that end but within its final 0.3 s, so sound from the second segment must
        // be there too.
        EXPECT_LT(times.back() - packets.front().seconds, 6.5);
        EXPECT_GT(times.back() - packets.front().seconds, 6.2);
    }

    // The export is an archive segment of its own: its tags give its first frame.
    const auto tags = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                  "format_tags=HALVUE_START,HALVUE_LENS,title", "-of",
                                  "default=noprint_wrappers=1", (tmp_.path() / "range.mkv")});
    // The tag follows the keyframe where the copy really begins, 17:00:03.500 local, and not the
    // requested 17:00:04.
    EXPECT_NE(tags.out.find("HALVUE_START=2026-03-10T08:00:03.500Z"), std::string::npos)
        << tags.out;
    EXPECT_NE(tags.out.find("HALVUE_LENS=12"), std::string::npos) << tags.out;
}

// A stream with B-frames: each segment starts decoding before its first picture, so decode
// times overlap at the boundary. The copy takes the range up to the last picture before the
// end that needs no picture past it, and every picture decodes.
TEST_F(ExportTest, CopyOfAStreamWithBFramesCrossesTheBoundary) {
    // Replaces the segments from SetUp with ones that allow two B-frames in a row.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(RunProgram(SegmentArgs(segments_[i], kStarts[i], "2")).exitCode, 0);
    const fs::path out = tmp_.path() / "bframes.mkv";
    auto args = exportArgs("2026-03-10 17:00:04", "2026-03-10 17:00:10", out);
    args.push_back("--copy");
    const auto r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto packets = VideoPackets(out);
    // Up to two pictures fewer than the 65 of the plain copy are accepted, because B-frames just
    // before the end may refer to a picture beyond it.
    ASSERT_GE(packets.size(), 63u);
    ASSERT_LE(packets.size(), 65u);
    // Packets arrive in decode order; sorting by time puts the first and last pictures at the ends
    // for the span checks.
    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.seconds < b.seconds; });
    // Frame 94 lies 6.4 s after frame 30, so a span of 6.5 s would mean that frame 95 was
    // included. The lower limit matches 63 pictures, whose span is 6.2 s.
    EXPECT_LT(packets.back().seconds - packets.front().seconds, 6.45) << "a picture past the end";
    EXPECT_GT(packets.back().seconds - packets.front().seconds, 6.15);
    EXPECT_EQ(ProbeVideo(out).at("nb_read_frames"), std::to_string(packets.size()));
}

// Dewarped, the start is exact as well: frames from 17:00:04.000 to 17:00:09.900, each AVI
// frame stamped with its own wall time.
TEST_F(ExportTest, DewarpedExportIsExactAtBothEndsAndKeepsTheWallTimes) {
    const fs::path avi = tmp_.path() / "range.avi";
    auto args = exportArgs("2026-03-10 17:00:04", "2026-03-10 17:00:10", avi);
    args.insert(args.end(), {"--preset", "3", "--size", "320x160"});
    const auto r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // No keyframe is needed at the start of a re-encoded export, so it runs from frame 35 to frame
    // 94, 60 frames against the copy's 65.
    EXPECT_NE(r.out.find("\"frames\":60"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"mode\":2"), std::string::npos) << "the preset's panorama: " << r.out;

    AVIFiler reader;
    reader.SetPath(avi);
    ASSERT_TRUE(reader.Open());
    ASSERT_EQ(reader.CountFrames(), 60);
    std::vector<std::uint8_t> buffer(kMaxFrameRead);
    // Both ends and both sides of the segment boundary: frame 24 is 17:00:06.400, the last of the
    // first segment, and frame 25 is 17:00:06.500, the first of the second.
    for (int i : {0, 24, 25, 59}) {
        std::size_t got = 0;
        ASSERT_EQ(reader.ReadFrame(i, buffer, &got), 0);
        // The search below skips the first 8 bytes, and got - 8 would wrap around on a shorter
        // read.
        ASSERT_GT(got, 8u);
        const auto record = FindTimeRecord(std::span(buffer).subspan(8, got - 8));
        ASSERT_TRUE(record) << i;
        // Frame 59 gives 99 tenths, hence 9 s and 900 ms.
        const int tenths = 40 + i;  // 17:00:04.0 onwards
        platform::SystemTime expected = Time(2026, 3, 10, 17, 0, tenths / 10, (tenths % 10) * 100);
        expected.dayOfWeek = 2;  // a Tuesday
        EXPECT_EQ(record->time, expected) << "frame " << i;
    }
    const auto probe = ProbeVideo(avi);
    EXPECT_EQ(probe.at("width"), "320");
    EXPECT_EQ(probe.at("height"), "160");

    const fs::path mp4 = tmp_.path() / "range.mp4";
    // Without "--copy" or a preset, an MP4 is also dewarped and exact: three seconds at 10 frames
    // a second give 30, across the boundary at 17:00:06.500.
    const auto h264 = RunProgram(exportArgs("2026-03-10 17:00:05", "2026-03-10 17:00:08", mp4));
    ASSERT_EQ(h264.exitCode, 0) << h264.out;
    EXPECT_EQ(ProbeVideo(mp4).at("nb_read_frames"), "30");
}

// Runs a table of refused commands and expects for each its exit code, a telling phrase and a
// single line on stderr. Code 2 stands for arguments that cannot be accepted, code 1 for a valid
// request that finds no recordings.
TEST_F(ExportTest, BadRangesAndMissingRecordingsEndWithOneLine) {
    const fs::path out = tmp_.path() / "out.mkv";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
        // Options go in before the last element, so the output path stays at the end.
        args.insert(args.end() - 1, more.begin(), more.end());
        return args;
    };
    const std::string from = "2026-03-10 17:00:04", to = "2026-03-10 17:00:10";
    const Case cases[] = {
        {"end before start", exportArgs(to, from, out), 2, "--to must be later"},
        {"empty range", exportArgs(from, from, out), 2, "--to must be later"},
        {"not a time", exportArgs("yesterday", to, out), 2, "YYYY-MM-DD HH:MM:SS"},
        {"no such day", exportArgs("2026-02-30 10:00:00", to, out), 2, "YYYY-MM-DD"},
        {"signed field", exportArgs("2026-+3-10 17:00:04", to, out), 2, "YYYY-MM-DD"},
        {"before the archive", exportArgs("2026-03-10 16:00:00", "2026-03-10 16:59:00", out), 1,
         "has no recordings from 2026-03-10 16:00:00"},
        {"after the archive", exportArgs("2026-03-10 17:00:13", "2026-03-10 17:01:00", out), 1,
         "its recordings run from 2026-03-10 17:00:00.500"},
        {"camera without recordings",
         [&] {
             auto a = exportArgs(from, to, out);
             a[5] = "2";
             return a;
         }(),
         1, "camera 2 (Gate) has no recordings in"},
        {"undefined camera",
         [&] {
             auto a = exportArgs(from, to, out);
             a[5] = "3";
             return a;
         }(),
         2, "camera 3 is not defined"},
        {"copy with a view", with(exportArgs(from, to, out), {"--copy", "--mode", "2"}), 2,
         "--mode is for a dewarped export"},
        {"unset preset", with(exportArgs(from, to, out), {"--preset", "5"}), 2,
         "preset 5 is not set"},
        {"dewarped to an unknown container", exportArgs(from, to, tmp_.path() / "out.mov"), 2,
         "must end in .avi, .mp4 or .mkv"},
        {"copy to a name no muxer knows",
         with(exportArgs(from, to, tmp_.path() / "out.nosuch"), {"--copy"}), 2,
         "no container is known"},
        {"over a recording", with(exportArgs(from, to, segments_[0]), {"--copy"}), 2,
         "is one of the recordings"},
    };
    // One case names a source segment as its output; the size taken here shows afterwards that it
    // was not written over.
    const auto before = fs::file_size(segments_[0]);
    for (const Case& c : cases) {
        const auto r = RunForErrors(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
        // The first newline must also be the last character. Empty output would satisfy this,
        // since npos equals 0 - 1 as an unsigned value, but the phrase check above fails on it.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.what << ": " << r.out;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    EXPECT_EQ(fs::file_size(segments_[0]), before);
}

}  // namespace
}  // namespace halvue::test
