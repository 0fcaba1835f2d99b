// One camera shown in several panels: one connection and one decoder, fanned out to every
// panel and to packet sinks, against halvue-camsim (Motion-JPEG) and GStreamer's RTSP server.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include "halvue/stream/camera_source.h"
#include "panel_probe.h"
#include "support/camsim_process.h"
#include "support/rtsp_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

// Raising this to 5 would leave the fifth entry of pans at 0, the same as panel 0, so the check
// that the views differ would fail; lowering it stops pans from compiling, as it has four initial
// values. The four-panel test also uses the indices 1, 2 and 3 directly.
constexpr int kPanels = 4;

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too. The
    // request path looked for here cannot overlap itself, so each occurrence adds exactly one.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A camera peer the panels connect to, and how it counts the connections made to it.
class Peer {
public:
    virtual ~Peer() = default;
    virtual std::string start() = 0;  // empty when it runs, else why not
    virtual bool restart() = 0;       // on the same port, as a camera that reboots
    virtual void freeze() = 0;
    virtual void thaw() = 0;
    virtual int connections() = 0;  // since start(), over restarts
    // Call this after start(): both peers put the port of the running server into the entry. The
    // RTSP peer also writes the stream address into extra, so the two must be handed on together.
    virtual Camera entry(int number, CameraExtra& extra) = 0;
    virtual AVCodecID codec() const = 0;
};

// Counts connections by looking for the stream's request path in the simulator's log, so any
// request for that path counts as one, whether or not pictures followed.
class CamsimPeer : public Peer {
public:
    std::string start() override {
        if (access(camsimBinary().c_str(), X_OK) != 0)
            return "halvue-camsim not built";
        if (!camsim_.start({"--size", "320x240", "--fps", "15", "--cameras", "4"}))
            return camsim_.error();
        return {};
    }
    bool restart() override {
        // Banked before the stop, because connections() adds this to what the current log shows
        // and so relies on the log beginning anew with the restart. One request before the outage
        // and one after it give 1 + 1 = 2.
        earlier_ += CountOf(camsim_.log(), "/nph-c.cgi");
        camsim_.stop();
        std::this_thread::sleep_for(300ms);
        return camsim_.restart();
    }
    void freeze() override { camsim_.freeze(); }
    void thaw() override { camsim_.thaw(); }
    int connections() override { return earlier_ + CountOf(camsim_.log(), "/nph-c.cgi"); }
    Camera entry(int number, CameraExtra&) override {
        Camera e{};
        e.name = "camsim";
        e.address = "127.0.0.1";
        e.type = kCameraTypeIp;
        e.modelCode = 3;  // Motion-JPEG from /nph-c.cgi
        e.cameraNumber = number;
        e.httpPort = e.streamPort = camsim_.port();
        return e;
    }
    AVCodecID codec() const override { return AV_CODEC_ID_MJPEG; }

private:
    CamsimProcess camsim_;
    int earlier_ = 0;
};

// Serves one H.264 mount and takes its connection count from the sessions the server made. The
// port of the first start is kept, because a restart must ask for that same one: the camera
// entries already given out hold it.
class RtspPeer : public Peer {
public:
    std::string start() override {
        if (!RtspServerAvailable())
            return "GStreamer RTSP server not available";
        // Asked for ahead of start(), so that the first client is already counted.
        server_.countClients();
        if (!server_.start(mounts()))
            return server_.error();
        port_ = server_.port();
        return {};
    }
    bool restart() override {
        server_.stop();
        std::this_thread::sleep_for(300ms);
        // A server that came up on another port counts as a failed restart, since the panels would
        // go on trying the old one.
        return server_.start(mounts(), port_) && server_.port() == port_;
    }
    void freeze() override { server_.freeze(); }
    void thaw() override { server_.thaw(); }
    int connections() override { return server_.sessionsMade(); }
    Camera entry(int number, CameraExtra& extra) override {
        Camera e{};
        e.name = "rtsp";
        e.address = "127.0.0.1";
        e.type = kCameraTypeIp;
        e.cameraNumber = number;
        e.streamPort = e.httpPort = port_;
        ApplyModelName(e, "Generic RTSP");
        // Must match the mount name that mounts() gives the pipeline.
        extra.streamAddress = "live";
        return e;
    }
    AVCodecID codec() const override { return AV_CODEC_ID_H264; }

private:
    // Test bars at a camera's rate, one slice per picture as cameras send them.
    static std::vector<std::pair<std::string, std::string>> mounts() {
        // With key-int-max=15 at 15 pictures a second, a key picture comes at least once a second,
        // which bounds how long a client waits for a picture it can start decoding from.
        return {{"live",
                 "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1 ! "
                 "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bframes=0 "
                 "sliced-threads=false ! rtph264pay name=pay0 config-interval=-1 )"}};
    }
    RtspServerProcess server_;
    int port_ = 0;
};

