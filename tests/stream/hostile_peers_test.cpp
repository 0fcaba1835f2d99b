// Peers that send what only looks like a stream: the sessions end or skip what they cannot
// take, and the recovery policy takes over, instead of reading or holding memory for ever.
#include <gtest/gtest.h>

#include "halvue/config.h"
#include "panel_probe.h"
#include "support/http_fake_server.h"

namespace halvue::test {
namespace {

using namespace std::chrono_literals;

CameraEntry GenericHttpEntry(int port) {
    CameraEntry e{};
    platform::CopyToField(e.name, "hostile");
    platform::CopyToField(e.address, "127.0.0.1");
    e.type = kCameraTypeIp;
    e.cameraNumber = 1;
    e.streamPort = port;
    e.httpPort = port;
    e.defined = e.enabled = 1;
    ApplyModelName(e, "Generic HTTP");
    return e;
}

// A body of fake JPEG starts, each followed by one segment of the largest length and then a
// byte that is no marker: every attempt reads 64 KiB and is given up.
TEST(HostileMjpegPeer, EndlessFakeSegmentsEndTheSessionAsFailedAndItReconnects) {
    std::string cycle("\xFF\xD8\xFF\xE1\xFF\xFF", 6);
    cycle += std::string(65533, '\x11');
    cycle += std::string(1, '\0');
    std::string body;
    // Well past the skip limit; more than a session may read without a picture.
    while (body.size() < 3 * static_cast<size_t>(HttpClient::kSkipLimit)) body += cycle;

    FakeHttpServer server;
    server.add(
        Script().send(FakeHttpServer::ok("", "Content-Type: image/jpeg\r\n")).send(body).hold());
    auto panel = std::make_shared<PanelCore>(3);
    PanelProbe probe;
    panel->setEvents(&probe);
    CameraExtra extra;
    extra.streamAddress = "/video.mjpg";
    panel->setCamera(GenericHttpEntry(server.port()), extra);
    ASSERT_EQ(ToggleLive(panel), PanelToggle::kStarted);

    EXPECT_EQ(probe.waitForEnd(30s), kSessionFailed);
    EXPECT_EQ(panel->lastFailure(), PanelFailure::kGarbage);
    EXPECT_TRUE(Eventually(5s, [&] { return panel->state() == PanelState::kBackingOff; }))
        << PanelStateName(panel->state());
    EXPECT_EQ(panel->framesConverted(), 0u);
    Disconnect(panel);
    panel->setEvents(nullptr);
    EXPECT_TRUE(WaitForStreamWorkers(15s));
}

}  // namespace
}  // namespace halvue::test
