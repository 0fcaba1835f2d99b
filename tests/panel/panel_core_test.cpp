// The panel core on its own: frame store, hooks and the rules of notifications.
#include <gtest/gtest.h>

#include "stream/panel_probe.h"

namespace halvue::test {
namespace {

TEST(PanelCore, StartsWithoutAFrame) {
    PanelCore panel(0);
    EXPECT_EQ(panel.frames().currentFrame(), nullptr);
    EXPECT_EQ(panel.frames().frameSize().width, 0);
}

TEST(PanelCore, SourceFormatFollowsTheStoredFrames) {
    PanelCore panel(0);
    panel.frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    const std::pair<int, int> sizes[] = {{320, 240}, {320, 240}, {1280, 960}, {2, 1}};
    for (const auto& [w, h] : sizes) {
        panel.frames().storeFrame(
            MakeBgrxFrame(std::vector<uint8_t>(static_cast<size_t>(w) * h * 4), w, h));
        const auto frame = panel.frames().currentFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, w);
        EXPECT_EQ(frame->height, h);
        auto locked = panel.frames().lockRenderer();
        EXPECT_EQ(locked.state().imageFormatWidth, w);
        EXPECT_EQ(locked.state().imageFormatHeight, h);
        // Already in the renderer: the storing thread made the copy, not the one that paints.
        EXPECT_EQ(locked.state().uploadedSequence, frame->sequence);
        EXPECT_TRUE(locked.uploadFrame(frame));
        EXPECT_EQ(locked.state().uploadedSequence, frame->sequence);
    }
}

// A reader holds the frame it took; a newer frame replaces it in the panel but not under the
// reader, and a frame taken before a change of size still uploads in its own format.
TEST(PanelCore, FramesTakenStayIntactAcrossNewerFrames) {
    PanelCore panel(0);
    panel.frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    panel.frames().storeFrame(MakeBgrxFrame(std::vector<uint8_t>(8 * 6 * 4, 7), 8, 6));
    const auto held = panel.frames().currentFrame();
    panel.frames().storeFrame(MakeBgrxFrame(std::vector<uint8_t>(4 * 2 * 4, 9), 4, 2));
    EXPECT_EQ(held->planes[0][8 * 6 * 4 - 1], 7);
    const auto newest = panel.frames().currentFrame();
    EXPECT_EQ(newest->width, 4);
    auto locked = panel.frames().lockRenderer();
    EXPECT_TRUE(locked.uploadFrame(held));
    EXPECT_EQ(locked.state().imageFormatWidth, 8);
    EXPECT_TRUE(locked.uploadFrame(newest));
    EXPECT_EQ(locked.state().imageFormatWidth, 4);
}

// The renderer reads a YUV frame's planes where the decoder left them: the panel keeps the
// frame for it until the renderer has the next one, whoever else lets go.
TEST(PanelCore, LentYuvFramesLiveUntilTheNextFrame) {
    PanelCore panel(0);
    panel.frames().attachRenderer(dwrpCreate(nullptr, 1, 2));
    auto yuvFrame = [](uint8_t level) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(64 * 48 * 3 / 2, level);
        auto frame = std::make_shared<PanelFrame>();
        frame->layout = DWRP_LAYOUT_YUV420;
        frame->width = 64;
        frame->height = 48;
        frame->planes[0] = bytes->data();
        frame->planes[1] = bytes->data() + 64 * 48;
        frame->planes[2] = bytes->data() + 64 * 48 + 32 * 24;
        frame->pitches[0] = 64;
        frame->pitches[1] = frame->pitches[2] = 32;
        frame->owner = bytes;
        return frame;
    };
    panel.frames().storeFrame(yuvFrame(90));
    auto held = panel.frames().currentFrame();
    const std::weak_ptr<const PanelFrame> first = held;
    panel.frames().storeFrame(yuvFrame(60));
    {
        // A reader gives the renderer the older frame again, then lets go of it.
        auto locked = panel.frames().lockRenderer();
        EXPECT_TRUE(locked.uploadFrame(held));
        held.reset();
    }
    EXPECT_FALSE(first.expired());
    {
        auto locked = panel.frames().lockRenderer();
        dwrpSetRenderSize(locked.context(), 1, 32, 24);
        std::vector<uint32_t> pixels(32 * 24);
        EXPECT_EQ(dwrpRender(locked.context(), 0, pixels.data(), 0, 0), 1);
        EXPECT_NE(pixels[12 * 32 + 16], 0xFF000000u);  // the picture, not black
    }
    panel.frames().storeFrame(yuvFrame(30));
    EXPECT_TRUE(first.expired());
}

