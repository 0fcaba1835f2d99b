// Source recording from real peers: GStreamer's RTSP server (H.264 with AAC audio, H.265) and
// halvue-camsim (Motion-JPEG over HTTP), in process and through halvue-cli archive, with the
// recorder stopped by signal, killed, locked out and taken through an outage.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

#include "archive_test_support.h"
#include "halvue/archive.h"
#include "halvue/config.h"
#include "halvue/stream.h"
#include "segment_fixture.h"
#include "support/camsim_process.h"
#include "support/ffmpeg_listener.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

// HALVUE_BINARY_DIR is a compile-time string, so the tests run the tool of the build they belong
// to and do not depend on PATH.
std::string Cli() {
    return std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
}

// Polls `done` every 20 ms. The condition is tested before the clock, so it runs at least once
// even with a zero limit, and it is tested once more after the last sleep. The limit is looked at
// only between calls, so a slow condition can overrun it.
bool Eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Uses the system clock, not the steady one, because the result is compared with the start time a
// recording carries in its tags.
int64_t WallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Turns the 16 byte digest into 32 lower-case hex digits. Each snprintf writes two digits and a
// terminator that the next round overwrites; the last one writes at offsets 30 to 32, which is why
// the buffer has 33 characters.
std::string Md5(const uint8_t* data, int size) {
    uint8_t sum[16];
    av_md5_sum(sum, data, size);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    return text;
}

// Passes everything on to the recorder's sink and keeps the hash of each packet of the first
// connection by stream kind, from the first video keyframe on.
class TeeSink : public PacketSink {
public:
    explicit TeeSink(std::shared_ptr<PacketSink> next) : next_(std::move(next)) {}

    // Remembers the kind of each stream by its position, since a packet carries only its stream
    // index. Like the other callbacks it gives up the lock before calling the next sink, so a
    // reader of the tee never waits for the recorder's work.
    void onStreams(const std::vector<PacketStream>& streams) override {
        {
            std::lock_guard guard(lock_);
            if (connections_ == 0) {
                kinds_.clear();
                for (const auto& s : streams) kinds_.push_back(s.parameters->codec_type);
            }
        }
        next_->onStreams(streams);
    }
    void onPacket(const AVPacket* packet, int64_t wallMicros) override {
        {
            std::lock_guard guard(lock_);
            // The index refers to the list from onStreams, so that call has to come before the
            // first packet; at() throws on an index outside the list.
            const auto kind = kinds_.at(static_cast<size_t>(packet->stream_index));
            if (connections_ == 0) {
                // Nothing is kept until a video packet with the key flag arrives, audio included.
                // The tests compare these lists with the packets of the stored file for equality,
                // so both sides have to begin at the same packet.
                if (kind == AVMEDIA_TYPE_VIDEO && (packet->flags & AV_PKT_FLAG_KEY))
                    keySeen_ = true;
                if (keySeen_)
                    (kind == AVMEDIA_TYPE_VIDEO ? video_ : audio_)
                        .push_back(Md5(packet->data, packet->size));
            }
        }
        next_->onPacket(packet, wallMicros);
    }
    // A gap ends a connection, so `connections_` counts the ended ones and zero means that the
    // first is still running. From the first gap on the hash lists no longer change. The count
    // goes up before the recorder's sink hears of the gap, so whoever waits for it must still stop
    // and wait for the source before reading results.
    void onGap(PacketGap gap) override {
        {
            std::lock_guard guard(lock_);
            ++connections_;
        }
        next_->onGap(gap);
    }

    // Returns a copy made under the lock, so a test can poll it while the source is still
    // delivering packets.
    std::vector<std::string> video() const {
        std::lock_guard guard(lock_);
        return video_;
    }
    std::vector<std::string> audio() const {
        std::lock_guard guard(lock_);
        return audio_;
    }
    int connections() const {
        std::lock_guard guard(lock_);
        return connections_;
    }

private:
    std::shared_ptr<PacketSink> next_;
    // Mutable because the const getters have to lock it too.
    mutable std::mutex lock_;
    std::vector<AVMediaType> kinds_;
    bool keySeen_ = false;
    int connections_ = 0;
    std::vector<std::string> video_, audio_;
};

// Both ports get the same number, as each test server listens on a single port. Login fields stay
// empty unless a test fills them in afterwards.
Camera Entry(const std::string& name, int model, int port) {
    Camera entry{};
    entry.name = name;
    entry.address = "127.0.0.1";
    entry.type = kCameraTypeIp;
    entry.modelCode = model;
    entry.cameraNumber = 1;
    entry.httpPort = port;
    entry.streamPort = port;
    entry.defined = 1;
    entry.enabled = 1;
    return entry;
}

// Copies the camera and its extras, so later changes to the caller's objects do not reach the
// recorder. A test that wants other values has to change the returned settings before Start.
CameraRecorderSettings Settings(const std::filesystem::path& movies, int slot, const Camera& entry,
                                const CameraExtra& extra) {
    CameraRecorderSettings s;
    s.slot = slot;
    s.entry = entry;
    s.extra = extra;
    s.movieDirectory = movies;
    s.nameFormat = "%n_%Y%M%D_%h%m%s";
    s.timings.openPause = 10ms;
    return s;
}