// A panel as the window has it: its own renderer, its notifications recorded.
struct Panel {
    explicit Panel(int index) : core(std::make_shared<PanelCore>(index)) {
        probe.panel = core;
        core->setEvents(&probe);
        core->frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    }
    // Ends the session first, then takes the probe away from the core. The core is shared and may
    // outlive this panel, while the probe is a plain member and dies with it, so the core must not
    // keep its address.
    ~Panel() {
        Disconnect(core);
        core->setEvents(nullptr);
    }
    // Counts from the moment of the call, so pictures shown earlier do not help: with 12 converted
    // so far and a count of 5, it waits for 17. False means the limit ran out first.
    bool framesArrive(uint64_t count, std::chrono::milliseconds limit = 15s) {
        const uint64_t base = core->framesConverted();
        return Eventually(limit, [&] { return core->framesConverted() >= base + count; });
    }
    // The view drawn from the frame the panel holds, at a small size.
    std::vector<uint32_t> render() {
        // Holds 64 x 48 = 3072 pixels, one 32-bit value each. The size must agree with the one set
        // on the renderer below, which writes into this buffer.
        std::vector<uint32_t> out(64 * 48);
        const auto frame = core->frames().currentFrame();
        auto locked = core->frames().lockRenderer();
        dwrpSetRenderSize(locked.context(), 1, 64, 48);
        dwrpResizeOutput(locked.context(), 64, 48, 0);
        EXPECT_TRUE(locked.uploadFrame(frame));
        EXPECT_EQ(dwrpRender(locked.context(), 0, out.data(), 0, 0), 1);
        return out;
    }

    std::shared_ptr<PanelCore> core;
    PanelProbe probe;
};

using PeerMaker = std::unique_ptr<Peer> (*)();
// Each entry makes a fresh peer, so connection counts start from zero for every kind and nothing
// carries over from the kind before.
const struct {
    const char* name;
    PeerMaker make;
} kPeers[] = {
    {"Motion-JPEG from halvue-camsim", [] { return std::unique_ptr<Peer>(new CamsimPeer); }},
    {"H.264 from GStreamer's RTSP server", [] { return std::unique_ptr<Peer>(new RtspPeer); }},
};

class SharedSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamLibrary(); }
    // Runs after the test body's locals are gone, so panels, leases and peers have already been
    // destroyed, even when an ASSERT left the body early. Whatever still runs or stays open here
    // was left behind by the session code.
    void TearDown() override {
        // The wait comes before the two counts, so that a session still winding down is not taken
        // for one that leaked.
        EXPECT_TRUE(WaitForStreamWorkers(15s)) << "a session did not end";
        EXPECT_EQ(RunningCameraSources(), 0);
        EXPECT_EQ(OpenVideoDecoders(), 0);
    }

    // Panels 0..3 on `entry`, each started as the Live button does.
    static std::vector<std::unique_ptr<Panel>> fourPanels(const Camera& entry,
                                                          const CameraExtra& extra) {
        // Held by pointer because each core keeps the address of its panel's probe; panels stored
        // by value would move when the vector grows.
        std::vector<std::unique_ptr<Panel>> panels;
        for (int i = 0; i < kPanels; ++i) {
            panels.push_back(std::make_unique<Panel>(i));
            panels.back()->core->setCamera(entry, extra);
            // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns
            // void.
            EXPECT_EQ(ToggleLive(panels.back()->core), PanelToggle::kStarted);
        }
        return panels;
    }
};

