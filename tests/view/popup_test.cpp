// The pop-up view window: framed and full-screen forms, keys and double clicks, the size the
// panel renders at while it is open and after it closed, and pointer input reaching the panel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cstring>
#include <mutex>

#include "halvue/view/image_view_dialog.h"
#include "halvue/view/static_ex.h"
#include "ui/dialog_test_app.h"
#include "view/fake_stream.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

// Opaque red as a QRgb, alpha byte first, so it can be compared directly with a pixel of a grabbed
// image.
constexpr QRgb kFrameColour = 0xffff0000;

// Each test gets a fresh 320 x 240 panel with index 2 inside a shown window, with the recorder as
// its owner. The window is the panel's parent and deletes it, so a test that deletes the panel
// itself has to put another in its place before TearDown.
class PopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(50, 60, 500, 400);
        panel = new CStaticEx(2, &window);
        panel->setGeometry(20, 30, 320, 240);
        panel->setOwner(&recorder);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // No event loop runs between tests, so objects waiting on deleteLater are destroyed here
    // rather than surviving into the next test.
    void TearDown() override {
        panel->core()->session().giveUpSession();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A grey 640 x 480 frame stored as a session stores it, with the panel marked live.
    void feedFrame() {
        // A failed ASSERT returns from this helper only; the calling test is marked failed but
        // carries on.
        ASSERT_TRUE(panel->createRenderer());
        PanelCore& core = *panel->core();
        // Every byte is 128, so blue, green and red are equal and qGray of a drawn pixel is 128 as
        // well.
        core.frames().storeFrame(MakeBgrxFrame(std::vector<uint8_t>(640 * 480 * 4, 128), 640, 480));
        test::StartFakeStream(core);
        core.frameStored(false);
    }
    // Delivers pending deleteLater requests to all objects, which otherwise wait for an event
    // loop. Call it after a key, click or command that may close the pop-up, before checking that
    // it is gone or still there.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    static QRect screenRect() { return QGuiApplication::primaryScreen()->geometry(); }

    // Declared first, so it is constructed before the window: Qt aborts when a QWidget is made
    // without a QApplication.
    DialogTestAppFirst app;
    QWidget window;
    CStaticEx* panel = nullptr;
    test::MessageRecorder recorder;
};

TEST_F(PopupTest, FramedFormCoversThePanelAndKeysOnlyLeaveFullScreen) {
    panel->TogglePopup();
    ImageViewDlg* popup = panel->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(panel->popupActive());
    EXPECT_FALSE(popup->fullScreen());
    EXPECT_EQ(popup->windowTitle(), "VIEW3");
    EXPECT_EQ(popup->geometry(), QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()));
    // The panel itself shows white meanwhile.
    EXPECT_EQ(panel->grab().toImage().pixel(160, 120), 0xffffffff);

    QTest::keyClick(popup, Qt::Key_Escape);
    // A close that was only deferred would take effect here, so the next check can't pass too
    // early.
    settle();
    ASSERT_EQ(panel->popup(), popup);  // not closed
    EXPECT_FALSE(popup->fullScreen());

    // Leaving full screen has to bring back exactly this rectangle, whichever key is used.
    const QRect framed = popup->geometry();
    QTest::mouseDClick(popup, Qt::LeftButton);
    EXPECT_TRUE(popup->fullScreen());
    EXPECT_EQ(popup->geometry(), screenRect());
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(popup, key);
        EXPECT_FALSE(popup->fullScreen()) << key;
        EXPECT_EQ(popup->geometry(), framed) << key;
        // Back to full screen for the next key. After the last round the pop-up is still full
        // screen, so the toggle below closes it from that form.
        QTest::mouseDClick(popup, Qt::LeftButton);
        EXPECT_TRUE(popup->fullScreen()) << key;
    }

    panel->TogglePopup();
    EXPECT_EQ(panel->popup(), nullptr);
    EXPECT_FALSE(panel->popupActive());
}