// Records one connection of `entry` through a tee: the recorder writes, the tee remembers what
// the camera sent. Stops once the first connection ended (the finite stream ran out) or after
// `limit`.
struct TeeRecording {
    // Null when the recorder could not be started; callers assert on it before they look further.
    std::shared_ptr<TeeSink> tee;
    std::vector<ArchiveSegment> segments;
};

// Runs a recorder without a source of its own and a separate packet source, joined by the tee. The
// source is stopped and waited for before the recorder, so no packet can reach the sink while the
// recorder is finishing. The segment list is read last, after the final segment has been closed.
TeeRecording RecordFirstConnection(const std::filesystem::path& movies, const Camera& entry,
                                   const CameraExtra& extra, std::chrono::milliseconds limit) {
    TeeRecording out;
    auto settings = Settings(movies, 1, entry, extra);
    // The packets have to come through the tee alone; a source of the recorder's own would open
    // the camera a second time and record packets the tee never saw.
    settings.ownSource = false;
    std::string error;
    auto recorder = CameraRecorder::Start(settings, error);
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one. The failure is noted here and the empty result is handed back.
    EXPECT_TRUE(recorder) << error;
    if (!recorder)
        return out;
    out.tee = std::make_shared<TeeSink>(recorder->sink());
    auto source = CameraPacketSource::Start(entry, extra, out.tee, settings.timings);
    // The result is ignored on purpose: reaching the limit is a permitted way to end, and the
    // callers' checks on the segments decide whether enough was recorded.
    Eventually(limit, [&] { return out.tee->connections() >= 1; });
    source->stop();
    EXPECT_TRUE(source->wait(15s));
    recorder->stop();
    EXPECT_TRUE(recorder->wait(15s));
    out.segments = recorder->status().closedSegments;
    return out;
}

// The library is set up once per test suite, and the derived fixture inherits that step for its
// own suite. The temporary folder belongs to the fixture object, which googletest makes anew for
// every test, so recordings of one test are never seen by another.
class ArchivePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamLibrary(); }
    TempDir tmp_;
};

// `name` serves as mount name, camera name and movie subfolder. `videoCodec` is the name ffprobe
// reports, which for H.265 is "hevc".
struct RtspCase {
    const char* name;
    const char* videoCodec;
    std::string encoder;
    bool audio;
};

// The recording holds every frame the server sent, decodes to the very pictures a direct
// decode of the same stream gives, and keeps the audio packets byte for byte.
TEST_F(ArchivePeerTest, RtspRecordingsMatchADirectDecodeOfTheStream) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer's RTSP server is not available";
    // 60 frames at 25 a second make a stream of 2.4 seconds. It has to be finite, because its end
    // is what ends the first connection.
    constexpr int kFrames = 60;
    const RtspCase cases[] = {
        {"h264", "h264",
         "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bframes=0 threads=1 ! "
         "rtph264pay name=pay0 config-interval=-1",
         true},
        {"h265", "hevc",
         "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
         "rtph265pay name=pay0 config-interval=-1",
         false},
    };
    for (const RtspCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string launch = "( videotestsrc is-live=true num-buffers=" + std::to_string(kFrames) +
                             " pattern=smpte horizontal-speed=4 ! "
                             "video/x-raw,width=640,height=360,framerate=25/1 ! " +
                             c.encoder;
        // 40 buffers of 1024 samples at 16000 Hz last 2.56 seconds, slightly longer than the 2.4
        // seconds of video, so there is sound beside the whole picture stream.
        if (c.audio)
            launch +=
                " audiotestsrc is-live=true num-buffers=40 samplesperbuffer=1024 ! "
                "audio/x-raw,rate=16000,channels=1 ! voaacenc ! rtpmp4gpay name=pay1 pt=97";
        launch += " )";
        RtspServerProcess server;
        ASSERT_TRUE(server.start({{c.name, launch}})) << server.error();
        Camera entry = Entry(c.name, kModelGenericRtsp, server.port());
        CameraExtra extra;
        extra.streamAddress = server.url(c.name);
        const auto movies = tmp_.path() / c.name;
        const TeeRecording recorded = RecordFirstConnection(movies, entry, extra, 60s);
        ASSERT_TRUE(recorded.tee);
        ASSERT_FALSE(recorded.segments.empty());
        const auto file = recorded.segments.front().path;
        EXPECT_TRUE(recorded.segments.front().finished);
        auto probe = ProbeVideo(file);
        EXPECT_EQ(probe["codec_name"], c.videoCodec);
        EXPECT_EQ(probe["width"], "640");
        EXPECT_EQ(probe["height"], "360");
        // Opens the same address a second time, after the recording has ended, so the comparison
        // relies on the pipeline producing the same pictures for each run. TCP transport keeps
        // lost datagrams from spoiling the reference.
        const auto direct =
            FrameHashes({"-rtsp_transport", "tcp", "-i", server.url(c.name), "-map", "0:v"});
        const auto stored = FrameHashes({"-i", file.string(), "-map", "0:v"});
        // The server's stream as any client receives it (the pipeline may lose its first or
        // last picture to the session set-up): frame by frame the same.
        EXPECT_GE(direct.size(), static_cast<size_t>(kFrames - 2));
        // The counts are compared with the direct decode and not with kFrames, since the server
        // may deliver a frame or two fewer than the pipeline was asked for.
        EXPECT_EQ(probe["nb_read_frames"], std::to_string(direct.size()));
        EXPECT_EQ(recorded.tee->video().size(), direct.size());
        EXPECT_EQ(stored, direct);
        if (c.audio) {
            // These are hashes of the stored packets, not of decoded sound, so a re-encoded or cut
            // audio packet would show up even if it played well.
            const auto audio = StoredPacketHashes(file, "a:0");
            EXPECT_FALSE(audio.empty());
            EXPECT_EQ(audio, recorded.tee->audio());
            const auto r =
                RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", file.string()});
            EXPECT_EQ(r.out, "aac\n");
        }
    }
}