TEST_F(SharedSourceTest, FourPanelsOnOneCameraMakeOneConnectionAndOneDecode) {
    for (const auto& kind : kPeers) {
        SCOPED_TRACE(kind.name);
        auto peer = kind.make();
        if (const std::string why = peer->start(); !why.empty()) {
            // A peer that cannot run fails the test instead of skipping it, and the loop still
            // goes on to the other kind.
            ADD_FAILURE() << why;
            continue;
        }
        CameraExtra extra;
        const Camera entry = peer->entry(1, extra);
        // Declared after the peer, so the panels are destroyed first and disconnect while the peer
        // still exists, also when an ASSERT returns early.
        auto panels = fourPanels(entry, extra);
        for (auto& p : panels) {
            ASSERT_TRUE(p->probe.waitForStarts(1, 15s));
            ASSERT_TRUE(p->framesArrive(5));
            EXPECT_EQ(p->core->session().state(), PanelState::kStreaming);
        }
        EXPECT_EQ(peer->connections(), 1);
        EXPECT_EQ(RunningCameraSources(), 1);
        EXPECT_EQ(OpenVideoDecoders(), 1);

        // Every panel holds the very frame that was decoded, not a copy of its own.
        peer->freeze();
        // Gives pictures already on their way time to reach every panel. Without the pause, one
        // panel could move on to a newer frame between the comparisons below.
        std::this_thread::sleep_for(500ms);
        const auto first = panels[0]->core->frames().currentFrame();
        ASSERT_TRUE(first);
        for (auto& p : panels) EXPECT_EQ(p->core->frames().currentFrame(), first);

        // Each panel steers its own view of that one frame.
        const float pans[kPanels] = {0.0f, 50.0f, 130.0f, 215.0f};
        std::vector<std::vector<uint32_t>> views;
        for (int i = 0; i < kPanels; ++i) {
            // The lock lasts for one pass of the loop. It must be released before render() is
            // called below, because render() locks the same renderer itself.
            auto locked = panels[i]->core->frames().lockRenderer();
            dwrpSetMode(locked.context(), 1);
            dwrpViewRecord view{};
            dwrpGetViewRecord(locked.context(), &view);
            view.pan = pans[i];
            view.tilt = 30.0f;
            dwrpSetViewRecord(locked.context(), &view);
        }
        for (auto& p : panels) views.push_back(p->render());
        // Runs after all panels have rendered, so a pan overwritten by another panel's drawing
        // would show. Comparing with j < i takes each pair once, six pairs for four panels.
        for (int i = 0; i < kPanels; ++i) {
            dwrpViewRecord view{};
            auto locked = panels[i]->core->frames().lockRenderer();
            dwrpGetViewRecord(locked.context(), &view);
            EXPECT_FLOAT_EQ(view.pan, pans[i]);
            for (int j = 0; j < i; ++j) EXPECT_NE(views[i], views[j]) << i << " and " << j;
        }
        peer->thaw();

        // A snapshot asked of one panel and a recording of another run for those alone.
        std::atomic<int> snapshots[kPanels] = {};
        std::atomic<int> recorded[kPanels] = {};
        for (int i = 0; i < kPanels; ++i) {
            panels[i]->core->setSnapshotHandler([&snapshots, i](PanelCore& core) {
                ++snapshots[i];
                core.clearSnapshotRequest();
            });
            panels[i]->core->setRecordingHandler([&recorded, i](PanelCore& core) {
                ++recorded[i];
                core.releaseRecordingFrame();
            });
        }
        panels[2]->core->requestSnapshot();
        panels[3]->core->recordingStarted();
        EXPECT_TRUE(Eventually(5s, [&] { return snapshots[2].load() == 1; }));
        // Three frames rather than one show that the recording goes on after the handler has
        // released a frame.
        EXPECT_TRUE(Eventually(5s, [&] { return recorded[3].load() >= 3; }));
        panels[3]->core->recordingStopped();
        for (int i = 0; i < kPanels; ++i) {
            EXPECT_EQ(snapshots[i].load(), i == 2 ? 1 : 0) << i;
            if (i != 3) {
                EXPECT_EQ(recorded[i].load(), 0) << i;
            }
            // The handlers hold references to the two arrays, which are destroyed before the
            // panels because they are declared later. Clearing them here keeps a running stream
            // from calling into dead counters; the checks since they were set are all EXPECT, so
            // this point is reached even after a failure.
            panels[i]->core->setSnapshotHandler({});
            panels[i]->core->setRecordingHandler({});
        }

        // Stop on one panel ends its use only; Live again joins the running source.
        EXPECT_EQ(ToggleLive(panels[1]->core), PanelToggle::kStopped);
        EXPECT_EQ(panels[1]->probe.waitForEnd(3s), 0);
        EXPECT_EQ(panels[1]->core->session().state(), PanelState::kStopped);
        EXPECT_FALSE(panels[1]->core->session().liveActive());
        EXPECT_FALSE(panels[1]->core->session().hasPicture());
        // Taken once the end has been reported. The other three panels then have to gain five
        // pictures each, which proves the source kept running while this count stood still.
        const uint64_t stoppedAt = panels[1]->core->framesConverted();
        for (int i : {0, 2, 3}) {
            EXPECT_TRUE(panels[i]->framesArrive(5)) << i;
            EXPECT_EQ(panels[i]->core->session().state(), PanelState::kStreaming);
        }
        EXPECT_EQ(panels[1]->core->framesConverted(), stoppedAt);
        EXPECT_EQ(ToggleLive(panels[1]->core), PanelToggle::kStarted);
        EXPECT_TRUE(panels[1]->probe.waitForStarts(2, 5s));
        EXPECT_TRUE(panels[1]->framesArrive(3));
        EXPECT_EQ(peer->connections(), 1);

        // An outage: all four are told, wait and come back together on one new connection.
        std::vector<int> reconnects;
        // Noted before the restart, so that the outage is measured as an increase for each panel.
        for (auto& p : panels) reconnects.push_back(p->core->session().reconnects());
        ASSERT_TRUE(peer->restart());
        for (int i = 0; i < kPanels; ++i) {
            Panel& p = *panels[i];
            // Panel 1 already has an end in its log from the Stop above, so an end of any kind
            // would not prove the outage was reported; only one with a nonzero lParam counts.
            EXPECT_TRUE(p.probe.waitFor(20s, [](const auto& log) {
                return std::any_of(log.begin(), log.end(), [](const Notification& n) {
                    return n.kind == Notification::kEnded && n.lParam != 0;
                });
            })) << i;
            EXPECT_TRUE(p.framesArrive(3, 20s))
                << i << " " << PanelStateName(p.core->session().state()) << " "
                << p.core->session().statusText();
            EXPECT_EQ(p.core->session().state(), PanelState::kStreaming);
            // At least one more, not exactly one, as a retry may fail before the camera is back.
            EXPECT_GE(p.core->session().reconnects(), reconnects[i] + 1);
        }
        // The count runs over the restart: one connection before the outage and one after it for
        // all four panels. Panels reconnecting on their own would give 5.
        EXPECT_EQ(peer->connections(), 2);
        EXPECT_EQ(OpenVideoDecoders(), 1);

        panels.clear();  // Disconnect: the source ends with its last user
        // Read without waiting: the source must be off the count by the time the last panel's
        // Disconnect returns. Only the worker threads get time to finish.
        EXPECT_EQ(RunningCameraSources(), 0);
        EXPECT_TRUE(WaitForStreamWorkers(15s));
    }
}

