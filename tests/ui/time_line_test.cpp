// The time line and the playback window over an archive made here: the strip's spans against
// halvue-cli recordings, zoom about the pointer, click to seek and drag to scrub the panel's
// playback, shift-drag to select for export, export and its cancel, and PLAY on an IP camera
// with and without recordings.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QWheelEvent>

#include <optional>
#include <string>
#include <vector>

#include "halvue/ui/export_dialog.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/ui/time_line.h"
#include "halvue/view/static_ex.h"
#include "ui/dialog_test_app.h"
#include "ui/time_line_fixture.h"

namespace halvue {
namespace {

using test::PumpUntil;

int64_t UtcTextToUs(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    EXPECT_TRUE(t.isValid()) << text.toStdString();
    return t.toMSecsSinceEpoch() * 1000;
}

class TimeLineWindowTest : public ::testing::Test {
protected:
    void TearDown() override { panel.StopArchive(); }
    void SetUp() override {
        Camera entry{};
        entry.name = "Alpha";
        entry.address = "127.0.0.1";
        entry.type = kCameraTypeIp;
        entry.enabled = 1;
        entry.defined = 1;
        panel.SetCamera(entry);
        dialog.cameraOf = [this](CStaticEx*) { return slot; };
        dialog.SetRecordings(archive.files);
        dialog.SetTarget(&panel);
        dialog.resize(900, 260);
        dialog.show();
        ASSERT_TRUE(PumpUntil([&] { return dialog.rangesLoaded(); }));
        strip()->setView((test::kArchiveBaseMs - 30'000) * 1000, 6 * 60'000'000LL);
    }
    CTimeLine* strip() { return dialog.timeLine(); }
    int xAt(int64_t us) { return static_cast<int>(strip()->xOf(us) + 0.5); }
    // The panel's playback shows a frame within `slackUs` of `us` (frames are 1 s apart).
    bool showsNear(int64_t us, int64_t slackUs = 1'500'000) {
        return PumpUntil([&] {
            const int64_t at = panel.archive().position();
            return at != 0 && std::abs(at - us) <= slackUs;
        });
    }
    QPoint onBar(int x) { return {x, strip()->bar().center().y()}; }

    DialogTestAppFirst app;
    test::TimeLineArchive archive;
    int slot = 1;
    CStaticEx panel{0};
    CPlayerDlg dialog;
};

TEST_F(TimeLineWindowTest, TheStripShowsTheSpansTheCommandLineLists) {
    const std::string cli = std::string(HALVUE_BINARY_DIR) + "/tools/cli/halvue-cli";
    const auto listed = test::RunProgram(
        {cli, "recordings", "--json", "--camera", "1", "--config", archive.config.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(listed.out)).object();
    const QJsonArray cameras = root.value("cameras").toArray();
    ASSERT_EQ(cameras.size(), 1) << listed.out;
    std::vector<TimeRange> fromCli;
    for (const QJsonValue& v : cameras[0].toObject().value("ranges").toArray()) {
        const QJsonObject r = v.toObject();
        fromCli.push_back(
            {UtcTextToUs(r.value("fromUtc").toString()), UtcTextToUs(r.value("toUtc").toString())});
    }
    ASSERT_EQ(fromCli.size(), 3u) << listed.out;
    const std::vector<TimeRange>& shown = strip()->ranges();
    ASSERT_EQ(shown.size(), fromCli.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        // The command line prints milliseconds.
        EXPECT_EQ(shown[i].fromUs / 1000, fromCli[i].fromUs / 1000) << i;
        EXPECT_EQ(shown[i].toUs / 1000, fromCli[i].toUs / 1000) << i;
        EXPECT_EQ(shown[i], archive.expected[i]) << i;
    }

    // Painted: the range colour over each span, the bar's ground in the gap.
    const QImage image = strip()->grab().toImage();
    const int y = strip()->bar().center().y();
    for (const TimeRange& r : archive.expected)
        EXPECT_EQ(image.pixelColor(xAt((r.fromUs + r.toUs) / 2), y), CTimeLine::recordedColour());
    EXPECT_NE(image.pixelColor(xAt(archive.gapMiddleUs), y), CTimeLine::recordedColour());

    // Another camera has none.
    slot = 2;
    dialog.refreshRanges();
    ASSERT_TRUE(PumpUntil([&] { return strip()->ranges().empty(); }));
}

TEST_F(TimeLineWindowTest, WheelZoomKeepsTheTimeUnderThePointer) {
    struct Case {
        double fraction;
        int delta;
    };
    for (const Case c : {Case{0.1, 120}, Case{0.5, -120}, Case{0.9, 240}, Case{0.3, -360},
                         Case{0.0, 120}, Case{1.0, -120}}) {
        const double x = c.fraction * strip()->width();
        const int64_t before = strip()->timeAt(x);
        const int64_t spanBefore = strip()->viewSpan();
        QWheelEvent wheel(QPointF(x, 20), strip()->mapToGlobal(QPointF(x, 20)), QPoint(),
                          QPoint(0, c.delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(strip(), &wheel);
        EXPECT_EQ(strip()->viewSpan() < spanBefore, c.delta > 0) << c.fraction;
        const int64_t perPixel = strip()->viewSpan() / strip()->width();
        EXPECT_LE(std::abs(strip()->timeAt(x) - before), perPixel) << c.fraction << " " << c.delta;
    }
    // One minute to seven days, whatever the wheel does.
    for (int delta : {120, -120}) {
        for (int i = 0; i < 200; ++i) {
            QWheelEvent wheel(QPointF(50, 20), QPointF(50, 20), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(strip(), &wheel);
        }
        EXPECT_EQ(strip()->viewSpan(), delta > 0 ? CTimeLine::kMinSpanUs : CTimeLine::kMaxSpanUs);
    }
}

TEST_F(TimeLineWindowTest, ClickSeeksAndDragScrubs) {
    // PLAY at a time inside the recordings, paused there so the position stands still.
    const int64_t startMs = test::kArchiveBaseMs + 10'000;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(startMs);
    dialog.datePicker()->setDate(start.date());
    dialog.timePicker()->setTime(start.time());
    dialog.onPlay();
    ASSERT_TRUE(panel.archiveActive());
    ASSERT_TRUE(showsNear(startMs * 1000)) << panel.archive().position();
    dialog.onPause();
    ASSERT_TRUE(PumpUntil([&] { return panel.archive().status().paused; }));

    // A click shows that moment; the strip's head and the pickers follow.
    QSignalSpy seeks(strip(), &CTimeLine::seekRequested);
    QSignalSpy scrubs(strip(), &CTimeLine::scrubRequested);
    const int x = xAt(archive.expected[1].fromUs + 20'000'000);
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::NoModifier, onBar(x));
    ASSERT_EQ(seeks.size(), 1);
    const int64_t clicked = seeks[0][0].toLongLong();
    EXPECT_EQ(clicked, strip()->timeAt(x));
    ASSERT_TRUE(showsNear(clicked)) << panel.archive().position() << " for " << clicked;
    ASSERT_TRUE(PumpUntil([&] { return strip()->playHead() == panel.archive().position(); }));
    EXPECT_EQ(dialog.datePicker()->date(), QDateTime::fromMSecsSinceEpoch(clicked / 1000).date());
    EXPECT_EQ(dialog.timePicker()->time().minute(),
              QDateTime::fromMSecsSinceEpoch(clicked / 1000).time().minute());

    // A drag asks for frames as it goes (the head with the pointer), then seeks where it ends.
    seeks.clear();
    strip()->setScrubIntervalMs(0);
    const std::vector<int> path = {
        xAt(archive.expected[0].fromUs + 5'000'000), xAt(archive.expected[0].fromUs + 15'000'000),
        xAt(archive.expected[0].fromUs + 25'000'000), xAt(archive.expected[0].fromUs + 40'000'000)};
    QTest::mousePress(strip(), Qt::LeftButton, Qt::NoModifier, onBar(path[0]));
    for (size_t i = 1; i < path.size(); ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(onBar(path[i])),
                         strip()->mapToGlobal(QPointF(onBar(path[i]))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip(), &move);
        EXPECT_TRUE(strip()->dragging());
        EXPECT_EQ(strip()->playHead(), strip()->timeAt(path[i]));
        // The frame shown follows the drag.
        ASSERT_TRUE(showsNear(strip()->timeAt(path[i]))) << i;
    }
    QTest::mouseRelease(strip(), Qt::LeftButton, Qt::NoModifier, onBar(path.back()));
    ASSERT_EQ(scrubs.size(), static_cast<int>(path.size()) - 1);
    for (size_t i = 1; i < path.size(); ++i)
        EXPECT_EQ(scrubs[static_cast<int>(i) - 1][0].toLongLong(), strip()->timeAt(path[i]));
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks[0][0].toLongLong(), strip()->timeAt(path.back()));

    // Throttled: moves faster than the interval give one request, the release the seek.
    scrubs.clear();
    seeks.clear();
    strip()->setScrubIntervalMs(60'000);
    QTest::mousePress(strip(), Qt::LeftButton, Qt::NoModifier, onBar(path[0]));
    for (size_t i = 1; i < path.size(); ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(onBar(path[i])),
                         strip()->mapToGlobal(QPointF(onBar(path[i]))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip(), &move);
    }
    QTest::mouseRelease(strip(), Qt::LeftButton, Qt::NoModifier, onBar(path.back()));
    EXPECT_EQ(scrubs.size(), 1);
    EXPECT_EQ(seeks.size(), 1);
}

TEST_F(TimeLineWindowTest, ShiftDragSelectsASpanThatExportIsOffered) {
    std::vector<std::pair<int64_t, int64_t>> exported;
    dialog.exportRange = [&](CStaticEx& p, int s, int64_t from, int64_t to) {
        EXPECT_EQ(&p, &panel);
        EXPECT_EQ(s, 1);
        exported.emplace_back(from, to);
    };
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("export"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    // Right to left selects the same span as left to right.
    QTest::mousePress(strip(), Qt::LeftButton, Qt::ShiftModifier, onBar(400));
    QMouseEvent move(QEvent::MouseMove, QPointF(onBar(200)),
                     strip()->mapToGlobal(QPointF(onBar(200))), Qt::NoButton, Qt::LeftButton,
                     Qt::ShiftModifier);
    QCoreApplication::sendEvent(strip(), &move);
    QTest::mouseRelease(strip(), Qt::LeftButton, Qt::ShiftModifier, onBar(200));
    ASSERT_TRUE(strip()->selection());
    EXPECT_EQ(strip()->selection()->fromUs, strip()->timeAt(200));
    EXPECT_EQ(strip()->selection()->toUs, strip()->timeAt(400));
    EXPECT_FALSE(panel.archiveActive()) << "selecting does not play";
    ASSERT_TRUE(button->isEnabled());
    button->click();
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0], std::make_pair(strip()->timeAt(200), strip()->timeAt(400)));
    // A shift-click clears it.
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::ShiftModifier, onBar(300));
    EXPECT_FALSE(strip()->selection());
    EXPECT_FALSE(button->isEnabled());
}

// PLAY on an IP camera: from the picked time, from the next recorded moment when nothing was
// recorded then, and a notice on the panel when the camera has no recordings at all.
TEST_F(TimeLineWindowTest, PlayOnAnIpCameraPlaysItsRecordingsOrSaysThereAreNone) {
    struct Case {
        const char* name;
        int slot;
        int64_t pickedMs;
        std::optional<int64_t> showsMs;
    };
    const int64_t b = test::kArchiveBaseMs;
    for (const Case& c : {Case{"inside", 1, b + 200'000, b + 200'000},
                          Case{"in the gap", 1, b + 100'000, b + 180'000},
                          Case{"no recordings", 2, b, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        panel.StopArchive();
        slot = c.slot;
        dialog.refreshRanges();
        ASSERT_TRUE(PumpUntil([&] { return strip()->ranges().empty() == (c.slot == 2); }));
        const QDateTime picked = QDateTime::fromMSecsSinceEpoch(c.pickedMs);
        dialog.datePicker()->setDate(picked.date());
        dialog.timePicker()->setTime(picked.time());
        dialog.onPlay();
        if (c.showsMs) {
            ASSERT_TRUE(panel.archiveActive());
            EXPECT_TRUE(showsNear(*c.showsMs * 1000)) << panel.archive().position();
            // The play head shows it too.
            ASSERT_TRUE(
                PumpUntil([&] { return strip()->playHead() == panel.archive().position(); }));
        } else {
            EXPECT_FALSE(panel.archiveActive());
            EXPECT_FALSE(panel.playbackNotice().isEmpty());
        }
    }
}

// "Export..." on a selected span writes a file ffprobe reads, dewarped or as recorded, on a
// worker while the window goes on; Cancel stops a long one and leaves no file behind.
TEST_F(TimeLineWindowTest, ExportFromTheStripWritesAFileAndCancelRemovesIt) {
    PathSettings settings{};
    settings.movieDirectory = archive.movies.string() + "/";
    panel.SetSettings(settings);
    const int64_t b = test::kArchiveBaseMs;
    // Across the two joined segments.
    strip()->setSelection(TimeRange{(b + 10'000) * 1000, (b + 40'000) * 1000});
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("export"));
    ASSERT_TRUE(button->isEnabled());

    struct Case {
        const char* file;
        bool recorded;
        const char* codec;
    };
    for (const Case& c :
         {Case{"dewarped.mp4", false, "h264"}, Case{"recorded.mkv", true, "mjpeg"}}) {
        SCOPED_TRACE(c.file);
        button->click();
        CExportDlg* d = dialog.lastExport();
        ASSERT_NE(d, nullptr);
        const std::filesystem::path out = archive.dir.path() / c.file;
        d->fileEdit()->setText(QString::fromStdString(out.string()));
        (c.recorded ? d->recordedChoice() : d->dewarpedChoice())->setChecked(true);
        ASSERT_TRUE(d->startExport()) << d->statusLabel()->text().toStdString();
        EXPECT_TRUE(d->running());
        ASSERT_TRUE(PumpUntil([&] { return d->finished(); }, 60000));
        EXPECT_EQ(d->result().error, "");
        EXPECT_EQ(d->progressBar()->value(), 100);
        // 1 frame a second from 10 s to 40 s.
        EXPECT_GE(d->result().frames, 29);
        EXPECT_LE(d->result().frames, 31);
        const auto probed = test::ProbeVideo(out);
        EXPECT_EQ(probed.at("codec_name"), c.codec);
        EXPECT_EQ(std::stoi(probed.at("nb_read_frames")), d->result().frames);
        // An existing file is not overwritten.
        EXPECT_FALSE(d->startExport());
        EXPECT_TRUE(d->statusLabel()->text().contains(QStringLiteral("already exists")));
        d->close();
    }

    // A long export of another camera, cancelled as soon as it counts its first frames.
    const std::filesystem::path cam3 = archive.movies / "cam03";
    std::filesystem::create_directories(cam3);
    test::SegmentPlan big = test::Segment(b, 3, 400, 40);
    big.width = 640;
    big.height = 480;
    test::WriteSegment(cam3 / "long.mkv", big);
    slot = 3;
    dialog.refreshRanges();
    ASSERT_TRUE(PumpUntil([&] { return !strip()->ranges().empty(); }));
    strip()->setSelection(TimeRange{b * 1000, (b + 16'000) * 1000});
    button->click();
    CExportDlg* d = dialog.lastExport();
    ASSERT_NE(d, nullptr);
    const std::filesystem::path out = archive.dir.path() / "cancelled.mp4";
    d->fileEdit()->setText(QString::fromStdString(out.string()));
    bool cancelled = false;
    QObject::connect(d->progressBar(), &QProgressBar::valueChanged, d, [&](int) {
        if (!cancelled && d->running()) {
            cancelled = true;
            d->cancelButton()->click();
        }
    });
    ASSERT_TRUE(d->startExport());
    ASSERT_TRUE(PumpUntil([&] { return d->finished(); }, 60000));
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(d->result().cancelled);
    EXPECT_LT(d->result().frames, 400);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(d->statusLabel()->text().contains(QStringLiteral("cancelled")));
}

}  // namespace
}  // namespace halvue
