// The panel overlay on pictures of any brightness: every line on a dark band with enough
// contrast, long lines cut with an ellipsis inside small cells, the two-tone frame, the
// recording badge and the note naming a written snapshot.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "halvue/view/static_ex.h"
#include "view/fake_stream.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

void FeedUniformFrame(PanelCore& core, QRgb colour, int width = kFrameWidth,
                      int height = kFrameHeight) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<uint8_t>(qBlue(colour));
        pixels[i + 1] = static_cast<uint8_t>(qGreen(colour));
        pixels[i + 2] = static_cast<uint8_t>(qRed(colour));
        pixels[i + 3] = 255;
    }
    test::StartFakeStream(core);
    core.frames().storeFrame(MakeBgrxFrame(std::move(pixels), width, height));
    core.frameStored(false);
}

double Luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the overlay drew in `area` of the grabbed panel: the box of the pixels that differ
// from the picture under it, the colour covering most of that box (the band), and the text
// pixel that differs most from that band.
struct OverlayPatch {
    QRect box;
    QRgb band = 0;
    double textContrast = 0;
};

OverlayPatch MeasureOverlay(const QImage& shot, const QImage& picture, const QRect& area) {
    OverlayPatch patch;
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb s = shot.pixel(x, y) | 0xff000000u;
            if (s == (picture.pixel(x, y) | 0xff000000u))
                continue;
            patch.box |= QRect(x, y, 1, 1);
        }
    }
    if (patch.box.isEmpty())
        return patch;
    // Over a black picture the band is the picture's colour: count every pixel of the box.
    for (int y = patch.box.top(); y <= patch.box.bottom(); ++y)
        for (int x = patch.box.left(); x <= patch.box.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    patch.band = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                     return a.second < b.second;
                 })->first;
    for (int y = patch.box.top(); y <= patch.box.bottom(); ++y)
        for (int x = patch.box.left(); x <= patch.box.right(); ++x)
            patch.textContrast =
                std::max(patch.textContrast, Contrast(shot.pixel(x, y), patch.band));
    return patch;
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = new CStaticEx(0, &window);
        window.show();
        ASSERT_TRUE(panel->createRenderer());
        panel->SetMode(11);  // the raw frame fills the panel
    }
    void TearDown() override {
        panel->core()->session().giveUpSession();
        delete panel;
    }
    void show(const char* name, QSize size) {
        Camera entry{};
        entry.name = name;
        panel->SetCamera(entry);
        panel->SetMode(11);
        panel->setGeometry(QRect(QPoint(0, 0), size));
        window.resize(size);
    }

    bool appReady = (test::TestApp(), true);
    QWidget window;
    CStaticEx* panel = nullptr;
};

TEST_F(OverlayTest, StatusLineKeepsItsContrastOnBrightAndDarkPictures) {
    show("Lobby", QSize(320, 240));
    const struct {
        const char* what;
        QRgb colour;
    } pictures[] = {
        {"white", qRgb(255, 255, 255)},  {"beige floor", qRgb(225, 205, 170)},
        {"red wall", qRgb(220, 30, 30)}, {"black", qRgb(0, 0, 0)},
        {"grey", qRgb(128, 128, 128)},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.what);
        FeedUniformFrame(*panel->core(), p.colour);
        const QImage shot = panel->grab().toImage();
        const QImage picture = panel->picture();
        ASSERT_EQ(picture.size(), shot.size());
        const OverlayPatch status = MeasureOverlay(
            shot, picture, QRect(0, shot.height() * 3 / 4, shot.width() / 2, shot.height() / 4));
        ASSERT_FALSE(status.box.isEmpty()) << "no status line drawn";
        EXPECT_GE(status.textContrast, 4.5) << std::hex << status.band;
        // The band, not the picture, is what the text stands on.
        EXPECT_LT(Luminance(status.band), 0.1) << std::hex << status.band;
    }
}