// Gives each test a simulated camera of its own with one 640x480 channel at 25 frames a second,
// and the configuration file the command line tool needs to record it as camera 1.
class CamsimArchiveTest : public ArchivePeerTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests can
        // rely on a running camera and a valid port.
        ASSERT_TRUE(camsim_.start({"--size", "640x480", "--fps", "25", "--cameras", "1"}))
            << camsim_.error();
        entry_ = Entry("Lobby", 1, camsim_.port());
    }

    // Writes a configuration in which only camera 1 is defined and set to record always. The file
    // lies beside the movie folder and not in it, so it takes no part in the folder's size. A
    // failed write is only noted, since the function has to return a path.
    std::filesystem::path writeConfig(int64_t maxSizeGB = 10, int retentionDays = 0) {
        Configuration config;
        config.cameras[1] = entry_;
        config.extras[1].recording.record = kRecordAlways;
        config.extras[1].recording.retentionDays = retentionDays;
        PathSettings path{};
        path.movieDirectory = movies().string();
        path.movieNameFormat = "%n_%Y%M%D_%h%m%s";
        path.maxSizeGB = maxSizeGB;
        config.path = path;
        const auto file = tmp_.path() / "halvue.dat";
        EXPECT_EQ(config.writeFresh(file), 0);
        return file;
    }
    std::filesystem::path movies() const { return tmp_.path() / "movies"; }
    // The slot has to match the index used in writeConfig, or the tests would look into another
    // camera's folder.
    std::filesystem::path folder() const { return CameraFolder(movies(), 1); }

    CamsimProcess camsim_;
    Camera entry_{};
};

TEST_F(CamsimArchiveTest, MotionJpegPacketsAreStoredByteForByte) {
    const auto movies = tmp_.path() / "movies";
    auto settings = Settings(movies, 1, entry_, {});
    settings.ownSource = false;
    std::string error;
    auto recorder = CameraRecorder::Start(settings, error);
    ASSERT_TRUE(recorder) << error;
    auto tee = std::make_shared<TeeSink>(recorder->sink());
    auto source = CameraPacketSource::Start(entry_, {}, tee, settings.timings);
    // 50 pictures are about two seconds at 25 a second. The camera never ends its stream by
    // itself, so the test has to decide when there is enough.
    ASSERT_TRUE(Eventually(20s, [&] { return tee->video().size() >= 50; }));
    source->stop();
    ASSERT_TRUE(source->wait(10s));
    recorder->stop();
    ASSERT_TRUE(recorder->wait(10s));
    const auto segments = recorder->status().closedSegments;
    // A single unbroken connection with one codec and one picture size has to give exactly one
    // segment; only then can its packets be compared with the whole list of the tee.
    ASSERT_EQ(segments.size(), 1u);
    auto probe = ProbeVideo(segments[0].path);
    EXPECT_EQ(probe["codec_name"], "mjpeg");
    EXPECT_EQ(probe["width"], "640");
    EXPECT_EQ(probe["height"], "480");
    EXPECT_EQ(StoredPacketHashes(segments[0].path, "v:0"), tee->video());
    // In Motion-JPEG every packet is a complete picture, so the number of decoded frames has to
    // equal the number of packets.
    EXPECT_EQ(DecodedFrameCount(segments[0].path), static_cast<int>(tee->video().size()));
}