TEST_F(SharedSourceTest, OtherConnectionFactsMakeAnotherSource) {
    CamsimPeer peer;
    if (const std::string why = peer.start(); !why.empty())
        GTEST_SKIP() << why;
    CameraExtra extra;
    const Camera one = peer.entry(1, extra);
    // Same address and port as the first entry; only the camera number differs, and that must be
    // enough for a separate source.
    const Camera two = peer.entry(2, extra);
    Panel a(0), b(1), c(2);
    a.core->setCamera(one);
    b.core->setCamera(one);
    c.core->setCamera(two);
    for (Panel* p : {&a, &b, &c}) {
        ASSERT_EQ(ToggleLive(p->core), PanelToggle::kStarted);
        // Waiting for pictures before the next panel starts means its connection is made by then,
        // so the counts below are settled.
        ASSERT_TRUE(p->framesArrive(3));
    }
    EXPECT_EQ(RunningCameraSources(), 2);
    EXPECT_EQ(peer.connections(), 2);

    // The camera entry of panel c changes to the one a and b show: it joins their source,
    // and the one it left ends.
    EXPECT_EQ(ToggleLive(c.core), PanelToggle::kStopped);
    // Changed while the panel is stopped; the next Live uses the new entry.
    c.core->setCamera(one);
    ASSERT_EQ(ToggleLive(c.core), PanelToggle::kStarted);
    ASSERT_TRUE(c.framesArrive(3));
    EXPECT_EQ(RunningCameraSources(), 1);
    // The count is cumulative, so it stays at 2 although one source has ended: joining made no new
    // connection.
    EXPECT_EQ(peer.connections(), 2);

    // Another login is another connection, even on the same camera.
    Camera otherLogin = one;
    otherLogin.userId = "guest";
    EXPECT_EQ(ToggleLive(b.core), PanelToggle::kStopped);
    b.core->setCamera(otherLogin);
    ASSERT_EQ(ToggleLive(b.core), PanelToggle::kStarted);
    ASSERT_TRUE(b.framesArrive(3));
    // Panels a and c share one source and b has its own. The guest login brings the connections
    // made from 2 to 3.
    EXPECT_EQ(RunningCameraSources(), 2);
    EXPECT_EQ(peer.connections(), 3);
}

