// The time line on a real X server: the playback window over an archive made here, grabbed
// from the screen, shows the range colour where recordings exist and none in the gap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "halvue/ui/player_dialog.h"
#include "halvue/ui/time_line.h"
#include "halvue/view/static_ex.h"
#include "support/xvfb_server.h"
#include "ui/time_line_fixture.h"

namespace halvue {
namespace {

// One X server and one QApplication serve the whole suite. SetUpTestSuite leaves app_ null when
// the server fails to start, and SetUp reads that null as the signal to skip each test.
class TimeLineScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new test::XvfbServer;
        if (!xvfb_->start())
            return;
        // Both variables must be set before the QApplication is constructed, because Qt picks its
        // platform plugin and opens the display there.
        setenv("DISPLAY", xvfb_->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "halvue-time-line";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application goes first, while the server its xcb connection uses is still running.
        delete app_;
        app_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (app_ == nullptr)
            GTEST_SKIP() << "Xvfb could not be started";
    }
    static test::XvfbServer* xvfb_;
    static QApplication* app_;
};

test::XvfbServer* TimeLineScreenTest::xvfb_ = nullptr;
QApplication* TimeLineScreenTest::app_ = nullptr;

TEST_F(TimeLineScreenTest, RangesAreDrawnWhereRecordingsExist) {
    test::TimeLineArchive archive;
    Camera entry{};
    entry.name = "Alpha";
    entry.type = kCameraTypeIp;
    entry.defined = 1;
    CStaticEx panel{0};
    panel.SetCamera(entry);
    CPlayerDlg dialog;
    dialog.cameraOf = [](CStaticEx*) { return 1; };
    dialog.SetRecordings(archive.files);
    dialog.SetTarget(&panel);
    dialog.resize(900, 240);
    dialog.move(40, 40);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(test::PumpUntil([&] { return dialog.rangesLoaded(); }));
    CTimeLine* strip = dialog.timeLine();
    // The view runs from 30 s before the base to 330 s after it, so all three spans, the last
    // ending at 310 s, are inside it.
    strip->setView((test::kArchiveBaseMs - 30'000) * 1000, 6 * 60'000'000LL);
    // Nothing plays: the head shows where PLAY would start.
    dialog.setPickers((test::kArchiveBaseMs + 200'000) * 1000);
    // The condition never holds, so this just runs the event loop for about 300 ms, letting the
    // repaint reach the server before the grab.
    test::PumpUntil([] { return false; }, 300);

    // What the X server shows, not what the widget would paint.
    const QPoint origin = strip->mapToGlobal(QPoint(0, 0));
    const QImage screen =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x(), origin.y(), strip->width(), strip->height())
            .toImage();
    // With equal widths, an x from xOf can index the grabbed image directly.
    ASSERT_EQ(screen.width(), strip->width());
    EXPECT_EQ(strip->playHead(), (test::kArchiveBaseMs + 200'000) * 1000);
    // The pictures are saved before the colour checks, so a failed check still leaves them to look
    // at.
    const std::filesystem::path shot =
        std::filesystem::path(HALVUE_BINARY_DIR) / "test-home" / "time_line_screen.png";
    std::filesystem::create_directories(shot.parent_path());
    screen.save(QString::fromStdString(shot.string()));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, dialog.x(), dialog.y(), dialog.frameGeometry().width(),
                     dialog.frameGeometry().height())
        .save(QString::fromStdString((shot.parent_path() / "time_line_window.png").string()));

    const int y = strip->bar().center().y();
    const auto recorded = [&](int64_t us) {
        const int x = static_cast<int>(strip->xOf(us) + 0.5);
        return screen.pixelColor(x, y) == CTimeLine::recordedColour();
    };
    for (const TimeRange& r : archive.expected) {
        // A quarter and a half of the way in miss the play head: the second span is sampled at
        // 194.75 s and 209.5 s, the head stands at 200 s.
        EXPECT_TRUE(recorded(r.fromUs + (r.toUs - r.fromUs) / 4)) << r.fromUs;
        EXPECT_TRUE(recorded((r.fromUs + r.toUs) / 2)) << r.fromUs;
    }
    // Nothing of the range colour anywhere across the gap, nor before the first recording.
    const int gapFrom = static_cast<int>(strip->xOf(archive.expected[0].toUs)) + 3;
    const int gapTo = static_cast<int>(strip->xOf(archive.expected[1].fromUs)) - 3;
    // Without a minimum width the loop below could run over nothing and still pass.
    ASSERT_GT(gapTo - gapFrom, 50);
    for (int x = gapFrom; x <= gapTo; ++x)
        ASSERT_NE(screen.pixelColor(x, y), CTimeLine::recordedColour()) << x;
    for (int x = 0; x < static_cast<int>(strip->xOf(archive.expected[0].fromUs)) - 2; ++x)
        ASSERT_NE(screen.pixelColor(x, y), CTimeLine::recordedColour()) << x;
}

}  // namespace
}  // namespace halvue