TEST_F(CamsimArchiveTest, AnOutageOfFiveSecondsGivesTwoSegments) {
    auto settings = Settings(movies(), 1, entry_, {});
    settings.timings.libraryLimit = 3s;
    // The callback below refers to this lock and the list. Both are declared before the recorder,
    // so they are destroyed after it and remain valid for as long as it can call back.
    std::mutex eventsLock;
    std::vector<std::pair<std::filesystem::path, bool>> events;
    settings.sinkOptions.onSegment = [&](const ArchiveSegment& segment, bool closed) {
        std::lock_guard guard(eventsLock);
        events.emplace_back(segment.path, closed);
    };
    std::string error;
    auto recorder = CameraRecorder::Start(settings, error);
    ASSERT_TRUE(recorder) << error;
    ASSERT_TRUE(Eventually(20s, [&] { return recorder->status().packets >= 25; }));
    camsim_.stop();
    std::this_thread::sleep_for(5s);
    // The recorder was given the port before the outage, so the camera has to come back on that
    // same port to be found again.
    ASSERT_TRUE(camsim_.restart()) << camsim_.error();
    // Counted after the restart: 25 further packets, one second of video, show that recording
    // really resumed and not merely that a connection was made.
    const auto before = recorder->status().packets;
    ASSERT_TRUE(Eventually(60s, [&] { return recorder->status().packets >= before + 25; }));
    recorder->stop();
    ASSERT_TRUE(recorder->wait(15s));
    const ArchiveStatus status = recorder->status();
    EXPECT_EQ(status.outages, 1);
    ASSERT_EQ(status.closedSegments.size(), 2u);
    // The gap lies between the segments: the second starts at least the outage later.
    EXPECT_GE(status.closedSegments[1].firstWallMicros - status.closedSegments[0].lastWallMicros,
              4'000'000);
    // Both segments have to be complete, the one cut off by the outage as well, and each has to
    // decode to as many frames as the recorder counted.
    for (const auto& s : status.closedSegments) {
        EXPECT_TRUE(s.finished) << s.path;
        EXPECT_EQ(DecodedFrameCount(s.path), s.packets) << s.path;
    }
    // The file list hears of each segment as it opens and as it closes.
    std::lock_guard guard(eventsLock);
    // False stands for opened and true for closed. The order matters: the first segment is
    // reported closed before the second is reported open.
    const std::vector<std::pair<std::filesystem::path, bool>> expected = {
        {status.closedSegments[0].path, false},
        {status.closedSegments[0].path, true},
        {status.closedSegments[1].path, false},
        {status.closedSegments[1].path, true}};
    EXPECT_EQ(events, expected);
}

// A camera that changes its picture size in the middle of a stream (the container still says
// the first size): a new segment begins at the first picture of the new size, with its size
// and parameter sets.
TEST_F(ArchivePeerTest, APictureSizeChangeInTheStreamStartsANewSegment) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer's RTSP server is not available";
    const auto clip = tmp_.path() / "two-sizes.ts";
    // Makes two clips of one second, 25 frames each. The second one's timestamps are shifted by
    // one second, so it starts where the first ends and the joined file has a continuous timeline.
    // With a keyframe interval of 25 each clip begins with its own keyframe.
    for (const auto& [size, offset, name] :
         {std::tuple{"320x240", "0", "a.ts"}, std::tuple{"640x480", "1", "b.ts"}}) {
        const auto r = RunProgram({"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   std::string("testsrc2=size=") + size + ":rate=25",
                                   "-t",
                                   "1",
                                   "-c:v",
                                   "libx264",
                                   "-bf",
                                   "0",
                                   "-g",
                                   "25",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-output_ts_offset",
                                   offset,
                                   (tmp_.path() / name).string()});
        ASSERT_EQ(r.exitCode, 0);
    }
    {
        // MPEG transport streams can be joined by appending their bytes. The block closes the
        // output, so everything is written out before the server opens the file.
        std::ofstream out(clip, std::ios::binary);
        for (const char* name : {"a.ts", "b.ts"}) {
            std::ifstream in(tmp_.path() / name, std::ios::binary);
            out << in.rdbuf();
        }
    }
    RtspServerProcess server;
    // With config-interval=-1 the payloader repeats the parameter sets before every IDR frame, so
    // the new picture size reaches the recorder inside the stream.
    ASSERT_TRUE(server.start({{"sizes", "( filesrc location=" + clip.string() +
                                            " ! tsdemux ! h264parse ! rtph264pay name=pay0 "
                                            "config-interval=-1 )"}}))
        << server.error();
    Camera entry = Entry("Sizes", kModelGenericRtsp, server.port());
    CameraExtra extra;
    extra.streamAddress = server.url("sizes");
    const TeeRecording recorded = RecordFirstConnection(tmp_.path() / "movies", entry, extra, 60s);
    ASSERT_EQ(recorded.segments.size(), 2u);
    const char* widths[] = {"320", "640"};
    const char* heights[] = {"240", "480"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(recorded.segments[i].path);
        auto probe = ProbeVideo(recorded.segments[i].path);
        EXPECT_EQ(probe["width"], widths[i]);
        EXPECT_EQ(probe["height"], heights[i]);
        // 25 frames on each side, 50 in all: the change neither loses a picture nor puts one into
        // the wrong segment.
        EXPECT_EQ(probe["nb_read_frames"], "25");
        EXPECT_EQ(DecodedFrameCount(recorded.segments[i].path), 25);
    }
}

