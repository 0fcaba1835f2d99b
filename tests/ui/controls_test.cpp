// The custom controls: the hold button's signals and pictures, the slider's marks and the
// preset cell's frame.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <utility>
#include <vector>

#include "halvue/ui.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

// Drives three custom widgets with simulated mouse input and setters, then judges them by the
// signals they emit, the geometry they report and the pixels they paint. Each test builds its own
// window on the stack and makes the control its child, so the window deletes the control when the
// body ends. Painting is checked by grabbing the widget into an image and probing single pixels,
// which proves something only where the compared states differ in colour.
class ControlsTest : public ::testing::Test {
protected:
    // Qt allows no widget before the application object exists; the windows are built in the test
    // bodies, which run after SetUp.
    void SetUp() override { test::TestApp(); }
};

// The owner learns of the button going down and up from pressed() and released(), and finds
// it already down on press and already up on release; a pointer that leaves the held button
// releases it and one that comes back presses it again.
TEST_F(ControlsTest, HoldButtonSignalsDownAndUpAndFollowsThePointer) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new CButtonDelta(1009, QStringLiteral("Up"), &window);
    button->setGeometry(10, 10, 60, 30);
    std::vector<std::pair<char, bool>> seen;  // 'p' pressed / 'r' released, isDown() then
    QObject::connect(button, &QAbstractButton::pressed, [&] {
        seen.push_back({'p', button->isDown()});
    });
    QObject::connect(button, &QAbstractButton::released, [&] {
        seen.push_back({'r', button->isDown()});
    });
    window.show();
    EXPECT_EQ(button->objectName(), QStringLiteral("1009"));

    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    const std::vector<std::pair<char, bool>> click = {{'p', true}, {'r', false}};
    EXPECT_EQ(seen, click);

    seen.clear();
    // Positions are in the button's own coordinates: (30, 15) is the middle of its 60x30 area,
    // while x = 150 lies past its right edge though still inside the 200 wide window.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 15));
    QTest::mouseMove(button, QPoint(150, 15));  // outside the button
    QTest::mouseMove(button, QPoint(30, 15));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(30, 15));
    const std::vector<std::pair<char, bool>> wander = {
        {'p', true}, {'r', false}, {'p', true}, {'r', false}};
    EXPECT_EQ(seen, wander);
}

TEST_F(ControlsTest, HoldButtonShowsThePictureOfItsState) {
    QWidget window;
    auto* button = new CButtonDelta(1002, QStringLiteral("Orth"), &window);
    QPixmap normal(40, 30), pressed(40, 30), disabled(40, 30);
    normal.fill(Qt::white);
    pressed.fill(Qt::blue);
    disabled.fill(Qt::gray);
    // The normal picture fills two of the four slots, so this test cannot tell the first slot from
    // the third.
    button->loadPictures(normal, pressed, normal, disabled);
    window.show();
    // Nothing here resizes the button, so its 40x30 size has to come from the pictures.
    EXPECT_EQ(button->size(), QSize(40, 30));
    EXPECT_EQ(button->grab().toImage().pixelColor(20, 15), QColor(Qt::white));
    button->setDown(true);
    EXPECT_EQ(button->grab().toImage().pixelColor(20, 15), QColor(Qt::blue));
    // Raised again before disabling, so that the grey picture is owed to the disabled state alone.
    button->setDown(false);
    button->setEnabled(false);
    EXPECT_EQ(button->grab().toImage().pixelColor(20, 15), QColor(Qt::gray));
}

TEST_F(ControlsTest, SliderDrawsSevenMarksWithAWideMiddleAndTallEnds) {
    QWidget window;
    auto* slider = new CCustomSlider(1017, &window);
    slider->setRange(-3, 3);
    slider->resize(200, slider->sizeHint().height());
    window.show();
    // The thumb's centre is measured at both ends of the range and handed back as the end points
    // of the marks. The value then stays at 0, which leaves the thumb in the middle, above
    // marks[3], for the later checks.
    slider->setValue(-3);
    const int minimumX = slider->thumbCentreX();
    slider->setValue(3);
    const int maximumX = slider->thumbCentreX();
    slider->setValue(0);
    slider->setEndPoints(minimumX, maximumX);
    ASSERT_LT(minimumX, maximumX);

    const QVector<QRect> marks = slider->marks();
    // Fatal on a mismatch, because the loop and the checks below index up to marks[6].
    ASSERT_EQ(marks.size(), 7);
    const int expectedWidth[7] = {1, 1, 1, 3, 1, 1, 1};
    const int expectedHeight[7] = {5, 4, 3, 3, 3, 4, 5};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(marks[k].width(), expectedWidth[k]) << k;
        EXPECT_EQ(marks[k].height(), expectedHeight[k]) << k;
        if (k > 0) {
            EXPECT_GT(marks[k].x(), marks[k - 1].x()) << k;
        }
    }
    // The outer marks are one pixel wide, so their left edge is the end point itself.
    EXPECT_EQ(marks[0].x(), minimumX);
    EXPECT_EQ(marks[6].x(), maximumX);
    // The marks lie under the thumb and are really painted.
    EXPECT_GT(marks[3].top(), slider->thumbRect().bottom());
    const QImage image = slider->grab().toImage();
    // Fatal as well: a mark beyond the grabbed image would leave no valid pixel to read.
    ASSERT_LT(marks[3].bottom(), image.height());
    EXPECT_EQ(image.pixelColor(marks[3].center()), QColor(Qt::black));
}

TEST_F(ControlsTest, PresetCellDrawsItsFrameInsideOnlyWhenEnabled) {
    QWidget window;
    auto* cell = new CStaticPreSet(1091, QStringLiteral("1"), &window);
    cell->resize(30, 24);
    cell->backgroundColour = Qt::white;
    cell->frameShown = true;
    // On the 30x24 cell a width of 3 covers columns 0 to 2 and 27 to 29, and rows 0 to 2 and 21 to
    // 23. The probes below take the corner, the innermost left column, the last column and the
    // last row.
    cell->frameWidth = 3;
    cell->frameColour = QColor(255, 0, 0);
    window.show();

    QImage image = cell->grab().toImage();
    const QColor red(255, 0, 0);
    EXPECT_EQ(image.pixelColor(0, 0), red);
    EXPECT_EQ(image.pixelColor(2, 12), red);
    EXPECT_EQ(image.pixelColor(29, 12), red);
    EXPECT_EQ(image.pixelColor(15, 23), red);
    EXPECT_NE(image.pixelColor(3, 12), red);  // three pixels thick, no more
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::white));

    cell->setEnabled(false);
    image = cell->grab().toImage();
    // Row 1 lies within the top border, so it would be red all along if the frame were drawn;
    // frameShown is still true, leaving the disabled state as the only reason for its absence.
    for (int x = 0; x < image.width(); ++x) EXPECT_NE(image.pixelColor(x, 1), red) << x;
}

TEST_F(ControlsTest, PresetCellReportsClicksWithItsId) {
    QWidget window;
    auto* cell = new CStaticPreSet(1094, QStringLiteral("4"), &window);
    cell->resize(30, 24);
    window.show();
    // Starts at a value that is not the cell's id, so a signal that never comes fails the check.
    int clicked = 0;
    QObject::connect(cell, &CStaticPreSet::clicked, [&](int id) { clicked = id; });
    QTest::mouseClick(cell, Qt::LeftButton);
    EXPECT_EQ(clicked, 1094);
}

}  // namespace
}  // namespace halvue