// Every session connects with the one target the panel built when the camera was set.
TEST(PanelCore, TheCameraTargetIsBuiltOnceWhenTheCameraIsSet) {
    PanelCore panel(0);
    Camera entry{};
    entry.address = std::string(48, 'a') + "\xC3\xA9" + "tail";  // é at bytes 48..49
    entry.userId = "user";
    entry.password = std::string(60, 'p');
    entry.modelCode = kModelGenericRtsp;
    entry.streamPort = 8554;
    CameraExtra extra;
    extra.streamAddress = "/live";
    extra.rtspTransport = kRtspTransportTcp;
    panel.setCamera(entry, extra);
    const CameraTarget target = panel.cameraTarget();
    EXPECT_EQ(target.host, std::string(48, 'a')) << "the host is cut without splitting a character";
    EXPECT_EQ(target.user, "user");
    EXPECT_EQ(target.password, std::string(60, 'p')) << "the login goes whole";
    EXPECT_EQ(target.streamPort, 8554);
    EXPECT_EQ(target.streamAddress, "/live");
    EXPECT_EQ(target.rtspTransport, kRtspTransportTcp);

    // A new fitted circle changes nothing the sessions connect with.
    panel.setFittedCircle(FittedCircle{1, 2, 3, 4, 5});
    EXPECT_EQ(panel.cameraTarget().streamAddress, "/live");
    entry.address = "other";
    panel.setCamera(entry, extra);
    EXPECT_EQ(panel.cameraTarget().host, "other");
}

TEST(PanelCore, LensNumberByModel) {
    const std::pair<int, int> cases[] = {{1, 1}, {3, 4},  {5, 15}, {21, 14},
                                         {2, 2}, {22, 2}, {99, 2}};
    for (const auto& [model, lens] : cases) EXPECT_EQ(LensNumberForModel(model), lens) << model;
}

TEST(PanelCore, FrameHooksRunOnlyWhenAsked) {
    PanelCore panel(0);
    int snapshots = 0, recordings = 0;
    panel.setSnapshotHandler([&](PanelCore& p) {
        ++snapshots;
        p.clearSnapshotRequest();
    });
    panel.setRecordingHandler([&](PanelCore& p) {
        ++recordings;
        EXPECT_TRUE(p.recordingFrameBusy());
        p.releaseRecordingFrame();
    });

    panel.frameStored(true);  // nothing requested, not recording
    EXPECT_EQ(snapshots + recordings, 0);
    EXPECT_TRUE(panel.session().hasPicture());

    panel.requestSnapshot();
    panel.frameStored(false);  // RTSP and NVR take the snapshot before the next read instead
    EXPECT_EQ(snapshots, 0);
    panel.runPendingSnapshot();
    EXPECT_EQ(snapshots, 1);

    panel.recordingStarted();
    panel.frameStored(false);
    EXPECT_EQ(recordings, 1);
    ASSERT_TRUE(panel.claimRecordingFrame());  // a hand-over still busy: this frame is skipped
    panel.frameStored(false);
    EXPECT_EQ(recordings, 1);
    EXPECT_FALSE(panel.claimRecordingFrame());
    panel.releaseRecordingFrame();
    panel.recordingStopped();
    panel.frameStored(false);
    EXPECT_EQ(recordings, 1);
}

TEST(PanelCore, RecordingBusyFlagIsReleasedWithoutAHandler) {
    PanelCore panel(0);
    panel.recordingStarted();
    panel.frameStored(false);
    EXPECT_FALSE(panel.recordingFrameBusy());
}

TEST(PanelCore, NotificationsFollowTheSession) {
    PanelCore panel(5);
    PanelProbe probe;
    panel.setEvents(&probe);
    panel.session().markConnectPending();
    const uint64_t first = panel.session().beginSession();
    panel.session().notifyStarted(first);
    EXPECT_FALSE(panel.session().connectPending());
    panel.session().notifyEnded(first, kSessionFailed);

    panel.requestStop();
    // After a stop request the result is not passed on.
    panel.session().notifyEnded(first, kSessionFailed);

    panel.session().giveUpSession();       // reports the end itself
    panel.session().notifyStarted(first);  // given up: silent
    panel.session().notifyEnded(first, kSessionFailed);
    const uint64_t second = panel.session().beginSession();
    EXPECT_FALSE(panel.session().stopRequested()) << "a new session starts without the old stop";
    EXPECT_TRUE(panel.session().shouldStop(first));
    EXPECT_FALSE(panel.session().shouldStop(second));

    panel.setEvents(nullptr);
    panel.session().notifyEnded(second, kSessionOpenFailed);  // detached: nobody is called

    const auto log = probe.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, Notification::kStarted);
    EXPECT_EQ(log[1].lParam, kSessionFailed);
    EXPECT_EQ(log[2].lParam, 0);
    EXPECT_EQ(log[3].lParam, 0);
}

// The frame store asks for the camera's circle only when the source size changes, and with
// neither of its locks held: the callback may read the frame size and lock the renderer.
TEST(PanelFrameStore, AsksForTheCircleOnAChangeOfSizeWithNoLockHeld) {
    int asked = 0;
    PanelFrameStore* self = nullptr;
    PanelFrameStore store([&] {
        ++asked;
        const PixelSize size = self->frameSize();
        auto locked = self->lockRenderer();
        return FittedCircle{size.width / 2.0f, size.height / 2.0f, size.height / 2.0f, size.width,
                            size.height};
    });
    self = &store;
    store.attachRenderer(dwrpCreate(nullptr, 1, 2));
    const std::pair<int, int> sizes[] = {{320, 240}, {320, 240}, {640, 480}, {640, 480}};
    for (const auto& [w, h] : sizes)
        store.storeFrame(MakeBgrxFrame(std::vector<uint8_t>(static_cast<size_t>(w) * h * 4), w, h));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(store.frameSize().width, 640);
}

}  // namespace
}  // namespace halvue::test