// Live on a camera whose source waits to reconnect asks for a connection now, as a first
// Live would: the wait is cut short for every panel on it.
TEST_F(SharedSourceTest, LiveOnAWaitingSourceRetriesAtOnce) {
    if (access(camsimBinary().c_str(), X_OK) != 0)
        GTEST_SKIP() << "halvue-camsim not built";
    CamsimProcess camsim;
    // Started first only to settle a port. The entry takes that port over, and the stop that
    // follows turns it into one that refuses connections.
    ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "15"})) << camsim.error();
    Camera entry{};
    entry.address = "127.0.0.1";
    entry.type = kCameraTypeIp;
    entry.modelCode = 3;
    entry.httpPort = entry.streamPort = camsim.port();
    camsim.stop();  // a camera that is off: refused, retried after 1 s, 2 s, then 4 s
    Panel a(0), b(1);
    a.core->setCamera(entry);
    b.core->setCamera(entry);
    ASSERT_EQ(ToggleLive(a.core), PanelToggle::kStarted);
    // Two reconnects put the source past its short waits, so the wait it is in next is the long
    // one that Live has to cut short.
    ASSERT_TRUE(Eventually(10s, [&] { return a.core->session().reconnects() >= 2; }));
    ASSERT_TRUE(
        Eventually(5s, [&] { return a.core->session().state() == PanelState::kBackingOff; }));
    // The camera is back while panel a still waits, so only the moment of the next attempt decides
    // when pictures come.
    ASSERT_TRUE(camsim.restart()) << camsim.error();
    // Saved before the second Live, because the status changes as soon as the wait is cut short
    // and the failure message should show what it was.
    const std::string waiting = a.core->session().statusText();
    ASSERT_EQ(ToggleLive(b.core), PanelToggle::kStarted);
    // The limit of 2.5 s is well below the 4 s wait, so pictures within it point to an immediate
    // attempt rather than to the timer running out.
    EXPECT_TRUE(b.framesArrive(3, 2500ms)) << "waited on: " << waiting;
    EXPECT_TRUE(a.framesArrive(3));
    EXPECT_EQ(RunningCameraSources(), 1);
}