// The same for Motion-JPEG, from ffmpeg's listener (a chunked reply): 15 pictures of one size,
// then 15 of another, each size in a segment of its own.
TEST_F(ArchivePeerTest, AMotionJpegPictureSizeChangeStartsANewSegment) {
    const std::filesystem::path media = tmp_.path() / "media";
    std::filesystem::create_directories(media);
    // The numbering runs on from one size to the next: f001 to f015 are 320x240, f016 to f030 are
    // 640x480. The listener therefore sees one unbroken sequence of 30 pictures.
    for (const auto& [size, first] : {std::pair{"320x240", 1}, std::pair{"640x480", 16}}) {
        const auto made =
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        std::string("testsrc2=rate=25:size=") + size, "-frames:v", "15",
                        "-start_number", std::to_string(first), (media / "f%03d.jpg").string()});
        ASSERT_EQ(made.exitCode, 0);
    }
    FfmpegMjpegListener camera((media / "f%03d.jpg").string(), 25, false);
    ASSERT_TRUE(camera.Start()) << camera.error();
    Camera entry = Entry("Sizes", kModelGenericHttp, camera.port());
    CameraExtra extra;
    extra.streamAddress = "/cam.mjpg";
    const TeeRecording recorded = RecordFirstConnection(tmp_.path() / "movies", entry, extra, 30s);
    // The connection is not interrupted here, so the second segment can only come from the change
    // of size.
    ASSERT_EQ(recorded.segments.size(), 2u);
    const char* widths[] = {"320", "640"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(recorded.segments[i].path);
        auto probe = ProbeVideo(recorded.segments[i].path);
        EXPECT_EQ(probe["codec_name"], "mjpeg");
        EXPECT_EQ(probe["width"], widths[i]);
        EXPECT_EQ(probe["nb_read_frames"], "15");
        EXPECT_EQ(DecodedFrameCount(recorded.segments[i].path), 15);
    }
}

// The archive opens a camera the way the panels do: a server that sends RTP over UDP only is
// recorded, and a path it does not know is reported as such.
TEST_F(ArchivePeerTest, UdpOnlyServerIsRecordedAndAnUnknownPathSaysSo) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer's RTSP server is not available";
    RtspServerProcess server;
    // Has to be set before start(), like the login in the next test, because the server process is
    // launched with it.
    server.udpOnly();
    ASSERT_TRUE(server.start({{"live", RtspServerProcess::h264Launch(320, 240, 10)}}))
        << server.error();
    Camera entry = Entry("Dock", kModelGenericRtsp, server.port());
    CameraExtra extra;
    // The server is running and serves only "live", so the failure comes from the path and not
    // from a refused connection.
    extra.streamAddress = server.url("nothing");
    std::string error;
    {
        auto recorder =
            CameraRecorder::Start(Settings(tmp_.path() / "lost", 4, entry, extra), error);
        // Start succeeds even though the stream does not exist. Connecting goes on in the
        // background, and its failure appears later in the status, which is why the next line
        // polls for it.
        ASSERT_TRUE(recorder) << error;
        ASSERT_TRUE(Eventually(20s, [&] { return !recorder->status().lastError.empty(); }));
        EXPECT_NE(recorder->status().lastError.find("no such stream at rtsp://"), std::string::npos)
            << recorder->status().lastError;
        // The first recorder is ended and destroyed inside this block before another one is
        // started for the same slot.
        recorder->stop();
        ASSERT_TRUE(recorder->wait(15s));
    }
    extra.streamAddress = server.url("live");
    auto recorder = CameraRecorder::Start(Settings(tmp_.path() / "movies", 4, entry, extra), error);
    ASSERT_TRUE(recorder) << error;
    // Not fatal, so that the recorder is still stopped and waited for in order when too few
    // packets arrive.
    EXPECT_TRUE(Eventually(20s, [&] { return recorder->status().packets > 20; }))
        << recorder->status().lastError;
    recorder->stop();
    ASSERT_TRUE(recorder->wait(15s));
    EXPECT_FALSE(Segments(tmp_.path() / "movies").empty());
}

// A refused login is reported as such, and the password never shows in what is reported.
TEST_F(ArchivePeerTest, ARefusedLoginIsReportedWithoutThePassword) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer's RTSP server is not available";
    RtspServerProcess server;
    server.requireLogin("admin", "right", true);
    ASSERT_TRUE(server.start({{"live", RtspServerProcess::h264Launch(320, 240, 10)}}))
        << server.error();
    Camera entry = Entry("Door", kModelGenericRtsp, server.port());
    entry.userId = "admin";
    entry.password = "Wr0ngSecret";
    CameraExtra extra;
    extra.streamAddress = server.url("live");
    std::string error;
    auto recorder = CameraRecorder::Start(Settings(tmp_.path() / "movies", 3, entry, extra), error);
    ASSERT_TRUE(recorder) << error;
    ASSERT_TRUE(Eventually(20s, [&] { return !recorder->status().lastError.empty(); }));
    const ArchiveStatus status = recorder->status();
    // The user name stays readable in the message while the password is replaced by four
    // asterisks.
    EXPECT_NE(status.lastError.find("login refused by rtsp://admin:****@"), std::string::npos)
        << status.lastError;
    // A separate check on the whole text, since the masked address alone would not rule out the
    // password appearing elsewhere in the message.
    EXPECT_EQ(status.lastError.find("Wr0ngSecret"), std::string::npos) << status.lastError;
    EXPECT_FALSE(status.recording);
    recorder->stop();
    ASSERT_TRUE(recorder->wait(15s));
    // Without a single packet no segment is begun, so a refused login must not leave an empty
    // recording behind.
    EXPECT_TRUE(Segments(tmp_.path() / "movies").empty());
}

