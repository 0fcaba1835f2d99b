// The playback engine over archives written in the test: H.264 segments with the archive's
// tags, B-frames and a keyframe every 2 s, 40 ms apart. Shown frame times are read from the
// panel at every stored frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "halvue/panel_core.h"
#include "halvue/playback.h"
#include "halvue/recording/recorded_file_list.h"
#include "recording/recording_fixture.h"
#include "recording/segment_fixture.h"

namespace halvue {
namespace {

using namespace std::chrono_literals;
using test::SegmentCodec;
using test::SegmentPlan;

constexpr int64_t kT0Ms = 1'780'000'000'000;  // a fixed wall time, ms since 1970
constexpr int kFrameMs = 40;
constexpr int64_t kFrameUs = kFrameMs * 1000;

int64_t Us(int64_t ms) {
    return ms * 1000;
}

// Notes the wall time of every frame the panel stores.
class FrameLog : public PanelEvents {
public:
    void attach(const std::shared_ptr<PanelCore>& panel, const ArchivePlayback* playback) {
        panel_ = panel.get();
        playback_ = playback;
        panel->setEvents(this);
    }
    void sessionStarted(const SessionStarted&) override {}
    void sessionEnded(const SessionEnded&) override {}
    void snapshotSaved(const SnapshotSaved&) override {}
    void snapshotFailed(const SnapshotFailed&) override {}
    void invalidate() override {
        const auto frame = panel_->frames().currentFrame();
        if (!frame || playback_ == nullptr)
            return;
        std::lock_guard guard(lock_);
        if (frame->sequence == lastSequence_)
            return;
        lastSequence_ = frame->sequence;
        times_.push_back(playback_->position());
    }
    std::vector<int64_t> times() const {
        std::lock_guard guard(lock_);
        return times_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        times_.clear();
    }

private:
    PanelCore* panel_ = nullptr;
    const ArchivePlayback* playback_ = nullptr;
    mutable std::mutex lock_;
    uint64_t lastSequence_ = 0;
    std::vector<int64_t> times_;
};

SegmentPlan H264(int64_t startMs, int camera, int frames, int width = 96, int height = 64) {
    SegmentPlan plan = test::Segment(startMs, camera, frames, kFrameMs);
    plan.codec = SegmentCodec::kH264;
    plan.gopMs = 2000;
    plan.width = width;
    plan.height = height;
    return plan;
}

template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// One panel playing one camera's archive.
struct Player {
    std::shared_ptr<PanelCore> panel;
    std::unique_ptr<ArchivePlayback> playback;
    FrameLog log;
    std::mutex reportsLock;
    std::vector<PlaybackReport> reports;

    explicit Player(int index) : panel(std::make_shared<PanelCore>(index)) {
        playback = std::make_unique<ArchivePlayback>(panel, [this](const PlaybackReport& r) {
            std::lock_guard guard(reportsLock);
            reports.push_back(r);
        });
        log.attach(panel, playback.get());
    }
    ~Player() {
        playback.reset();
        panel->setEvents(nullptr);
    }
    bool saw(PlaybackReport::Kind kind) {
        std::lock_guard guard(reportsLock);
        return std::any_of(reports.begin(), reports.end(),
                           [&](const PlaybackReport& r) { return r.kind == kind; });
    }
    std::string lastText(PlaybackReport::Kind kind) {
        std::lock_guard guard(reportsLock);
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->kind == kind)
                return it->text;
        return {};
    }
    // Opens paused at `us` and waits for the picture there.
    void openPaused(const PlaybackSource& source, int64_t us) {
        playback->open(source, us, true);
        ASSERT_TRUE(WaitFor([&] { return playback->position() != 0; }));
    }
    // Seeks and waits until the clock stands at the shown frame.
    void seekAndWait(int64_t us) {
        const int64_t before = seekReports();
        playback->seek(us);
        ASSERT_TRUE(WaitFor([&] { return seekReports() > before; }));
    }
    int64_t seekReports() {
        std::lock_guard guard(reportsLock);
        return static_cast<int64_t>(reports.size());
    }
};

class PlaybackEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);
        list_ = std::make_shared<RecordedFileList>();
    }

    std::filesystem::path cameraFolder(int camera) {
        char name[16];
        std::snprintf(name, sizeof name, "cam%02d", camera);
        const auto folder = dir_.path() / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    void write(const SegmentPlan& plan, const std::string& name) {
        test::WriteSegment(cameraFolder(plan.camera) / name, plan);
    }
    PlaybackSource camera(int slot) {
        list_->Rescan(dir_.path());
        PlaybackSource source;
        source.camera = slot;
        source.recordings = list_;
        return source;
    }

    test::TempDir dir_;
    std::shared_ptr<RecordedFileList> list_;
};

