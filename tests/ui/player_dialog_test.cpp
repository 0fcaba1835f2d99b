// The playback control dialog: which messages reach the target panel, and when.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QTimeEdit>

#include <vector>

#include "halvue/platform/post_message.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"
#include "ui/dialog_test_app.h"
#include "view/fake_stream.h"

namespace halvue {
namespace {

// Swallows the numbered messages a panel receives and keeps their numbers, so that nothing
// starts a real session.
class MessageTap : public QObject {
public:
    // Numbers in order of arrival. The fixture's delivered() empties the list, so a check sees
    // just what came since the previous one.
    std::vector<int> messages;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning true ends delivery here, so the panel never acts on a numbered message. Other
        // events go on to the panel.
        if (const auto* m = platform::AsMessage(event)) {
            messages.push_back(m->msg());
            return true;
        }
        return false;
    }
};

// The main window's part: WM_PREPARE_PLAYBACK points the dialog at the active panel.
class FakeOwner : public QObject {
public:
    CPlayerDlg* dialog = nullptr;
    CStaticEx* active = nullptr;
    int prepares = 0;

protected:
    bool event(QEvent* event) override {
        if (const auto* m = platform::AsMessage(event);
            m != nullptr && m->msg() == platform::WM_PREPARE_PLAYBACK) {
            ++prepares;
            // The target is set while the dialog's request is being handled, so when `active` is
            // null the dialog ends up with a null target too.
            dialog->SetTarget(active);
            return true;
        }
        return QObject::event(event);
    }
};

class PlayerDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel.installEventFilter(&tap);
        owner.dialog = &dialog;
        owner.active = &panel;
        dialog.SetOwner(&owner);
        dialog.refreshOwner = [this] { ++refreshes; };
        // Starts as a recorder type, so a test that wants PLAY refused has to change the type
        // itself.
        setType(kCameraTypeNvrE);
    }
    void TearDown() override { panel.detach(); }

    void setType(int type) {
        Camera e{};
        e.name = "nvr";
        e.type = type;
        e.enabled = 1;
        panel.SetCamera(e);
    }
    std::vector<int> delivered() {
        // Messages to the panel are posted, not sent, so they wait in Qt's queue. This pushes out
        // the ones addressed to the panel, through the tap, without running an event loop.
        QCoreApplication::sendPostedEvents(&panel);
        std::vector<int> out = tap.messages;
        tap.messages.clear();
        return out;
    }
    PanelCore& core() { return *panel.core(); }

    // Declared first, so it is built before the widgets below and destroyed after them; Qt needs
    // its application object before the first widget.
    DialogTestAppFirst app;
    CStaticEx panel{0};
    MessageTap tap;
    CPlayerDlg dialog;
    FakeOwner owner;
    int refreshes = 0;
};

TEST_F(PlayerDialogTest, PlayStartsAtThePickedDateAndTime) {
    dialog.datePicker()->setDate(QDate(2024, 3, 9));
    dialog.timePicker()->setTime(QTime(14, 5, 30));
    dialog.onPlay();

    EXPECT_EQ(owner.prepares, 1);
    EXPECT_EQ(dialog.target(), &panel);
    EXPECT_EQ(delivered(), std::vector<int>{platform::WM_PLAYBACK_START});
    // The tap swallowed the start message, so no session answers it and the attempt stays pending.
    // The second PLAY below relies on that.
    EXPECT_TRUE(core().session().connectPending());
    EXPECT_EQ(refreshes, 1);
    const platform::SystemTime t = core().playbackTime();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 9);
    // Days count from Sunday as 0, which makes Saturday 6.
    EXPECT_EQ(t.dayOfWeek, 6);  // a Saturday
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(t.second, 30);

    // A second PLAY while the start is still connecting does nothing.
    dialog.onPlay();
    EXPECT_TRUE(delivered().empty());
}

TEST_F(PlayerDialogTest, PlayDoesNothingForACameraThatIsNoRecorder) {
    for (int type : {kCameraTypeIp, kCameraTypePlaceholder}) {
        setType(type);
        dialog.onPlay();
        EXPECT_TRUE(delivered().empty()) << type;
        EXPECT_FALSE(core().session().connectPending()) << type;
    }
    owner.active = nullptr;  // no target at all
    dialog.onPlay();
    EXPECT_EQ(dialog.target(), nullptr);
}

TEST_F(PlayerDialogTest, DuringPlaybackPlayResumesWithoutReadingThePickers) {
    // Taken before the picker moves to 01:02:03; an equal value after PLAY shows that the picker
    // was not read.
    const platform::SystemTime before = core().playbackTime();
    const uint64_t session = test::StartFakeStream(core(), SessionKind::kPlayback);
    dialog.timePicker()->setTime(QTime(1, 2, 3));
    dialog.onPlay();
    EXPECT_EQ(delivered(), std::vector<int>{platform::WM_PLAYBACK_PLAY});
    EXPECT_EQ(core().playbackTime(), before);
    EXPECT_FALSE(core().session().connectPending());
    // Ends the stream under the number StartFakeStream returned, so the panel is not left playing
    // when the fixture is torn down.
    core().session().streamEnded(session, SessionKind::kPlayback);
}

TEST_F(PlayerDialogTest, PauseAndFastButtonsActOnlyOnARunningPlayback) {
    dialog.SetTarget(&panel);
    struct Case {
        void (CPlayerDlg::*command)();
        int msg;
    };
    // The table runs three times: with no stream nothing is sent, with a playback stream each
    // command sends its own message alone, and after the camera type changes nothing is sent
    // although the stream has not been ended.
    const Case cases[] = {{&CPlayerDlg::onPause, platform::WM_PLAYBACK_PAUSE},
                          {&CPlayerDlg::onFastForward, platform::WM_PLAYBACK_FAST_FORWARD},
                          {&CPlayerDlg::onFastBackward, platform::WM_PLAYBACK_FAST_BACKWARD},
                          {&CPlayerDlg::onStop, platform::WM_PLAYBACK_STOP}};
    for (const Case& c : cases) {
        (dialog.*c.command)();
        EXPECT_TRUE(delivered().empty()) << c.msg;
    }
    const uint64_t session = test::StartFakeStream(core(), SessionKind::kPlayback);
    for (const Case& c : cases) {
        (dialog.*c.command)();
        EXPECT_EQ(delivered(), std::vector<int>{c.msg});
    }
    setType(kCameraTypeIp);
    for (const Case& c : cases) {
        (dialog.*c.command)();
        EXPECT_TRUE(delivered().empty()) << c.msg;
    }
    core().session().streamEnded(session, SessionKind::kPlayback);
}

TEST_F(PlayerDialogTest, StopWhileConnectingCancelsTheAttempt) {
    core().resetHttp();
    dialog.onPlay();
    ASSERT_TRUE(core().session().connectPending());
    // Drains the start message, so the next check sees just what STOP sends.
    delivered();
    dialog.onStop();
    EXPECT_TRUE(delivered().empty());  // nothing plays yet
    EXPECT_TRUE(core().session().stopRequested());
    EXPECT_TRUE(core().httpClient()->Cancelled());
    // The swallowed start message leaves nobody to finish the attempt, so the test clears the flag
    // itself.
    core().session().clearConnectPending();
}

}  // namespace
}  // namespace halvue