TEST_F(PopupTest, FullScreenFormClosesWhenItLeavesFullScreen) {
    struct Case {
        const char* how;
        std::function<void(ImageViewDlg*)> leave;
    };
    const Case cases[] = {
        {"double click", [](ImageViewDlg* p) { QTest::mouseDClick(p, Qt::LeftButton); }},
        {"Enter", [](ImageViewDlg* p) { QTest::keyClick(p, Qt::Key_Enter); }},
        {"Escape", [](ImageViewDlg* p) { QTest::keyClick(p, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Unlike TogglePopup, a double click on the panel opens the pop-up full screen at once,
        // and leaving that form closes it instead of framing it.
        QTest::mouseDClick(panel, Qt::LeftButton);
        ImageViewDlg* popup = panel->popup();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->fullScreen());
        EXPECT_TRUE(popup->closeOnRestore());
        EXPECT_EQ(popup->geometry(), screenRect());
        // A second double click on the panel opens no second pop-up.
        QTest::mouseDClick(panel, Qt::LeftButton);
        EXPECT_EQ(panel->popup(), popup);

        c.leave(popup);
        settle();
        EXPECT_EQ(panel->popup(), nullptr);
        EXPECT_FALSE(panel->popupActive());
    }
}

TEST_F(PopupTest, ThePictureIsRenderedAtThePopupsSizeAndReturnsToThePanel) {
    feedFrame();
    // Painting is what renders the picture, so each size check follows a grab of the widget that
    // shows it.
    panel->grab();
    EXPECT_EQ(panel->picture().size(), QSize(320, 240));

    panel->TogglePopup();
    ImageViewDlg* popup = panel->popup();
    ASSERT_NE(popup, nullptr);
    popup->grab();
    EXPECT_EQ(panel->picture().size(), QSize(320, 240));
    EXPECT_EQ(popup->image().size(), QSize(320, 240));

    popup->resize(400, 300);
    const QImage shown = popup->grab().toImage();
    EXPECT_EQ(popup->image().size(), QSize(400, 300));
    // The core's view size follows the pop-up, 320 to 400 wide, and returns to 320 once the panel
    // paints again.
    EXPECT_EQ(panel->core()->viewSize().width, 400);
    EXPECT_EQ(qGray(shown.pixel(200, 150)), 128);  // the grey frame, not the black text form

    popup->onCommand(ImageViewDlg::kCloseCommand);
    settle();
    EXPECT_FALSE(panel->popupActive());
    panel->grab();
    EXPECT_EQ(panel->picture().size(), QSize(320, 240));
    EXPECT_EQ(panel->core()->viewSize().width, 320);
}

TEST_F(PopupTest, ARecalledViewIsTheSameAfterFullScreenAndEscape) {
    // A preset's view near the limits, then double click to full screen and Escape.
    feedFrame();
    panel->SetMode(1);
    panel->grab();
    dwrpViewRecord wanted{};
    panel->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &wanted); });
    wanted.pan = 250;
    wanted.tilt = 12;
    // Scaled from the renderer's own starting zoom, so no absolute zoom value is assumed.
    wanted.zoom *= 3.0f;
    panel->SetViewRecord(wanted);
    panel->grab();
    // The reference is what the renderer holds after a paint, not what was asked for, so an
    // adjusted request doesn't fail the test.
    dwrpViewRecord kept{}, back{};
    panel->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &kept); });

    QTest::mouseDClick(panel, Qt::LeftButton);
    ImageViewDlg* popup = panel->popup();
    ASSERT_NE(popup, nullptr);
    // Paints once at screen size, so the view really goes through a full-screen rendering before
    // Escape.
    popup->grab();
    QTest::keyClick(popup, Qt::Key_Escape);
    settle();
    ASSERT_EQ(panel->popup(), nullptr);
    panel->grab();
    panel->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &back); });
    // Compared byte for byte with no tolerance: even a rounding difference in one field fails.
    EXPECT_EQ(std::memcmp(&kept, &back, sizeof kept), 0)
        << "tilt " << kept.tilt << " -> " << back.tilt << ", zoom " << kept.zoom << " -> "
        << back.zoom;
}

TEST_F(PopupTest, ThePanelFrameIsDrawnOnlyInTheFramedForm) {
    panel->setHighlight(true, 3, QColor(kFrameColour));
    for (bool withPicture : {false, true}) {
        SCOPED_TRACE(withPicture);
        if (withPicture)
            feedFrame();
        panel->TogglePopup();
        ImageViewDlg* popup = panel->popup();
        ASSERT_NE(popup, nullptr);
        // The highlight is 3 pixels wide, covering 0 to 2, so pixel (1, 1) lies inside it.
        EXPECT_EQ(popup->grab().toImage().pixel(1, 1), kFrameColour);
        popup->ToggleFullScreen();
        EXPECT_NE(popup->grab().toImage().pixel(1, 1), kFrameColour);
        panel->TogglePopup();
    }
}

TEST_F(PopupTest, PointerInThePopupSteersAndActivatesThePanel) {
    panel->TogglePopup();
    ImageViewDlg* popup = panel->popup();
    ASSERT_NE(popup, nullptr);
    QTest::mousePress(popup, Qt::LeftButton, {}, QPoint(40, 50));
    EXPECT_TRUE(panel->core()->dragActive());
    // The panel's queue is emptied first, so a message it posts to its owner while handling its
    // own events is delivered by the second call.
    QCoreApplication::sendPostedEvents(panel);
    QCoreApplication::sendPostedEvents(&recorder);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].msg, platform::WM_VIEW_ACTIVATE);
    // The panel's index from SetUp, by which the owner can tell which panel was activated.
    EXPECT_EQ(recorder.messages[0].wParam, 2);
    QTest::mouseRelease(popup, Qt::LeftButton, {}, QPoint(60, 50));
    EXPECT_FALSE(panel->core()->dragActive());
}

TEST_F(PopupTest, APanelDestroyedWithAnOpenPopupTakesItAlong) {
    panel->TogglePopup();
    // A QPointer turns null when its object is destroyed, so it can be checked safely after the
    // panel is gone.
    QPointer<ImageViewDlg> popup = panel->popup();
    ASSERT_FALSE(popup.isNull());
    delete panel;
    // TearDown still calls into the panel, so it needs a live one.
    panel = new CStaticEx(2, &window);
    EXPECT_TRUE(popup.isNull());
}

}  // namespace
}  // namespace halvue