// Two segments one after the other: the frames go on across the boundary 40 ms apart, with
// nothing missing and nothing twice.
TEST_F(PlaybackEngineTest, PlaysAcrossASegmentBoundaryWithoutAGap) {
    write(H264(kT0Ms, 1, 25), "a.mkv");
    write(H264(kT0Ms + 25 * kFrameMs, 1, 25), "b.mkv");
    Player p(0);
    p.playback->open(camera(1), Us(kT0Ms + 600), false);
    ASSERT_TRUE(WaitFor([&] { return p.saw(PlaybackReport::Kind::kEnded); }));
    const std::vector<int64_t> times = p.log.times();
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times.front(), Us(kT0Ms + 600));
    EXPECT_EQ(times.back(), Us(kT0Ms + 49 * kFrameMs));
    int64_t largest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_GT(times[i], times[i - 1]) << i;
        largest = std::max(largest, times[i] - times[i - 1]);
    }
    // A frame may be passed over when the machine is busy, never a stretch of them.
    EXPECT_LE(largest, 2 * kFrameUs);
    EXPECT_TRUE(p.panel->session().playbackRunning());
    EXPECT_TRUE(p.panel->session().hasPicture());
}

// Seeks land on the last frame at or before the time asked, in any segment; a time without a
// recording goes on to the next recorded moment (or the last one) and says so.
TEST_F(PlaybackEngineTest, SeeksShowTheFrameAtTheTimeAsked) {
    write(H264(kT0Ms, 1, 100), "a.mkv");                   // 0 .. 3.96 s
    write(H264(kT0Ms + 100 * kFrameMs, 1, 100), "b.mkv");  // 4 .. 7.96 s
    write(H264(kT0Ms + 20'000, 1, 50), "c.mkv");           // 20 .. 21.96 s, after a hole
    Player p(0);
    p.openPaused(camera(1), Us(kT0Ms));
    struct Case {
        int64_t askMs;
        int64_t shownMs;
        bool jumped;
    };
    const Case cases[] = {
        {2000, 2000, false},                          // a keyframe
        {3990, 3960, false},                          // the last frame of the first segment
        {1019, 1000, false},                          // between frames, mid group
        {4000, 4000, false},                          // the next segment's first frame
        {7100, 7080, false},                          // late in a group
        {9000, 20000, true},                          // in the hole: the next recorded moment
        {-5000, 0, true},                             // before everything
        {21990, 21960, false}, {30000, 21960, true},  // after everything: the last frame
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        p.seekAndWait(Us(kT0Ms + c.askMs));
        ASSERT_TRUE(WaitFor([&] { return p.playback->position() == Us(kT0Ms + c.shownMs); }, 3s))
            << "asked " << c.askMs << " shown " << (p.playback->position() / 1000 - kT0Ms);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::printf("seek to %+6lld ms shown %6lld ms in %lld ms\n",
                    static_cast<long long>(c.askMs), static_cast<long long>(c.shownMs),
                    static_cast<long long>(took.count()));
        EXPECT_EQ(p.lastText(PlaybackReport::Kind::kJumped).empty(), !c.jumped) << c.askMs;
        std::lock_guard guard(p.reportsLock);
        p.reports.clear();
    }
    EXPECT_NE(p.panel->frameTime().year, 0);
}

// Every speed moves the picture in its direction, at no more than its pace, and the overlay
// says which speed it is.
TEST_F(PlaybackEngineTest, EverySpeedPlaysInItsDirection) {
    write(H264(kT0Ms, 1, 250), "a.mkv");
    write(H264(kT0Ms + 250 * kFrameMs, 1, 250), "b.mkv");  // 20 s in all
    Player p(0);
    p.openPaused(camera(1), Us(kT0Ms + 10'000));
    for (const double speed : kPlaybackSpeeds) {
        p.seekAndWait(Us(kT0Ms + 10'000));
        p.playback->setSpeed(speed);
        p.log.clear();
        const int64_t from = p.playback->position();
        const auto started = std::chrono::steady_clock::now();
        p.playback->play();
        std::this_thread::sleep_for(400ms);
        p.playback->pause();
        const double wallUs =
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count());
        std::this_thread::sleep_for(30ms);
        const int64_t moved = p.playback->position() - from;
        const std::vector<int64_t> times = p.log.times();
        ASSERT_GE(times.size(), 2u) << speed;
        for (size_t i = 1; i < times.size(); ++i) {
            if (speed > 0)
                ASSERT_GT(times[i], times[i - 1]) << speed;
            else
                ASSERT_LT(times[i], times[i - 1]) << speed;
        }
        EXPECT_GT(moved * (speed > 0 ? 1 : -1), 0) << speed;
        EXPECT_LE(std::abs(static_cast<double>(moved)), std::abs(speed) * wallUs + 2 * kFrameUs)
            << speed;
        std::printf("speed %5.1f: moved %7.0f ms in %4.0f ms (%zu frames shown)\n", speed,
                    static_cast<double>(moved) / 1000, wallUs / 1000, times.size());

        p.playback->play();
        ASSERT_TRUE(WaitFor([&] {
            const PlaybackSpeed shown = p.panel->playbackSpeed();
            return shown.forward != 0;
        }));
        const PlaybackSpeed shown = p.panel->playbackSpeed();
        EXPECT_EQ(shown.reverse, speed < 0) << speed;
        EXPECT_EQ(shown.half, speed == 0.5) << speed;
        if (speed >= 1) {
            EXPECT_EQ(shown.forward, static_cast<int>(speed));
        }
        if (speed < 0) {
            EXPECT_EQ(shown.backward, static_cast<int>(-speed));
        }
        p.playback->pause();
    }
}

// Backward play goes on across the start of a segment into the one before.
TEST_F(PlaybackEngineTest, BackwardCrossesIntoTheSegmentBefore) {
    write(H264(kT0Ms, 1, 60), "a.mkv");
    write(H264(kT0Ms + 60 * kFrameMs, 1, 60), "b.mkv");
    Player p(0);
    p.openPaused(camera(1), Us(kT0Ms + 60 * kFrameMs + 400));
    p.log.clear();
    p.playback->setSpeed(-2);
    p.playback->play();
    ASSERT_TRUE(WaitFor([&] { return p.playback->position() < Us(kT0Ms + 1000); }));
    p.playback->pause();
    const std::vector<int64_t> times = p.log.times();
    int64_t largest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_LT(times[i], times[i - 1]);
        largest = std::max(largest, times[i - 1] - times[i]);
    }
    EXPECT_LE(largest, 3 * kFrameUs);
}

// Single steps while paused: one frame each, across a keyframe and a segment boundary, and
// back again.
TEST_F(PlaybackEngineTest, StepsMoveOneFrameEitherWay) {
    write(H264(kT0Ms, 1, 100), "a.mkv");
    write(H264(kT0Ms + 100 * kFrameMs, 1, 100), "b.mkv");
    Player p(0);
    const int64_t start = kT0Ms + 100 * kFrameMs - 3 * kFrameMs;  // three before the boundary
    p.openPaused(camera(1), Us(start));
    for (int i = 1; i <= 6; ++i) {
        p.playback->step(+1);
        ASSERT_TRUE(WaitFor([&] { return p.playback->position() == Us(start + i * kFrameMs); }))
            << i;
    }
    for (int i = 5; i >= -4; --i) {
        p.playback->step(-1);
        ASSERT_TRUE(WaitFor([&] { return p.playback->position() == Us(start + i * kFrameMs); }))
            << i << " at " << (p.playback->position() / 1000 - start);
    }
    // Back across the keyframe at 2 s.
    p.seekAndWait(Us(kT0Ms + 2000 + kFrameMs));
    for (int i = 0; i >= -3; --i) {
        p.playback->step(-1);
        ASSERT_TRUE(WaitFor([&] {
            return p.playback->position() == Us(kT0Ms + 2000 + i * kFrameMs);
        })) << i;
    }
    EXPECT_TRUE(p.playback->status().paused);
}

// Four panels on one clock: after each seek they show the same moment within a frame; while
// playing at 1x or 2x their frames stay within 100 ms of one another.
TEST_F(PlaybackEngineTest, FourPanelsFollowOneClock) {
    for (int cam = 1; cam <= 4; ++cam) {
        // The cameras' frames fall at different moments.
        write(H264(kT0Ms + cam * 7, cam, 150), "a.mkv");
        write(H264(kT0Ms + cam * 7 + 150 * kFrameMs, cam, 150), "b.mkv");
    }
    auto clock = std::make_shared<PlaybackClock>();
    clock->setPaused(true);
    clock->seek(Us(kT0Ms + 1000));
    std::vector<std::unique_ptr<Player>> players;
    for (int cam = 1; cam <= 4; ++cam) {
        players.push_back(std::make_unique<Player>(cam - 1));
        players.back()->playback->follow(clock);
        players.back()->playback->open(camera(cam), Us(kT0Ms + 1000), true);
    }
    const auto spread = [&] {
        int64_t low = std::numeric_limits<int64_t>::max(), high = 0;
        for (auto& p : players) {
            low = std::min(low, p->playback->position());
            high = std::max(high, p->playback->position());
        }
        return high - low;
    };
    const auto allNear = [&](int64_t us) {
        for (auto& p : players) {
            const int64_t at = p->playback->position();
            if (at > us || us - at >= kFrameUs)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return allNear(Us(kT0Ms + 1000)); }));

    struct Step {
        int64_t seekMs;
        double speed;
    };
    const Step steps[] = {{3000, 1}, {8500, 2}, {500, 1}, {6100, -1}};
    for (const Step& step : steps) {
        players[0]->playback->pause();
        players[2]->playback->seek(Us(kT0Ms + step.seekMs));  // any panel drives the clock
        ASSERT_TRUE(WaitFor([&] { return allNear(Us(kT0Ms + step.seekMs)); })) << step.seekMs;
        EXPECT_LT(spread(), kFrameUs);
        players[1]->playback->setSpeed(step.speed);
        players[3]->playback->play();
        int64_t worst = 0;
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(20ms);
            worst = std::max(worst, spread());
        }
        EXPECT_LE(worst, 100'000) << step.seekMs;
        std::printf("after a seek to %lld ms at %gx: spread at most %lld ms\n",
                    static_cast<long long>(step.seekMs), step.speed,
                    static_cast<long long>(worst / 1000));
    }
    clock->setPaused(true);
    // A step moves every panel by its own next frame.
    std::this_thread::sleep_for(50ms);
    std::vector<int64_t> before;
    for (auto& p : players) before.push_back(p->playback->position());
    players[0]->playback->step(+1);
    for (size_t i = 0; i < players.size(); ++i)
        ASSERT_TRUE(WaitFor([&] { return players[i]->playback->position() > before[i]; })) << i;
}

// On one clock, a panel whose camera has no recording at the moment sought waits at its next
// one; the others play on from that moment instead of jumping with it.
TEST_F(PlaybackEngineTest, APanelInAHoleDoesNotMoveTheOthers) {
    write(H264(kT0Ms, 1, 100), "a.mkv");
    write(H264(kT0Ms + 20'000, 1, 100), "b.mkv");
    write(H264(kT0Ms, 2, 250), "a.mkv");
    write(H264(kT0Ms + 250 * kFrameMs, 2, 500), "b.mkv");  // 0 .. 30 s without a hole
    auto clock = std::make_shared<PlaybackClock>();
    clock->setPaused(true);
    Player holed(0), whole(1);
    holed.playback->follow(clock);
    whole.playback->follow(clock);
    holed.playback->open(camera(1), Us(kT0Ms), true);
    whole.playback->open(camera(2), Us(kT0Ms), true);
    ASSERT_TRUE(WaitFor([&] { return whole.playback->position() == Us(kT0Ms); }));
    clock->seek(Us(kT0Ms + 10'000));
    ASSERT_TRUE(WaitFor([&] {
        return whole.playback->position() == Us(kT0Ms + 10'000) &&
               holed.playback->position() == Us(kT0Ms + 20'000);
    }));
    clock->setPaused(false);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(whole.playback->position(), Us(kT0Ms + 12'000));
    EXPECT_EQ(holed.playback->position(), Us(kT0Ms + 20'000));

    // Steps asked faster than they are shown are all made.
    clock->setPaused(true);
    std::this_thread::sleep_for(50ms);
    const int64_t at = whole.playback->position();
    for (int i = 0; i < 3; ++i) whole.playback->step(+1);
    ASSERT_TRUE(WaitFor([&] { return whole.playback->position() == at + 3 * kFrameUs; }));
}

// Fast forward of a large picture shows keyframes only; the clock still leads.
TEST_F(PlaybackEngineTest, FastForwardOfALargePictureShowsKeyframes) {
    write(H264(kT0Ms, 1, 200, 1280, 720), "a.mkv");  // 8 s, keyframes at 0, 2, 4, 6 s
    Player p(0);
    p.openPaused(camera(1), Us(kT0Ms));
    p.log.clear();
    p.playback->setSpeed(16);
    p.playback->play();
    ASSERT_TRUE(WaitFor([&] { return p.saw(PlaybackReport::Kind::kEnded); }));
    const std::vector<int64_t> times = p.log.times();
    ASSERT_FALSE(times.empty());
    for (const int64_t t : times) EXPECT_EQ((t - Us(kT0Ms)) % Us(2000), 0) << t;
}

// A file outside the archive: its own tags place it; without a start tag its frames count
// from its modification time less its length.
TEST_F(PlaybackEngineTest, PlaysAVideoFileAndReadsItsTags) {
    SegmentPlan tagged = H264(kT0Ms, 3, 30);
    tagged.tags = {{"HALVUE_CIRCLE", "48,32,30.5"},
                   {"HALVUE_CIRCLE_SIZE", "96x64"},
                   {"HALVUE_LENS", "7"},
                   {"HALVUE_MOUNT", "2"}};
    const auto file = dir_.path() / "clip.mkv";
    test::WriteSegment(file, tagged);
    RecordingTags tags;
    ASSERT_TRUE(ReadRecordingTags(file, tags));
    EXPECT_EQ(tags.camera, 3);
    EXPECT_EQ(tags.lens, 7);
    EXPECT_EQ(tags.mount, 2);
    EXPECT_TRUE(tags.hasCircle);
    EXPECT_FLOAT_EQ(tags.r, 30.5f);
    EXPECT_EQ(tags.circleWidth, 96);
    EXPECT_EQ(tags.startUs, Us(kT0Ms));
    EXPECT_FALSE(ReadRecordingTags(dir_.path() / "missing.mkv", tags));

    Player p(0);
    PlaybackSource source;
    source.file = file;
    p.playback->open(source, 0, false);
    ASSERT_TRUE(WaitFor([&] { return p.saw(PlaybackReport::Kind::kEnded); }));
    const auto times = p.log.times();
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.back(), Us(kT0Ms + 29 * kFrameMs));
    // The file's circle is the panel's while it plays.
    EXPECT_FLOAT_EQ(p.panel->cameraExtra().circle.radius, 30.5f);

    SegmentPlan plain = test::Untagged(10);
    plain.codec = SegmentCodec::kH264;
    plain.gopMs = 2000;
    plain.frameMs = kFrameMs;
    plain.width = 96;
    plain.height = 64;
    const auto untagged = dir_.path() / "plain.mkv";
    test::WriteSegment(untagged, plain);
    Player q(1);
    source.file = untagged;
    q.playback->open(source, 0, true);
    ASSERT_TRUE(WaitFor([&] { return q.playback->position() != 0; }));
    // Written just now: its frames end about now.
    const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_LT(std::llabs(q.playback->position() - nowUs), Us(60'000));
}

// Nothing to play says so instead of doing nothing.
TEST_F(PlaybackEngineTest, NothingToPlayIsReported) {
    Player p(0);
    p.playback->open(camera(9), Us(kT0Ms), false);
    ASSERT_TRUE(WaitFor([&] { return p.saw(PlaybackReport::Kind::kFailed); }));
    EXPECT_EQ(p.lastText(PlaybackReport::Kind::kFailed), "No recordings of this camera");
    EXPECT_FALSE(p.panel->session().playbackRunning());

    const auto junk = dir_.path() / "junk.mkv";
    {
        std::FILE* f = std::fopen(junk.c_str(), "wb");
        std::fputs("not a video", f);
        std::fclose(f);
    }
    Player q(1);
    PlaybackSource source;
    source.file = junk;
    q.playback->open(source, 0, false);
    ASSERT_TRUE(WaitFor([&] { return q.saw(PlaybackReport::Kind::kFailed); }));
    EXPECT_NE(q.lastText(PlaybackReport::Kind::kFailed).find("Cannot open the file"),
              std::string::npos);
}

// A played picture is a live one to the panel's hooks: a snapshot asked while paused is
// taken, and a running recording is handed each new frame.
TEST_F(PlaybackEngineTest, SnapshotsAndRecordingsTakePlayedFrames) {
    write(H264(kT0Ms, 1, 100), "a.mkv");
    Player p(0);
    std::atomic<int> snapshots{0}, recorded{0};
    p.panel->setSnapshotHandler([&](PanelCore& panel) {
        if (panel.frames().currentFrame())
            ++snapshots;
        panel.clearSnapshotRequest();
    });
    p.panel->setRecordingHandler([&](PanelCore& panel) {
        ++recorded;
        panel.releaseRecordingFrame();
    });
    p.openPaused(camera(1), Us(kT0Ms + 1000));
    p.panel->requestSnapshot();
    ASSERT_TRUE(WaitFor([&] { return snapshots.load() == 1; }));
    p.panel->recordingStarted();
    p.playback->play();
    ASSERT_TRUE(WaitFor([&] { return recorded.load() >= 5; }));
    p.panel->recordingStopped();
}

// Stop ends the panel's playback at once; the panel can be used again right away.
TEST_F(PlaybackEngineTest, StopEndsThePlaybackAtOnce) {
    write(H264(kT0Ms, 1, 100), "a.mkv");
    Player p(0);
    p.playback->open(camera(1), Us(kT0Ms), false);
    ASSERT_TRUE(WaitFor(
        [&] { return p.panel->session().playbackRunning() && p.panel->session().hasPicture(); }));
    p.playback->stop();
    EXPECT_FALSE(p.panel->session().playbackRunning());
    EXPECT_FALSE(p.panel->session().playbackActive());
    EXPECT_FALSE(p.playback->isOpen());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(p.panel->session().hasPicture());
    // A Disconnect-style stop request ends it too.
    p.playback->open(camera(1), Us(kT0Ms), false);
    ASSERT_TRUE(WaitFor([&] { return p.panel->session().playbackRunning(); }));
    p.panel->requestStop();
    ASSERT_TRUE(WaitFor([&] { return !p.panel->session().playbackActive(); }));
}

}  // namespace
}  // namespace halvue
