// The panel's recovery policy, retry spacing, status texts and session end events.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "halvue/net/nvr.h"
#include "halvue/panel_core.h"

namespace halvue {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(RecoveryPolicy, DelaysDoubleUpToTheLongestAndResetAfterASteadyRun) {
    const struct Step {
        PanelClock::duration streamedFor;
        PanelFailure why;
        milliseconds expected;
    } steps[] = {
        {0s, PanelFailure::kConnectionRefused, 1000ms},
        {0s, PanelFailure::kConnectionRefused, 2000ms},
        {0s, PanelFailure::kNoReply, 4000ms},
        {5s, PanelFailure::kLost, 8000ms},  // a short run does not count as recovered
        // A live panel never waits more than 10 s for a camera that came back.
        {0s, PanelFailure::kNotOpened, 10000ms},
        {0s, PanelFailure::kNotOpened, 10000ms},
        {31s, PanelFailure::kLost, 1000ms},  // 30 s of frames: back to the first delay
        // Refused logins and pictures wait longer; the wait after them keeps the 10 s cap.
        {0s, PanelFailure::kLoginRefused, 30000ms},
        {0s, PanelFailure::kConnectionRefused, 10000ms},
        {30s, PanelFailure::kLost, 1000ms},
        {0s, PanelFailure::kPictureTooLarge, 30000ms},
        {0s, PanelFailure::kLoginTooLong, 30000ms},
        {0s, PanelFailure::kHostNotFound, 10000ms},
        {30s, PanelFailure::kLost, 1000ms},
        // A certificate the user has not accepted waits for the user, as a refused login does.
        {0s, PanelFailure::kCertificateUnknown, 30000ms},
        {30s, PanelFailure::kLost, 1000ms},
        {0s, PanelFailure::kCertificateChanged, 30000ms},
        {30s, PanelFailure::kLost, 1000ms},
        {0s, PanelFailure::kNoSuchStream, 2000ms},
    };
    RecoveryPolicy policy;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(policy.nextDelay(s.streamedFor, s.why), s.expected);
    }
}

TEST(RetryPacer, SpacingGrowsWhileRetriesBringNothing) {
    RetryPacer pacer;
    const PanelClock::time_point t0 = PanelClock::now();
    // The first retry goes at once; each retry without a frame waits twice as long, up to
    // the longest spacing.
    EXPECT_EQ(pacer.nextWait(t0), PanelClock::duration::zero());
    PanelClock::time_point now = t0;
    milliseconds expected[] = {80ms, 160ms, 320ms, 640ms, 640ms};
    for (milliseconds e : expected) {
        const auto wait = pacer.nextWait(now);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(wait), e);
        now += wait;
    }
    // A frame brings it back to the Motion-JPEG pace; time already passed is not waited again.
    pacer.frameArrived();
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(pacer.nextWait(now)), 40ms);
    pacer.frameArrived();
    EXPECT_EQ(pacer.nextWait(now + 1s), PanelClock::duration::zero());
}

// A notice about refused pictures lasts while they are refused, not once pictures come again.
TEST(PanelStatus, APictureShownAgainEndsTheNotice) {
    auto panel = std::make_shared<PanelCore>(0);
    panel->session().beginConnect(1);
    const uint64_t session = panel->session().beginSession();
    panel->frameStored(false);
    panel->session().setNotice(session, "Picture too large: 16000x12000");
    EXPECT_EQ(panel->session().statusText(), "Picture too large: 16000x12000");
    panel->frameStored(false);
    EXPECT_EQ(panel->session().statusText(), "");
}

TEST(PanelStatus, BackingOffSaysWhenAndWhy) {
    auto panel = std::make_shared<PanelCore>(0);
    EXPECT_EQ(panel->session().statusText(), "");
    panel->session().beginConnect(1);
    const uint64_t session = panel->session().beginSession();
    panel->session().noteFailure(session, PanelFailure::kConnectionRefused);
    panel->session().enterBackingOff(session, PanelClock::now() + 7500ms);
    EXPECT_EQ(panel->session().state(), PanelState::kBackingOff);
    EXPECT_TRUE(panel->session().connectPending()) << "Live/Stop must stay as while streaming";
    EXPECT_EQ(panel->session().statusText(), "Reconnecting in 8 s: connection refused");
    panel->session().noteFailure(session, PanelFailure::kHttpStatus, 503);
    EXPECT_EQ(panel->session().statusText(), "Reconnecting in 8 s: HTTP 503");

    // A session given up no longer moves the panel.
    panel->session().giveUpSession();
    panel->session().noteFailure(session, PanelFailure::kLoginRefused);
    panel->session().enterBackingOff(session, PanelClock::now() + 1s);
    EXPECT_EQ(panel->session().state(), PanelState::kStopped);
    EXPECT_FALSE(panel->session().connectPending());
    EXPECT_FALSE(panel->session().liveActive());
}

TEST(PanelStatus, HttpResultsNameTheirFailure) {
    const struct {
        int result;
        const char* text;
    } cases[] = {
        {HttpClient::kAddressRefused, "connection refused"},
        {HttpClient::kResolveFailed, "host not found"},
        {HttpClient::kReceiveFailed, "no reply"},
        {HttpClient::kNotHttp, "no reply"},
        {401, "login refused"},
        {404, "HTTP 404"},
        // A recorder that registers no playback stream answered, but nothing can be played.
        {kNvrNoIdentifier, "stream could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(PanelFailureText(FailureForHttpResult(c.result), c.result), c.text);
    }
}

// The end event says how the session ended and why: the failure noted last for an end nobody
// asked for, none for a stop or a session given up.
TEST(PanelSession, EndEventsCarryTheResultAndTheFailureNoted) {
    struct Ends : PanelEvents {
        void sessionStarted(const SessionStarted&) override {}
        void sessionEnded(const SessionEnded& e) override { seen.push_back(e); }
        void invalidate() override {}
        void snapshotSaved(const SnapshotSaved&) override {}
        void snapshotFailed(const SnapshotFailed&) override {}
        std::vector<SessionEnded> seen;
    } ends;
    PanelNotifier notifier(3);
    notifier.setReceiver(&ends);
    PanelSession session(notifier);

    session.beginConnect(1);
    uint64_t number = session.beginSession();
    session.noteFailure(number, PanelFailure::kNoSuchStream);
    session.notifyEnded(number, kSessionOpenFailed);
    session.noteFailure(number, PanelFailure::kLost);
    session.notifyEnded(number, kSessionFailed);
    session.notifyEnded(number, 0);  // an end nobody asked for is never a stop
    session.requestStop();
    session.notifyEnded(number, kSessionFailed);
    number = session.beginSession();
    session.giveUpSession();

    struct Expected {
        SessionResult result;
        PanelFailure reason;
    };
    const Expected expected[] = {
        {kSessionOpenFailed, PanelFailure::kNoSuchStream},
        {kSessionFailed, PanelFailure::kLost},
        {kSessionOpenFailed, PanelFailure::kLost},
        {kSessionStopped, PanelFailure::kNone},
        {kSessionStopped, PanelFailure::kNone},
    };
    ASSERT_EQ(ends.seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ends.seen[i].panel, 3);
        EXPECT_EQ(ends.seen[i].result, expected[i].result);
        EXPECT_EQ(ends.seen[i].reason, expected[i].reason);
    }
    notifier.setReceiver(nullptr);
}

}  // namespace
}  // namespace halvue