// Records what a packet sink is told, and whether the calls came in the promised order.
class RecordingSink : public PacketSink {
public:
    // Opens a segment. A further set while one is open is allowed, as when the picture size
    // changes; an empty set leaves the codec and width of the last one in place.
    void onStreams(const std::vector<PacketStream>& streams) override {
        std::lock_guard lock(mutex_);
        ++streamSets;
        open_ = true;
        if (!streams.empty()) {
            codec = streams[0].parameters->codec_id;
            width = streams[0].parameters->width;
        }
    }
    // A packet outside an open segment counts as misordered: the calls streams, packet, gap,
    // packet give 1.
    void onPacket(const AVPacket* packet, int64_t wallMicros) override {
        std::lock_guard lock(mutex_);
        misordered += open_ ? 0 : 1;
        // A packet without a buffer reference does not own its data, so a sink could not keep it
        // by taking a reference and would have to copy the bytes.
        unowned += packet->buf != nullptr ? 0 : 1;
        ++packets;
        keyframes += (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
        lastWall = wallMicros;
    }
    // Closes the segment, so a second gap without a new stream set in between is counted as
    // misordered too.
    void onGap(PacketGap gap) override {
        std::lock_guard lock(mutex_);
        misordered += open_ ? 0 : 1;
        open_ = false;
        gaps.push_back(gap);
    }
    // Returns a copy made under the mutex that the callbacks hold. While the sink is attached,
    // read the public fields through this, since packets arrive on another thread.
    template <class T>
    T read(T RecordingSink::*field) {
        std::lock_guard lock(mutex_);
        return this->*field;
    }

    int streamSets = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int packets = 0;
    int keyframes = 0;
    int misordered = 0;
    int unowned = 0;
    int64_t lastWall = 0;
    std::vector<PacketGap> gaps;

private:
    std::mutex mutex_;
    bool open_ = false;
};

TEST_F(SharedSourceTest, PacketSinksGetTheCamerasPacketsBeforeDecoding) {
    for (const auto& kind : kPeers) {
        SCOPED_TRACE(kind.name);
        auto peer = kind.make();
        if (const std::string why = peer->start(); !why.empty()) {
            ADD_FAILURE() << why;
            continue;
        }
        CameraExtra extra;
        const Camera entry = peer->entry(1, extra);
        // Passed by reference, so it must outlive the lease. Being declared first, it is destroyed
        // after the lease has detached it, also on an early return.
        RecordingSink sink;
        auto lease = AttachPacketSink(entry, extra, sink);
        ASSERT_TRUE(lease);
        EXPECT_EQ(RunningCameraSources(), 1);
        // At 15 pictures a second, 20 packets take about 1.3 s; the rest of the limit is for
        // connecting.
        ASSERT_TRUE(Eventually(15s, [&] { return sink.read(&RecordingSink::packets) >= 20; }));
        EXPECT_EQ(sink.read(&RecordingSink::streamSets), 1);
        EXPECT_EQ(sink.read(&RecordingSink::codec), peer->codec());
        EXPECT_EQ(sink.read(&RecordingSink::width), 320);
        EXPECT_GE(sink.read(&RecordingSink::keyframes), 1);
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // The sink's time is in microseconds on the system clock, so this allows a difference of 5
        // s.
        EXPECT_LT(std::abs(now - sink.read(&RecordingSink::lastWall)), 5000000);
        // Nobody shows the camera: its packets are not decoded.
        const int64_t decoded = DecoderCpuNanoseconds();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(DecoderCpuNanoseconds(), decoded);

        // A panel joins: pictures from the same connection.
        {
            // The enclosing block ends this panel's use while the lease stays, which leaves the
            // sink as the only user for the checks after it.
            Panel panel(0);
            panel.core->setCamera(entry, extra);
            ASSERT_EQ(ToggleLive(panel.core), PanelToggle::kStarted);
            EXPECT_TRUE(panel.framesArrive(5));
            EXPECT_EQ(peer->connections(), 1);
            EXPECT_EQ(sink.read(&RecordingSink::streamSets), 1) << "the stream set did not change";

            // An outage ends the segment; the new connection starts with its stream set.
            ASSERT_TRUE(peer->restart());
            EXPECT_TRUE(panel.framesArrive(3, 20s));
            EXPECT_TRUE(Eventually(5s, [&] { return sink.read(&RecordingSink::streamSets) == 2; }));
            const auto gaps = sink.read(&RecordingSink::gaps);
            // One outage gives one gap, however many attempts fail before the camera returns. The
            // ASSERT also guards the element access that follows.
            ASSERT_EQ(gaps.size(), 1u);
            EXPECT_EQ(gaps[0], PacketGap::kOutage);
        }
        // The panel left; the sink still keeps the source.
        EXPECT_EQ(RunningCameraSources(), 1);
        const int packets = sink.read(&RecordingSink::packets);
        EXPECT_TRUE(Eventually(5s, [&] { return sink.read(&RecordingSink::packets) > packets; }));
        lease.reset();
        EXPECT_EQ(RunningCameraSources(), 0);
        // Read after the detach. About four more packets would come in the next 300 ms if the sink
        // were still being fed.
        const int atDetach = sink.read(&RecordingSink::packets);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(sink.read(&RecordingSink::packets), atDetach) << "a packet after detaching";
        EXPECT_EQ(sink.read(&RecordingSink::misordered), 0);
        EXPECT_EQ(sink.read(&RecordingSink::unowned), 0);
        EXPECT_TRUE(WaitForStreamWorkers(15s));
    }
}

// A camera that changes its picture size in the middle of a connection: the sinks get the new
// stream set before the packets of the new size, without a gap.
TEST_F(SharedSourceTest, APictureSizeChangeGivesTheSinksANewStreamSet) {
    if (!RtspServerAvailable())
        GTEST_SKIP() << "GStreamer RTSP server not available";
    RtspServerProcess server;
    // Both sources feed one encoder through concat, so the size changes within a single
    // connection. The 20 large pictures last about 1.3 s and the 400 small ones about 27 s, longer
    // than the two waits of 15 s and 5 s below together.
    const std::string resize =
        "( concat name=c ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 "
        "bframes=0 sliced-threads=false ! rtph264pay name=pay0 config-interval=-1 "
        "videotestsrc is-live=true num-buffers=20 ! "
        "video/x-raw,width=320,height=240,framerate=15/1 ! c. "
        "videotestsrc is-live=true num-buffers=400 ! "
        "video/x-raw,width=160,height=120,framerate=15/1 ! c. )";
    ASSERT_TRUE(server.start({{"resize", resize}})) << server.error();
    Camera entry{};
    entry.address = "127.0.0.1";
    entry.type = kCameraTypeIp;
    entry.streamPort = entry.httpPort = server.port();
    ApplyModelName(entry, "Generic RTSP");
    CameraExtra extra;
    extra.streamAddress = "resize";
    // Given as a share: the lease keeps it.
    auto shared = std::make_shared<RecordingSink>();
    RecordingSink& sink = *shared;
    auto lease = AttachPacketSink(entry, extra, std::shared_ptr<PacketSink>(shared));
    // From here the test has no share of its own, and the reference above is valid only through
    // the lease. Reads of the sink therefore have to come before the lease is reset at the end.
    shared.reset();
    ASSERT_TRUE(lease);
    Panel panel(0);
    panel.core->setCamera(entry, extra);
    ASSERT_EQ(ToggleLive(panel.core), PanelToggle::kStarted);
    // Shows that the decoder followed the change as well; the sink is checked separately, as it
    // gets its packets undecoded.
    EXPECT_TRUE(Eventually(15s, [&] { return panel.core->frames().frameSize().width == 160; }));
    EXPECT_TRUE(Eventually(5s, [&] { return sink.read(&RecordingSink::width) == 160; }));
    // One set for 320 x 240 and one for 160 x 120. Together with the absence of gaps, this tells a
    // size change from a reconnect, which would also bring a second set.
    EXPECT_EQ(sink.read(&RecordingSink::streamSets), 2);
    EXPECT_TRUE(sink.read(&RecordingSink::gaps).empty());
    lease.reset();
}

}  // namespace
}  // namespace halvue::test