TEST_F(OverlayTest, LongLinesAreCutWithAnEllipsisInsideA16ViewCell) {
    // A 16VIEW cell of a 1920 x 1080 window is about 240 x 135 pixels.
    const QSize cell(240, 135);
    show("Lobby entrance, north door (Motion-JPEG)", cell);
    FeedUniformFrame(*panel->core(), qRgb(255, 255, 255), 1280, 720);  // fills the cell
    const QImage shot = panel->grab().toImage();
    const OverlayPatch status = MeasureOverlay(
        shot, panel->picture(), QRect(0, cell.height() / 2, cell.width(), cell.height() / 2));
    ASSERT_FALSE(status.box.isEmpty());
    // The band ends inside the panel, and the text ends before the band does: cut at a
    // character with "…", not clipped mid-glyph at the edge.
    EXPECT_LT(status.box.right(), cell.width() - 2);
    int lastText = -1;
    for (int y = status.box.top(); y <= status.box.bottom(); ++y)
        for (int x = status.box.left(); x <= status.box.right(); ++x)
            if (Contrast(shot.pixel(x, y), status.band) > 3)
                lastText = std::max(lastText, x);
    ASSERT_GE(lastText, 0);
    EXPECT_LE(lastText, status.box.right() - 2);
    // The same line in a wide panel is whole: the cell's band is no wider than the cell.
    EXPECT_GT(status.box.width(), cell.width() / 2);
}

TEST_F(OverlayTest, ActiveFrameIsTwoToneAndTheRecordingBadgeCountsTime) {
    show("Lobby", QSize(320, 240));
    const QColor red(200, 0, 0);
    panel->setHighlight(true, 2, red);
    FeedUniformFrame(*panel->core(), qRgb(200, 0, 0));  // a red wall: the colour alone is lost
    panel->core()->recordingStarted();
    QImage shot = panel->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 100), red);
    EXPECT_EQ(shot.pixelColor(2, 100), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(3, 100), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(160, 237), QColor(Qt::black));  // the bottom edge too
    EXPECT_EQ(shot.pixelColor(160, 236), QColor(Qt::white));
    EXPECT_EQ(panel->recordingBadge(), QStringLiteral("REC 00:00"));
    QTest::qWait(1100);
    panel->grab();
    EXPECT_EQ(panel->recordingBadge(), QStringLiteral("REC 00:01"));
    panel->core()->recordingStopped();
    panel->core()->disarmRecordingTimer();
    panel->grab();
    EXPECT_TRUE(panel->recordingBadge().isEmpty());
}

TEST_F(OverlayTest, AWrittenSnapshotIsNamedOnThePanelForAWhile) {
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "halvue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
    const std::filesystem::path dir = dirTemplate;
    show("Lobby", QSize(320, 240));
    panel->attachRecorder(std::make_shared<RecordedFileList>(), RecordingEnvironment{});
    PathSettings settings{};
    settings.jpegDirectory = (dir / "").string();
    settings.jpegNameFormat = "shot";
    panel->core()->setSettings(settings);
    FeedUniformFrame(*panel->core(), qRgb(90, 90, 90));
    panel->grab();
    panel->core()->requestSnapshot();
    panel->core()->frameStored(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->snapshotNote().isEmpty(); }, 5000));
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        written.push_back(e.path().filename().string());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(panel->snapshotNote(), QStringLiteral("Saved %1").arg(written[0].c_str()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->snapshotNote().isEmpty(); }, 10000));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halvue

namespace halvue {
namespace {

// A camera that stops sending while its connection stays open: after a while the panel says
// so over its last picture, dimmed, and a new picture takes the notice away.
TEST_F(OverlayTest, ALiveStreamWithoutNewPicturesSaysSoOverTheLastOne) {
    show("Lobby", QSize(480, 360));
    panel->setStallNoticeAfter(std::chrono::milliseconds(300));
    const QRgb grey = qRgb(200, 200, 200);
    FeedUniformFrame(*panel->core(), grey);
    const QPoint middle(240, 100);  // above the notice's band, below the top lines
    auto shown = [&] {
        panel->repaint();
        return panel->grab().toImage().pixel(middle) | 0xff000000u;
    };
    EXPECT_EQ(shown(), grey | 0xff000000u) << "fresh picture";
    QTest::qWait(400);
    const QRgb dimmed = shown();
    EXPECT_LT(qGray(dimmed), qGray(grey) - 40) << "no picture for a while: dimmed";

    std::vector<uint8_t> pixels(static_cast<size_t>(kFrameWidth) * kFrameHeight * 4, 200);
    panel->core()->frames().storeFrame(MakeBgrxFrame(std::move(pixels), kFrameWidth, kFrameHeight));
    panel->core()->frameStored(false);
    EXPECT_EQ(shown(), grey | 0xff000000u) << "a new picture ends the notice";
}

}  // namespace
}  // namespace halvue