// A recorder's live channel: H.264 access units with no container, then a switch to
// Motion-JPEG. The H.264 segment gets its parameter sets and size from the stream itself; the
// change of codec starts a second segment.
TEST_F(ArchivePeerTest, RecorderChannelIsRecordedThroughAChangeOfCodec) {
    CamsimProcess camsim;
    // The simulator changes from H.264 to Motion-JPEG after 60 frames, within the same channel.
    ASSERT_TRUE(camsim.start(
        {"--size", "640x480", "--fps", "25", "--cameras", "1", "--switch-codec-after", "60"}))
        << camsim.error();
    Camera entry = Entry("Recorder", 99, camsim.port());
    entry.type = kCameraTypeNvrA;
    auto settings = Settings(tmp_.path() / "movies", 1, entry, {});
    std::string error;
    auto recorder = CameraRecorder::Start(settings, error);
    ASSERT_TRUE(recorder) << error;
    // The count runs across segments: 90 packets are the 60 of H.264 and at least 30 of
    // Motion-JPEG, so the second segment is sure to have content.
    ASSERT_TRUE(Eventually(30s, [&] { return recorder->status().packets >= 90; }));
    recorder->stop();
    ASSERT_TRUE(recorder->wait(15s));
    const auto segments = recorder->status().closedSegments;
    ASSERT_EQ(segments.size(), 2u);
    const char* codecs[] = {"h264", "mjpeg"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(segments[i].path);
        auto probe = ProbeVideo(segments[i].path);
        EXPECT_EQ(probe["codec_name"], codecs[i]);
        EXPECT_EQ(probe["width"], "640");
        EXPECT_EQ(probe["height"], "480");
        EXPECT_EQ(DecodedFrameCount(segments[i].path), segments[i].packets);
    }
    // Exactly 60, so the change of codec neither drops the last H.264 frame nor carries it into
    // the second segment.
    EXPECT_EQ(segments[0].packets, 60);
}

// halvue-cli archive as a child process with its output in files.
class ArchiveProcess {
public:
    // The tag names the two output files, and runs that live at the same time need different tags.
    // Waiting and signalling go through the other methods; the constructor returns as soon as the
    // child is forked.
    ArchiveProcess(const std::filesystem::path& config, const std::filesystem::path& dir,
                   const std::string& tag)
        : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
        // Everything the child needs is made before the fork: it only opens and executes.
        const std::string cli = Cli();
        const std::string file = config.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_TRUNC clears what an earlier run with the same tag left, as "second" and "kill"
            // are used in several rounds.
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execl(cli.c_str(), cli.c_str(), "archive", "--config", file.c_str(),
                    "--status-interval", "1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Ends and reaps a child that is still running, so a failed assertion that leaves the test
    // early does not leave a recorder behind in the temporary folder.
    ~ArchiveProcess() {
        // The test for a positive number is essential: kill() takes -1 as every process the caller
        // may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Only for use before wait() has returned a status, because after that `pid_` is -1 and no
    // longer names the child.
    void signal(int number) { ::kill(pid_, number); }
    // Exit status, 128 + signal when killed; -1 when it did not end within `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs, so the loop can keep to its
            // limit instead of blocking.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process, so it is forgotten here
                // and the destructor leaves it alone.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        // The child is still running and `pid_` is kept, so the caller can signal it or wait
        // again, and the destructor will clean up.
        return -1;
    }
    std::string out() const { return Read(out_); }
    std::string err() const { return Read(err_); }

private:
    // A file that does not exist yet reads as an empty string, so tests can poll the output before
    // the child has created it.
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
};

TEST_F(CamsimArchiveTest, TheHeadlessRecorderStopsCleanlyOnSignalAndLocksItsCameras) {
    const auto config = writeConfig();
    for (int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        ArchiveProcess archive(config, tmp_.path(), "run" + std::to_string(number));
        ASSERT_TRUE(Eventually(20s, [&] {
            return archive.err().find("1 segments") != std::string::npos;
        })) << archive.err();
        // Another 1.5 seconds are about 37 frames at 25 a second, well above the more than 10 that
        // each file must hold at the end.
        std::this_thread::sleep_for(1500ms);

        // A second recorder of the same camera is refused, and says by whom.
        ArchiveProcess second(config, tmp_.path(), "second");
        // The second process uses the same configuration while the first is still recording. It
        // has to give up by itself with status 1, within the limit and without a signal.
        EXPECT_EQ(second.wait(20s), 1);
        EXPECT_NE(second.err().find("camera 01 (Lobby) is already being recorded by another "
                                    "Halvue process (pid "),
                  std::string::npos)
            << second.err();

        archive.signal(number);
        // Status 0 means that the process handled the signal and exited; had the signal killed it,
        // wait() would give 130 for SIGINT or 143 for SIGTERM.
        ASSERT_EQ(archive.wait(30s), 0) << archive.err();
        const std::string summary = archive.out();
        EXPECT_NE(summary.find("\"complete\":true"), std::string::npos) << summary;
        // Looks for the opposite too, as the summary could list one complete segment beside an
        // incomplete one.
        EXPECT_EQ(summary.find("\"complete\":false"), std::string::npos) << summary;
        EXPECT_NE(archive.err().find("camera 01 (Lobby): recording "), std::string::npos);
    }
    const auto files = Segments(folder());
    // One file for each of the two signals. The refused recorders must not have added any.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        // ffprobe prints N/A when a file gives no duration, so a value here shows that the
        // recording was properly finished.
        EXPECT_NE(FormatTags(f)["duration"], "N/A") << f;
        EXPECT_GT(DecodedFrameCount(f), 10) << f;
    }
}

// Killed at any moment, the recorder leaves files that ffprobe and ffmpeg read to within two
// seconds of the kill; the lock goes with the process.
TEST_F(CamsimArchiveTest, AKilledRecorderLosesAtMostTheLastTwoSeconds) {
    const auto config = writeConfig();
    // The delays differ so that the kill falls at different distances from the last write to disk.
    for (auto after : {700ms, 2300ms, 4100ms}) {
        SCOPED_TRACE(after.count());
        // Clears the previous round, so the wait below sees only the new recorder's file and the
        // count of one holds.
        std::filesystem::remove_all(folder());
        ArchiveProcess archive(config, tmp_.path(), "kill");
        ASSERT_TRUE(Eventually(20s, [&] { return !Segments(folder()).empty(); }));
        std::this_thread::sleep_for(after);
        // Taken just before the signal, so the measured moment is never later than the real kill.
        const int64_t killedAt = WallMillis();
        archive.signal(SIGKILL);
        ASSERT_EQ(archive.wait(10s), 128 + SIGKILL);
        const auto files = Segments(folder());
        ASSERT_EQ(files.size(), 1u);
        auto tags = FormatTags(files[0]);
        const auto times = PacketTimes(files[0]);
        std::tm start{};
        int ms = 0;
        // The result counts converted fields, so 7 means that date, time and milliseconds were all
        // present. The closing Z does not count towards it.
        ASSERT_EQ(std::sscanf(tags["HALVUE_START"].c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &start.tm_year,
                              &start.tm_mon, &start.tm_mday, &start.tm_hour, &start.tm_min,
                              &start.tm_sec, &ms),
                  7)
            << "the header is on disk";
        // The tm structure counts years from 1900 and months from zero: 2024-03 becomes 124 and 2.
        // timegm then reads the fields as UTC, where mktime would apply the local time zone.
        start.tm_year -= 1900;
        start.tm_mon -= 1;
        const int64_t startMs = static_cast<int64_t>(timegm(&start)) * 1000 + ms;
        // The last readable frame's wall time, from the start tag and its pts; without one,
        // no frame may be older than two seconds.
        const int64_t lastReadable = times.empty() ? startMs - 1 : startMs + times.back();
        // An example: with a start at 10000, a last pts of 2500 and a kill at 14100, the last
        // frame is at 12500 and passes the bound of 12100. A file without frames counts as start
        // minus one, 9999, and would fail here; it passes only when the recording began less than
        // two seconds before the kill.
        EXPECT_GE(lastReadable, killedAt - 2000) << times.size() << " frames";
        if (!times.empty()) {
            // Every packet that can be read has to decode as well, so the cut must not leave half
            // a frame that counts as a packet.
            EXPECT_EQ(DecodedFrameCount(files[0]), static_cast<int>(times.size()));
            // Halvue's own reader plays the cut file to its last frame too.
            VideoFileSource reader;
            ASSERT_EQ(reader.open(files[0].string(), 1), "");
            PanelCore panel(0);
            int64_t pts = 0;
            double seconds = 0;
            size_t read = 0;
            while (reader.next(panel, pts, seconds) == 1) ++read;
            EXPECT_EQ(read, times.size());
            // The call that ends the loop must leave `pts` as it was, so it still holds the time
            // of the last picture.
            EXPECT_EQ(pts, times.back());
        }

        std::string error;
        // Taken from the test's own process, which succeeds only if the killed recorder no longer
        // holds the folder.
        EXPECT_TRUE(FolderLock::Acquire(folder(), 1, "Lobby", "halvue", error)) << error;
    }
}

// The headless recorder keeps the movie folder within Max Size and the camera's files within
// its retention age, and names what it deleted in its status lines and summary.
TEST_F(CamsimArchiveTest, TheHeadlessRecorderDeletesForTheQuotaAndTheRetentionAndSaysWhat) {
    // A quota of 1 GB and a retention of two days, so that both reasons for deleting apply in a
    // single run.
    const auto config = writeConfig(1, 2);
    // Older than the two days kept of camera 1; another camera's file of that age stays.
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const auto expired = folder() / "expired.mkv";
    const auto otherCamera = CameraFolder(movies(), 2) / "kept.mkv";
    // The folders are made by hand, since the recorder that would otherwise create them has not
    // run yet.
    std::filesystem::create_directories(folder());
    std::filesystem::create_directories(otherCamera.parent_path());
    // 3 times 86,400,000 ms are three days, one more than the retention allows. The file beside it
    // has the same age but belongs to camera 2, so only the camera distinguishes them.
    WriteSegment(expired, Segment(nowMs - 3 * 86'400'000, 1));
    WriteSegment(otherCamera, Segment(nowMs - 3 * 86'400'000, 2));
    // The oldest closed recording, past the 1 GB quota alone (sparse, so it costs no disk): the
    // first segment needs its room.
    const auto big = CameraFolder(movies(), 3) / "big.mkv";
    std::filesystem::create_directories(big.parent_path());
    WriteSegment(big, Segment(nowMs - 4 * 86'400'000, 3));
    // 1,100,000,000 bytes are more than 1 GB whether that is counted as 10^9 or as 2^30
    // (1,073,741,824) bytes. Its date of four days ago makes it the oldest file in the movie
    // folder.
    std::filesystem::resize_file(big, 1'100'000'000);

    ArchiveProcess archive(config, tmp_.path(), "quota");
    ASSERT_TRUE(Eventually(20s, [&] {
        return archive.err().find("old files deleted for the quota") != std::string::npos;
    })) << archive.err();
    archive.signal(SIGTERM);
    ASSERT_EQ(archive.wait(30s), 0) << archive.err();
    EXPECT_NE(archive.err().find("retention: deleted " + expired.string()), std::string::npos)
        << archive.err();
    EXPECT_NE(archive.err().find("quota: deleted " + big.string()), std::string::npos)
        << archive.err();
    const std::string summary = archive.out();
    // The closing bracket is part of the text looked for, so the list has to hold this one file
    // and nothing else; the same goes for the quota list below.
    EXPECT_NE(summary.find("\"retentionDeleted\":[\"" + expired.string() + "\"]"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"quotaDeleted\":[\"" + big.string() + "\"]"), std::string::npos)
        << summary;
    // The recording ended because of the signal. After the deletion there was room again, so the
    // quota must not be given as the reason.
    EXPECT_NE(summary.find("\"end\":\"stopped\""), std::string::npos) << summary;
    EXPECT_FALSE(std::filesystem::exists(expired));
    EXPECT_FALSE(std::filesystem::exists(big));
    EXPECT_TRUE(std::filesystem::exists(otherCamera));
    // The expired file is gone, so the one left is the segment recorded in this run.
    EXPECT_EQ(Segments(folder()).size(), 1u);
}

// With the quota taken by a file another recorder holds, nothing can be deleted: the headless
// recorder says the recording stopped for the quota, in its status lines and its summary.
TEST_F(CamsimArchiveTest, TheHeadlessRecorderStopsForAFullQuotaAndSaysSo) {
    const auto config = writeConfig(1);
    const auto busy = CameraFolder(movies(), 3) / "busy.mkv";
    std::filesystem::create_directories(busy.parent_path());
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // The complete file goes outside the movie folder, where it does not count towards the quota;
    // only `busy` lies inside.
    WriteSegment(tmp_.path() / "whole.mkv", WithCutCopy(Segment(nowMs - 60'000, 3), busy));
    std::filesystem::resize_file(busy, 1'100'000'000);
    std::string error;
    // The test itself plays the other recorder: it holds the lock on camera 3's folder for as long
    // as the tool runs.
    auto lock = FolderLock::Acquire(busy.parent_path(), 3, "Yard", "halvue", error);
    ASSERT_TRUE(lock) << error;
    // The file is also kept open during the run. O_CLOEXEC closes the descriptor in the child when
    // it executes the tool, so only the test process holds it.
    const int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    ArchiveProcess archive(config, tmp_.path(), "full");
    // The result is kept and asserted later, so that the tool is stopped and the descriptor closed
    // even when the message never came.
    const bool said = Eventually(20s, [&] {
        return archive.err().find("camera 01 (Lobby): Rec stopped: quota full") !=
               std::string::npos;
    });
    archive.signal(SIGINT);
    const int status = archive.wait(30s);
    ::close(fd);
    ASSERT_TRUE(said) << archive.err();
    // A full quota is a reported outcome and not an error of the tool, so the exit status is still
    // 0.
    ASSERT_EQ(status, 0) << archive.err();
    const std::string summary = archive.out();
    EXPECT_NE(summary.find("\"end\":\"quota full\""), std::string::npos) << summary;
    // An empty list, together with the file still being there, shows that the recorder left the
    // held file alone although it needed the room.
    EXPECT_NE(summary.find("\"quotaDeleted\":[]"), std::string::npos) << summary;
    EXPECT_TRUE(std::filesystem::exists(busy));
    // The recording stopped before it had any segment to keep, so the camera's folder must not
    // hold an empty file.
    EXPECT_TRUE(Segments(folder()).empty());
}

}  // namespace
}  // namespace halvue::test
