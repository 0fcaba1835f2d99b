// The main window without cameras: keys, activation and frames, targeting, camera choice by
// rank, the panel menu, enabling, Live text, view-mode buttons, zoom exchange, the steering
// worker's cycle, session-end handling and the values written at shutdown.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/fake_window_services.h"
#include "dwrp.hpp"
#include "halvue/app.h"
#include "halvue/ui.h"
#include "halvue/view/static_ex.h"
#include "view/fake_stream.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

Camera TestCamera(const char* name, int enabled) {
    Camera e{};
    e.name = name;
    e.address = "127.0.0.1";
    e.type = kCameraTypeIp;
    e.cameraNumber = 1;
    e.streamPort = 554;
    e.httpPort = 80;
    e.defined = 1;
    e.enabled = enabled;
    e.lensNumber = 2;
    e.modelCode = 2;
    return e;
}

// Copies the renderer's view out through withRenderer, so the context is used only inside the
// callback and the caller gets a plain value it can change and hand back to SetViewRecord.
dwrpViewRecord ViewOf(CStaticEx* panel) {
    dwrpViewRecord record{};
    panel->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &record); });
    return record;
}

int ModeOf(CStaticEx* panel, int* flip = nullptr) {
    // Starting at -1 makes a mode that was never read fail the comparison, since mode 0 is a valid
    // answer.
    int mode = -1;
    panel->withRenderer([&](dwrpContext* context) {
        dwrpGetMode(context, &mode);
        if (flip != nullptr)
            dwrpGetFlip(context, flip);
    });
    return mode;
}

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TestApp();
        ASSERT_TRUE(dir.isValid());
        file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
        Configuration config;
        config.cameras[1] = TestCamera("Alpha", 1);
        config.cameras[2] = TestCamera("Bravo", 0);
        config.cameras[3] = TestCamera("Charlie", 1);
        config.app.layout = kLayout9View2;
        config.app.target = 1;
        ASSERT_EQ(config.writeFresh(file), 0);
        auto fake = std::make_unique<test::FakeWindowServices>();
        services = fake.get();
        window = std::make_unique<CMarloCamDlg>(file, std::move(fake));
        window->resize(1000, 700);
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        if (window) {
            for (int i = 0; i < kPanelCount; ++i) {
                window->panel(i)->core()->session().giveUpSession();
            }
            window->close();
        }
    }
    template <class T>
    T* child(int id) {
        return window->findChild<T*>(QString::number(id));
    }
    void setTarget(int target) {
        child<QRadioButton>(target == 0 ? ctl::kAllView : ctl::kOnlyActiveView)->click();
        ASSERT_EQ(window->target(), target);
    }
    void post(int msg, intptr_t w, intptr_t l) {
        platform::PostMessage(window.get(), msg, w, l);
        QCoreApplication::sendPostedEvents(window.get());
    }
    // A click on a view-mode button, whether or not the enabling offers it now.
    void clickModeButton(int id) {
        auto* button = child<CButtonDelta>(id);
        button->setEnabled(true);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Panel `index` reports the end of its session, as its worker does, and the window reads it.
    void endSession(int index, SessionResult result) {
        window->panel(index)->core()->notifier().sessionEnded(result);
        QCoreApplication::sendPostedEvents(window->panel(index));
    }

    QTemporaryDir dir;
    std::filesystem::path file;
    std::unique_ptr<CMarloCamDlg> window;
    test::FakeWindowServices* services = nullptr;  // the window's
};

TEST_F(MainDialogTest, ControlsCarryTheirIdsAndTexts) {
    const struct {
        int id;
        const char* text;
    } buttons[] = {
        {ctl::kLive, "Live"},          {ctl::kPlayback, "Playback"}, {ctl::kUp, "Up"},
        {ctl::kLeft, "Left"},          {ctl::kRight, "Right"},       {ctl::kDown, "Down"},
        {ctl::kCenter, "Center"},      {ctl::kSmall, "Small"},       {ctl::kAdjust, "Adjust"},
        {ctl::kPresetSet, "Set"},      {ctl::kPresetClear, "Clear"}, {ctl::kRotate, "Rotate"},
        {ctl::kRecStart, "Rec Start"}, {ctl::kRecStop, "Rec Stop"},  {ctl::kJpeg, "JPEG"},
        {ctl::kSetting, "Setting"},    {ctl::kVersion, "Version"},   {ctl::kOrth, "Orth"},
        {ctl::kAround4, "Around4"},    {ctl::kZoomIn, "Z+"}};
    for (const auto& b : buttons) {
        auto* button = child<QAbstractButton>(b.id);
        ASSERT_NE(button, nullptr) << b.id;
        EXPECT_EQ(button->text().toStdString(), b.text);
    }
    auto* layouts = child<QComboBox>(ctl::kLayoutCombo);
    ASSERT_EQ(layouts->count(), 6);
    EXPECT_EQ(layouts->itemText(3), QStringLiteral(" 9VIEW2"));
    // The combo's index is the layout constant itself, so the order of its items must match the
    // constants.
    EXPECT_EQ(layouts->currentIndex(), kLayout9View2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Halvue"));
    for (int i = 0; i < kPanelCount; ++i) EXPECT_EQ(child<CStaticEx>(1111 + i), window->panel(i));
    // The window cannot be narrower than the control column.
    EXPECT_EQ(window->minimumWidth(), window->viewLeft());
}

TEST_F(MainDialogTest, EnterAndEscapeDoNothing) {
    auto* setting = child<QPushButton>(ctl::kSetting);
    setting->setFocus();
    QTest::keyClick(setting, Qt::Key_Return);
    QTest::keyClick(setting, Qt::Key_Enter);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(services->settingsRuns, 0);
    EXPECT_TRUE(window->isVisible());
    QTest::mouseClick(setting, Qt::LeftButton);
    EXPECT_EQ(services->settingsRuns, 1);
}

TEST_F(MainDialogTest, ActivationMovesTheRedFrameAndTargetChangesTheOthers) {
    auto frame = [&](int i) { return window->panel(i)->highlightColour(); };
    // Panel 0 is active from the start, and the saved target 1 gives the other panels the colour
    // for only-active mode.
    EXPECT_EQ(frame(0), kActiveFrameColour);
    EXPECT_EQ(frame(5), kOnlyActiveFrameColour);
    // The first message argument is the index of the panel to activate.
    post(platform::WM_VIEW_ACTIVATE, 3, 0);
    EXPECT_EQ(window->activePanel(), 3);
    EXPECT_EQ(frame(3), kActiveFrameColour);
    EXPECT_EQ(frame(0), kOnlyActiveFrameColour);
    EXPECT_FALSE(window->panel(3)->core()->dragActive());

    setTarget(0);
    // The target changes only the frames of the inactive panels. The active one keeps its colour,
    // and the frame stays on and two pixels wide for all.
    for (int i = 0; i < kPanelCount; ++i) {
        EXPECT_EQ(frame(i), i == 3 ? kActiveFrameColour : kAllViewFrameColour) << i;
        EXPECT_TRUE(window->panel(i)->highlightOn());
        EXPECT_EQ(window->panel(i)->highlightWidth(), 2);
    }
    // A click on the active panel arms its drag; the message form does not.
    post(platform::WM_VIEW_ACTIVATE, 3, 0);
    EXPECT_FALSE(window->panel(3)->core()->dragActive());
    window->activatePanel(3, CMarloCamDlg::ActivateForm::kClick);
    EXPECT_TRUE(window->panel(3)->core()->dragActive());
    // In 9VIEW2 the active panel takes the big place.
    EXPECT_EQ(window->panel(3)->geometry().topLeft(), QPoint(window->viewLeft(), 0));
}

TEST_F(MainDialogTest, CameraIsChosenByRankAmongEnabledEntries) {
    auto* combo = child<QComboBox>(ctl::kCameraCombo);
    // The combo holds the placeholder and the two enabled cameras, so its index is a rank: 0 for
    // none, 1 for Alpha, 2 for Charlie.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("-Not Selected-"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Charlie"));
    auto* live = child<QPushButton>(ctl::kLive);
    EXPECT_FALSE(live->isEnabled());

    combo->setCurrentIndex(2);
    // Qt sends activated() only for a user's choice, not for setCurrentIndex(), so the test emits
    // it by hand to run the handler.
    emit combo->activated(2);
    EXPECT_EQ(window->selectedCamera(), 3);  // not the disabled entry 2
    // The panel remembers the rank, 2, while selectedCamera() turns it into the list index, 3.
    // Mixing up the two would pick the disabled Bravo.
    EXPECT_EQ(window->cameraSelection(0), 2);
    EXPECT_TRUE(live->isEnabled());

    combo->setCurrentIndex(0);
    emit combo->activated(0);
    EXPECT_EQ(window->selectedCamera(), 0);
    for (int target : {0, 1}) {
        setTarget(target);
        EXPECT_FALSE(live->isEnabled()) << target;
    }

    // With entry 3 alone enabled, rank 1 is entry 3 and rank 2 has no entry. Rank 0 gives 0, for
    // no camera, while a rank outside the list gives no value.
    CameraList cameras{};
    cameras[3].enabled = 1;
    EXPECT_EQ(CameraByRank(cameras, 0), 0);
    EXPECT_EQ(CameraByRank(cameras, 1), 3);
    EXPECT_EQ(CameraByRank(cameras, 2), std::nullopt);
    EXPECT_EQ(CameraByRank(cameras, -1), std::nullopt);
}

TEST_F(MainDialogTest, MenuChoiceExchangesSlotsAndResetRestoresThem) {
    window->applyLayout(kLayout9View, true);
    const QRect slot2 = window->panel(1)->geometry();
    const QRect slot5 = window->panel(4)->geometry();
    // onMenuCommand() takes only the command, so the panel the menu belongs to must be remembered
    // before each call.
    window->rememberMenuPanel(1);  // the panel in slot 2
    // The caller owns the menu that is built, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(window->buildContextMenu(1));
    int checked = 0;
    for (QAction* a : menu->actions()) checked += a->isChecked();
    // One check mark for each of the nine panels on screen in 9VIEW.
    EXPECT_EQ(checked, 9);
    window->onMenuCommand(ctl::kMenuFirstView + 4);  // "VIEW5"
    // The two panels trade slots: panel 4 comes to slot 2 and panel 1 goes to slot 5, and each
    // takes over the other's rectangle exactly.
    EXPECT_EQ(window->panel(4)->slot(), 2);
    EXPECT_EQ(window->panel(1)->slot(), 5);
    EXPECT_EQ(window->panel(4)->geometry(), slot2);
    EXPECT_EQ(window->panel(1)->geometry(), slot5);
    EXPECT_EQ(window->activePanel(), 4);
    EXPECT_FALSE(window->panel(4)->core()->dragActive());

    // Reset from the menu of the panel in slot 2: the panel now holding slot 2 is active.
    window->rememberMenuPanel(4);
    window->onMenuCommand(ctl::kMenuReset);
    for (int i = 0; i < kPanelCount; ++i)
        EXPECT_EQ(window->panel(i)->slot(), i < 9 ? i + 1 : 0) << i;
    // What counts is the slot, not the panel: the menu was opened over slot 2, and after the reset
    // slot 2 is held by panel 1.
    EXPECT_EQ(window->activePanel(), 1);

    // In 4VIEW the swapped-in panel goes off screen with the reset; the active panel must not.
    window->applyLayout(kLayout4View, true);
    window->rememberMenuPanel(0);
    window->onMenuCommand(ctl::kMenuFirstView + 4);  // VIEW5 into slot 1
    // The case needs this exchange: panel 0 now holds slot 5, which 4VIEW does not show, and the
    // reset sends panel 4 back there.
    ASSERT_EQ(window->panel(4)->slot(), 1);
    window->rememberMenuPanel(4);
    window->onMenuCommand(ctl::kMenuReset);
    EXPECT_EQ(window->activePanel(), 0);
    EXPECT_TRUE(window->panel(0)->isVisible());
    EXPECT_FALSE(window->panel(4)->isVisible());

    window->applyLayout(kLayout16View, true);
    menu.reset(window->buildContextMenu(0));
    // Only "PopUp" is left in the 16VIEW layouts.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->data().toInt(), ctl::kMenuPopUp);
}

TEST_F(MainDialogTest, EnablingFollowsTheActivePanelInOnlyActiveMode) {
    auto enabled = [&](int id) { return child<QWidget>(id)->isEnabled(); };
    window->refreshEnabling();
    EXPECT_FALSE(enabled(ctl::kUp));
    // The Preset group goes grey with its cells.
    EXPECT_FALSE(enabled(ctl::kPresetGroup));
    EXPECT_FALSE(enabled(ctl::kFirstPresetCell));
    EXPECT_FALSE(enabled(ctl::kJpeg));
    EXPECT_TRUE(enabled(ctl::kSetting));
    EXPECT_TRUE(enabled(ctl::kCameraCombo));

    PanelCore& core = *window->panel(0)->core();
    const uint64_t session = test::StartFakeStream(core);
    const struct {
        int code;
        bool adjust;
        bool dewarp;
        int id;
        bool enabled;
    } cases[] = {
        {0x21, false, true, ctl::kUp, true},        {0x21, false, true, ctl::kSmall, false},
        {0x22, false, true, ctl::kSmall, true},     {0x11, false, true, ctl::kAround4, false},
        {0x11, false, true, ctl::kPano, false},     {0x21, false, true, ctl::kPano, true},
        {0x21, true, true, ctl::kOrth, false},      {0x21, true, true, ctl::kJpeg, true},
        {0x22, true, true, ctl::kSmall, false},     {0x21, false, false, ctl::kRing, false},
        {0x21, false, false, ctl::kDesk, true},     {0x21, false, true, ctl::kCameraCombo, true},
        {0x21, false, true, ctl::kPresetSet, true}, {0x21, false, true, ctl::kPresetGroup, true},
    };
    for (const auto& c : cases) {
        window->setModeCode(0, c.code);
        child<QPushButton>(ctl::kAdjust)->setChecked(c.adjust);
        child<QAbstractButton>(ctl::kDewarp)->setChecked(c.dewarp);
        window->refreshEnabling();
        EXPECT_EQ(enabled(c.id), c.enabled) << c.id << " code " << c.code;
    }
    // "All VIEW" enables them all, whatever the active panel does.
    core.session().streamEnded(session, SessionKind::kLive);
    setTarget(0);
    for (int id : {ctl::kUp, ctl::kSmall, ctl::kPano, ctl::kRing, ctl::kJpeg, ctl::kPresetSet,
                   ctl::kRecStop}) {
        EXPECT_TRUE(enabled(id)) << id;
    }
}

TEST_F(MainDialogTest, LiveTextFollowsTheActivePanel) {
    auto* live = child<QPushButton>(ctl::kLive);
    PanelCore& core = *window->panel(0)->core();
    window->refreshButtonPictures();
    EXPECT_EQ(live->text(), QStringLiteral("Live"));
    core.session().markConnectPending();
    window->refreshButtonPictures();
    EXPECT_EQ(live->text(), QStringLiteral("Stop"));
    core.session().clearConnectPending();
    test::StartFakeStream(core);
    window->refreshButtonPictures();
    EXPECT_EQ(live->text(), QStringLiteral("Stop"));
    post(platform::WM_VIEW_ACTIVATE, 1, 0);
    EXPECT_EQ(live->text(), QStringLiteral("Live"));
}

TEST_F(MainDialogTest, ModeButtonsChangeCodesRendererModesAndPictures) {
    const struct {
        int id;
        int code;
        int mode;
        int flip;
    } steps[] = {
        {ctl::kAround, 0x22, 1, 0},  {ctl::kCeil, 0x42, 1, 3},   {ctl::kPano, 0x44, 2, 3},
        {ctl::kAround4, 0x48, 4, 3}, {ctl::kDesk, 0x28, 4, 0},   {ctl::kOrth, 0x11, 0, 0},
        {ctl::kPano, 0x11, 0, 0},    {ctl::kAround, 0x12, 6, 0}, {ctl::kRing, 0x11, 0, 0},
    };
    for (const auto& s : steps) {
        clickModeButton(s.id);
        EXPECT_EQ(window->modeCode(0), s.code) << s.id;
        int flip = -1;
        EXPECT_EQ(ModeOf(window->panel(0), &flip), s.mode) << s.id;
        EXPECT_EQ(flip, s.flip) << s.id;
        EXPECT_EQ(window->modeCode(1), kInitialViewModeCode);  // only the active panel
    }
    EXPECT_TRUE(window->modeButtonSelected(ctl::kOrth));
    EXPECT_TRUE(window->modeButtonSelected(ctl::kRing));
    EXPECT_FALSE(window->modeButtonSelected(ctl::kDesk));
    EXPECT_FALSE(window->modeButtonSelected(ctl::kAround));

    // With "All VIEW", Around leaves panels without a mount bit alone.
    setTarget(0);
    window->applyModeCode(5, 1);
    clickModeButton(ctl::kAround);
    for (int i = 0; i < kPanelCount; ++i)
        EXPECT_EQ(window->modeCode(i), i == 5 ? 1 : (i == 0 ? 0x12 : 0x22)) << i;
}

TEST_F(MainDialogTest, ModeButtonsMatchThePictureAfterSettingsOk) {
    for (bool dewarp : {true, false}) {
        SCOPED_TRACE(dewarp);
        child<QAbstractButton>(ctl::kDewarp)->setChecked(dewarp);
        window->applyModeCode(0, dewarp ? 0x42 : 2);  // Ceil + Around, or Ceil without dewarp
        window->applyModeCode(3, dewarp ? 0x44 : 2);
        const Configuration before = window->configuration();
        window->applySettings(before.cameras, before.path);
        for (int i : {0, 3}) {
            const RendererMode expected = RendererModeForCode(window->modeCode(i), dewarp);
            int flip = -1;
            EXPECT_EQ(ModeOf(window->panel(i), &flip), expected.mode) << i;
            EXPECT_EQ(flip, expected.mirror) << i;
        }
        EXPECT_EQ(ModeOf(window->panel(0)), dewarp ? 0 : 11);
        // The buttons show what the active panel's code says, and Around switches again.
        EXPECT_FALSE(window->modeButtonSelected(ctl::kCeil));
        EXPECT_FALSE(window->modeButtonSelected(ctl::kAround));
        if (dewarp) {
            clickModeButton(ctl::kAround);
            EXPECT_TRUE(window->modeButtonSelected(ctl::kAround));
            EXPECT_EQ(ModeOf(window->panel(0)),
                      RendererModeForCode(window->modeCode(0), true).mode);
            EXPECT_NE(ModeOf(window->panel(0)), 0);
        }
    }
}

TEST_F(MainDialogTest, ControlColumnButtonsDoNotOverlapAtTheDefaultSize) {
    // A second window is used because the fixture resizes its own to 1000 by 700, which could hide
    // an overlap at the default size.
    CMarloCamDlg fresh(file);
    fresh.show();
    QCoreApplication::processEvents();
    const int ids[] = {ctl::kUp,     ctl::kLeft,    ctl::kRight, ctl::kDown,   ctl::kCenter,
                       ctl::kZoomIn, ctl::kZoomOut, ctl::kSmall, ctl::kAdjust, ctl::kSpeedSlider};
    // Maps each control into the window's coordinates, since controls inside different groups have
    // positions that cannot be compared directly. A missing control fails the test and gives an
    // empty rect, which intersects nothing.
    auto rectOf = [&](int id) {
        QWidget* w = fresh.findChild<QWidget*>(QString::number(id));
        EXPECT_NE(w, nullptr) << id;
        return w != nullptr ? QRect(w->mapTo(&fresh, QPoint(0, 0)), w->size()) : QRect();
    };
    for (int a : ids) {
        for (int b : ids) {
            // Comparing the ids takes each pair once and keeps a control from being tested against
            // itself.
            if (a < b) {
                EXPECT_FALSE(rectOf(a).intersects(rectOf(b))) << a << " and " << b;
            }
        }
    }
    // The eight preset cells are of one width.
    std::vector<int> widths;
    for (int k = 0; k < 8; ++k) widths.push_back(rectOf(ctl::kFirstPresetCell + k).width());
    const auto [narrowest, widest] = std::minmax_element(widths.begin(), widths.end());
    // A layout may hand out leftover pixels one by one, so widths may differ by one pixel.
    EXPECT_LE(*widest - *narrowest, 1) << *narrowest << " to " << *widest;
    // Each button shows its whole text.
    for (int id : {ctl::kUp, ctl::kLeft, ctl::kRight, ctl::kDown, ctl::kCenter}) {
        auto* b = fresh.findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(b, nullptr);
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 4)
            << b->text().toStdString();
    }
}

TEST_F(MainDialogTest, DewarpOffShowsTheRawFrameAndKeepsTheMount) {
    for (int target : {1, 0}) {
        setTarget(target);
        // Two clicks take 0x12 first to code 0 with mode 11, then to 0x41 with mode 0, so each
        // pass has to apply 0x12 again.
        window->applyModeCode(0, 0x12);
        auto* dewarp = child<QAbstractButton>(ctl::kDewarp);
        dewarp->click();
        EXPECT_EQ(window->modeCode(0), 0) << target;
        EXPECT_EQ(ModeOf(window->panel(0)), 11);
        dewarp->click();
        EXPECT_EQ(window->modeCode(0), 0x41) << target;  // a plain code has no mount bit
        EXPECT_EQ(ModeOf(window->panel(0)), 0);
    }
}

TEST_F(MainDialogTest, NineView2ActivationExchangesZoom) {
    // Mode 1 with a zoom that stays inside the limits of both cell sizes when multiplied by 4
    // or divided by 4: four times the least zoom of a small cell.
    window->panel(1)->SetMode(1);
    dwrpViewRecord least = ViewOf(window->panel(1));
    least.zoom = 1e-3f;
    window->panel(1)->SetViewRecord(least);
    const float z = 4.0f * ViewOf(window->panel(1)).zoom;
    for (int i : {0, 1, 2}) {
        window->panel(i)->SetMode(1);
        dwrpViewRecord r = ViewOf(window->panel(i));
        r.zoom = z;
        window->panel(i)->SetViewRecord(r);
        ASSERT_NEAR(ViewOf(window->panel(i)).zoom, z, 1e-6 * z);
    }
    window->setModeCode(2, 0x24);  // "Pano" keeps its zoom
    window->activatePanel(1, CMarloCamDlg::ActivateForm::kClick);
    EXPECT_NEAR(ViewOf(window->panel(0)).zoom, 4.0f * z, 1e-5 * z);
    EXPECT_NEAR(ViewOf(window->panel(1)).zoom, 0.25f * z, 1e-6 * z);
    window->activatePanel(2, CMarloCamDlg::ActivateForm::kClick);
    EXPECT_NEAR(ViewOf(window->panel(1)).zoom, z, 1e-5 * z);
    EXPECT_NEAR(ViewOf(window->panel(2)).zoom, z, 1e-6 * z);
}

// Making another panel active and back gives both panels the views they had: the magnified
// zoom is held to the limits of the size the panel gets, not of the size it leaves. Zooms are
// multiples of the least zoom of each panel's cell, so that every step stays inside the limits
// at a tilt of 25 degrees.
TEST_F(MainDialogTest, ActivationRoundTripKeepsLowTiltedViews) {
    const struct {
        int mode;
        float tilt;
        float bigZoom, smallZoom;  // times the least zoom of the panel's cell
    } views[] = {{1, 25.0f, 1.4f, 2.8f}, {4, 25.0f, 1.4f, 2.8f}, {6, 35.0f, 1.1f, 2.2f}};
    for (const int layout : {kLayout9View2, kLayout16View2}) {
        window->applyLayout(layout, true);
        for (const auto& v : views) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ", mode " << v.mode);
            window->activatePanel(0, CMarloCamDlg::ActivateForm::kMessage);
            dwrpViewRecord before[2];
            for (int i : {0, 1}) {
                CStaticEx* panel = window->panel(i);
                panel->SetMode(v.mode);
                dwrpViewRecord r = ViewOf(panel);
                r.zoom = 1e-3f;
                panel->SetViewRecord(r);
                r.zoom = ViewOf(panel).zoom * (i == 0 ? v.bigZoom : v.smallZoom);
                r.pan = 40.0f;
                r.tilt = v.tilt;
                // Mode 6 keeps its view centre as a point of the polar angle plane.
                r.posX = (90.0f - v.tilt) * std::cos(40.0f * 3.14159265f / 180.0f);
                r.posY = (90.0f - v.tilt) * std::sin(40.0f * 3.14159265f / 180.0f);
                panel->SetViewRecord(r);
                before[i] = ViewOf(panel);
                ASSERT_NEAR(before[i].tilt, v.tilt, 0.01f) << "panel " << i;
            }
            window->activatePanel(1, CMarloCamDlg::ActivateForm::kClick);
            window->activatePanel(0, CMarloCamDlg::ActivateForm::kClick);
            for (int i : {0, 1}) {
                const dwrpViewRecord after = ViewOf(window->panel(i));
                EXPECT_NEAR(after.pan, before[i].pan, 0.01f) << "panel " << i;
                EXPECT_NEAR(after.tilt, before[i].tilt, 0.01f) << "panel " << i;
                EXPECT_NEAR(after.zoom, before[i].zoom, 1e-4f * before[i].zoom) << "panel " << i;
            }
        }
    }
}

TEST_F(MainDialogTest, SteeringCycleAppliesHeldButtonsToTheTargets) {
    SteeringInputs inputs;
    std::array<std::atomic<int>, kPanelCount> speeds{};
    std::atomic<int> target{0};
    std::atomic<int> active{0};
    for (int i = 0; i < kPanelCount; ++i) inputs.panels[i] = window->panel(i)->core();
    auto* up = child<CButtonDelta>(ctl::kUp);
    inputs.heldButtons = &window->heldButtons();
    inputs.speeds = &speeds;
    inputs.target = &target;
    inputs.activePanel = &active;
    SteeringWorker worker(inputs);
    for (int i = 0; i < kPanelCount; ++i) {
        window->panel(i)->SetMode(1);
        dwrpViewRecord r = ViewOf(window->panel(i));
        r.tilt = 45;
        window->panel(i)->SetViewRecord(r);
    }

    const float tilt0 = ViewOf(window->panel(0)).tilt;
    const float tilt9 = ViewOf(window->panel(9)).tilt;
    EXPECT_EQ(worker.runCycle(), 0);
    EXPECT_EQ(ViewOf(window->panel(0)).tilt, tilt0);

    setTarget(0);
    up->setEnabled(true);
    QTest::mousePress(up, Qt::LeftButton);
    ASSERT_EQ(window->heldButtons().load(), hold::kUp);
    EXPECT_EQ(worker.runCycle(), 0x01);
    EXPECT_NE(ViewOf(window->panel(0)).tilt, tilt0);
    EXPECT_NE(ViewOf(window->panel(9)).tilt, tilt9);

    target.store(1);
    active.store(9);
    const float again0 = ViewOf(window->panel(0)).tilt;
    worker.runCycle();
    EXPECT_EQ(ViewOf(window->panel(0)).tilt, again0);
    EXPECT_NE(ViewOf(window->panel(9)).tilt, tilt9);
    QTest::mouseRelease(up, Qt::LeftButton);
    EXPECT_EQ(worker.runCycle(), 0);
}

// One cycle with Up, Down, Z+ or Z- held moves a panel by exactly one step of 2 in the
// button's direction, in every projection: the vertical step is +2 for Up and -2 for Down,
// negated in modes 1, 2, 4 and 11; modes 5 and 11 move the picture, the others turn the view;
// the zoom buttons zoom by +2 and -2.
TEST_F(MainDialogTest, SteeringStepsHaveTheDirectionAndSizeOfTheirButton) {
    struct Button {
        const char* name;
        int id;
        int vertical;  // the button's vertical step before the mode's sign
        int zoom;
    };
    const Button buttons[] = {
        {"Up", ctl::kUp, 2, 0},
        {"Down", ctl::kDown, -2, 0},
        {"Z+", ctl::kZoomIn, 0, 2},
        {"Z-", ctl::kZoomOut, 0, -2},
    };
    CStaticEx* panel = window->panel(0);
    std::array<std::atomic<int>, kPanelCount> speeds{};
    std::atomic<int> target{1};
    std::atomic<int> active{0};
    SteeringInputs inputs;
    inputs.panels[0] = panel->core();
    inputs.speeds = &speeds;
    inputs.target = &target;
    inputs.activePanel = &active;
    inputs.heldButtons = &window->heldButtons();
    SteeringWorker worker(inputs);
    const auto values = [](const dwrpViewRecord& r) {
        std::array<float, 10> v{};
        std::memcpy(v.data(), &r, sizeof r);
        return v;
    };
    const auto near = [](const std::array<float, 10>& a, const std::array<float, 10>& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i] - b[i]) > 1e-4f * std::max(1.0f, std::fabs(b[i])))
                return false;
        return true;
    };
    for (int mode = 0; mode <= 11; ++mode) {
        // Zoomed in and looking half way down, so that no limit stops a step of 2.
        panel->SetMode(mode);
        // The single panorama starts showing the ring's whole height at this panel's size:
        // it must be zoomed in further before it has room to tilt.
        const float zoomSteps = mode == 3 ? 40.0f : 6.0f;
        panel->withRenderer([&](dwrpContext* context) { dwrpZoom(context, zoomSteps); });
        dwrpViewRecord start = ViewOf(panel);
        start.pan = 20;
        if (mode == 1 || mode == 4 || mode == 6 || mode == 7 || mode == 8)
            start.tilt = 60;
        panel->SetViewRecord(start);
        start = ViewOf(panel);
        // What the renderer does for one vertical or zoom step of `dy` / `zoom` from `start`.
        const auto reference = [&](int dy, int zoom) {
            panel->SetViewRecord(start);
            panel->withRenderer([&](dwrpContext* context) {
                if (dy != 0) {
                    dwrp::SavedView saved(context);
                    if (mode == 5 || mode == 11)
                        dwrpMovePosition(context, saved.get(), 0, dy);
                    else
                        dwrpDrag(context, saved.get(), 0, dy, 0);
                }
                if (zoom != 0)
                    dwrpZoom(context, static_cast<float>(zoom));
            });
            return values(ViewOf(panel));
        };
        bool upAsStatedInMode5 = false;
        for (const Button& b : buttons) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << b.name);
            panel->SetViewRecord(start);
            auto* button = child<CButtonDelta>(b.id);
            button->setEnabled(true);
            QTest::mousePress(button, Qt::LeftButton);
            ASSERT_NE(window->heldButtons().load(), 0);
            EXPECT_EQ(worker.runCycle(), b.id == ctl::kUp       ? 0x01
                                         : b.id == ctl::kDown   ? 0x02
                                         : b.id == ctl::kZoomIn ? 0x10
                                                                : 0x20);
            QTest::mouseRelease(button, Qt::LeftButton);
            const auto after = values(ViewOf(panel));
            // Mode 0 shows the whole circle: a vertical step has nothing to turn there.
            if (mode != 0 || b.zoom != 0) {
                EXPECT_FALSE(near(after, values(start))) << "the step moved nothing";
            }
            const bool negated = mode == 1 || mode == 2 || mode == 4 || mode == 11;
            const int dy = negated ? -b.vertical : b.vertical;
            if (mode == 5 && dy != 0) {
                // Which way the picture's centre runs in mode 5 is the circle's own axis: the
                // step is one of 2 either way, and Up and Down go opposite ways.
                const bool asStated = near(after, reference(dy, 0));
                EXPECT_TRUE(asStated || near(after, reference(-dy, 0)));
                if (b.vertical > 0)
                    upAsStatedInMode5 = asStated;
                else
                    EXPECT_EQ(asStated, upAsStatedInMode5) << "Up and Down move the same way";
                continue;
            }
            EXPECT_TRUE(near(after, reference(dy, b.zoom)));
        }
    }
}

TEST_F(MainDialogTest, AutoRotationTurnsRunningPanelsBySpeedOnly) {
    SteeringInputs inputs;
    std::array<std::atomic<int>, kPanelCount> speeds{};
    for (int i = 0; i < kPanelCount; ++i) inputs.panels[i] = window->panel(i)->core();
    inputs.speeds = &speeds;
    SteeringWorker worker(inputs);
    CStaticEx* p = window->panel(0);
    p->SetMode(1);
    const uint64_t session = test::StartFakeStream(*p->core());

    auto panAfterCycle = [&](int speed) {
        speeds[0].store(speed);
        dwrpViewRecord r = ViewOf(p);
        r.pan = 180;
        p->SetViewRecord(r);
        worker.runCycle();
        return ViewOf(p).pan - 180.0f;
    };
    EXPECT_EQ(panAfterCycle(0), 0.0f);
    const float forward = panAfterCycle(3);
    const float backward = panAfterCycle(-3);
    EXPECT_NE(forward, 0.0f);
    EXPECT_NEAR(forward, -backward, 1e-3);
    // A stopped panel stays still whatever its speed.
    p->core()->session().streamEnded(session, SessionKind::kLive);
    EXPECT_EQ(panAfterCycle(3), 0.0f);
}

TEST_F(MainDialogTest, SessionEndWithoutCameraRestoresThePanelText) {
    CStaticEx* p = window->panel(4);
    p->setText(QStringLiteral("Now Connecting..."));
    endSession(4, kSessionStopped);
    EXPECT_EQ(p->text(), QStringLiteral("VIEW5"));
    // A failed session of a panel whose camera selection is the placeholder is not restarted.
    p->core()->session().markConnectPending();
    endSession(4, kSessionFailed);
    EXPECT_FALSE(p->core()->session().connectPending());
    EXPECT_FALSE(p->core()->session().liveRunning());
    EXPECT_EQ(p->text(), QStringLiteral("VIEW5"));
}

TEST_F(MainDialogTest, JpegRequestsSnapshotsOnlyFromRunningPanels) {
    window->onJpeg();
    // The shutter sounds only if at least one panel took the request, so with nothing running it
    // stays silent.
    EXPECT_EQ(window->shutterPlays(), 0);
    EXPECT_FALSE(window->panel(0)->core()->snapshotRequested());
    test::StartFakeStream(*window->panel(0)->core());
    window->onJpeg();
    EXPECT_EQ(window->shutterPlays(), 1);
    // The button only sets a request on the panel; panel 1 has no stream and gets none.
    EXPECT_TRUE(window->panel(0)->core()->snapshotRequested());
    EXPECT_FALSE(window->panel(1)->core()->snapshotRequested());
}

TEST_F(MainDialogTest, StartupNoteAppearsAfterTheWindowAndLeavesItUsable) {
    const struct {
        bool failed;
        QMessageBox::Icon icon;
    } cases[] = {{false, QMessageBox::Information}, {true, QMessageBox::Warning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed);
        const QString text = QStringLiteral("Copied the configuration file /opt/a to /home/b.");
        window->showStartupNote(text, c.failed);
        // Not yet: it must not come up before the window or block the caller.
        EXPECT_EQ(window->findChild<QMessageBox*>(QStringLiteral("startupNote")), nullptr);
        // The note is created from the event loop, so it exists only after this call.
        QCoreApplication::processEvents();
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("startupNote"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_FALSE(box->isModal());
        // A modal box would block the main window, so both the box and the application are checked
        // for modality.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // The window keeps taking commands while the note is open.
        setTarget(0);
        setTarget(1);
        box->button(QMessageBox::Ok)->click();
        // Qt holds back deferred deletions until control returns to the event loop, so they are
        // sent by hand. Otherwise the next pass would find the old box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(window->findChild<QMessageBox*>(QStringLiteral("startupNote")), nullptr);
    }
}

TEST_F(MainDialogTest, ClosingWritesTheApplicationValues) {
    auto* combo = child<QComboBox>(ctl::kCameraCombo);
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    auto* layouts = child<QComboBox>(ctl::kLayoutCombo);
    layouts->setCurrentIndex(kLayout4View);
    emit layouts->activated(kLayout4View);
    setTarget(0);
    window->close();
    window.reset();

    Configuration saved;
    saved.load(file);
    EXPECT_EQ(saved.app.layout, kLayout4View);
    EXPECT_EQ(saved.app.target, 0);
    EXPECT_EQ(saved.app.cameraSelection[0], 1);
    EXPECT_EQ(saved.cameras[3].name, "Charlie");
}

// The worker steers the cores, not the widgets: the panel must still render the moved view
// though no new frame came, for a held button and for auto-rotation alike.
TEST_F(MainDialogTest, SteeringRendersTheMovedViewWithoutANewFrame) {
    CStaticEx* panel = window->panel(0);
    PanelCore& core = *panel->core();
    constexpr int kW = 640, kH = 480;
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const size_t at = i / 4;
        pixels[i] = static_cast<uint8_t>(at % kW);
        pixels[i + 1] = static_cast<uint8_t>(at / kW);
        pixels[i + 2] = 200;
    }
    const uint64_t session = test::StartFakeStream(core);
    core.frames().storeFrame(MakeBgrxFrame(std::move(pixels), kW, kH));
    core.frameStored(false);
    panel->SetMode(1);
    // Half way down, so that no limit stops a step up.
    dwrpViewRecord view = ViewOf(panel);
    view.tilt = 45;
    panel->SetViewRecord(view);

    std::array<std::atomic<int>, kPanelCount> speeds{};
    std::atomic<int> held{0}, target{1}, active{0};
    SteeringInputs inputs;
    inputs.panels[0] = panel->core();
    inputs.speeds = &speeds;
    inputs.heldButtons = &held;
    inputs.target = &target;
    inputs.activePanel = &active;
    SteeringWorker worker(inputs);
    const auto paint = [&] {
        QCoreApplication::sendPostedEvents(panel);
        panel->repaint();
        return panel->paintStats().renders;
    };
    const struct {
        const char* what;
        int held;
        int speed;
    } cases[] = {{"Up held", hold::kUp, 0}, {"Z+ held", hold::kZoomIn, 0}, {"rotating", 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = paint();
        ASSERT_EQ(paint(), before) << "an unchanged view renders again";
        const QImage shown = panel->picture();
        held.store(c.held);
        speeds[0].store(c.speed);
        worker.runCycle();
        held.store(0);
        speeds[0].store(0);
        EXPECT_EQ(paint(), before + 1);
        EXPECT_NE(panel->picture(), shown);
    }
    core.session().streamEnded(session, SessionKind::kLive);
}

// A mode button acts as it goes down, not on release; each hold button sets its own bit for
// the worker while it is held, and only then.
TEST_F(MainDialogTest, ModeButtonsActOnPressAndHoldButtonsSetTheirBitWhileDown) {
    auto* around = child<CButtonDelta>(ctl::kAround);
    around->setEnabled(true);
    QTest::mousePress(around, Qt::LeftButton);
    EXPECT_EQ(window->modeCode(0), 0x22);
    QTest::mouseRelease(around, Qt::LeftButton);
    EXPECT_EQ(window->modeCode(0), 0x22);

    const struct {
        int id;
        int bit;
    } holds[] = {{ctl::kUp, hold::kUp},         {ctl::kDown, hold::kDown},
                 {ctl::kLeft, hold::kLeft},     {ctl::kRight, hold::kRight},
                 {ctl::kZoomIn, hold::kZoomIn}, {ctl::kZoomOut, hold::kZoomOut}};
    for (const auto& h : holds) {
        SCOPED_TRACE(h.id);
        auto* button = child<CButtonDelta>(h.id);
        button->setEnabled(true);
        QTest::mousePress(button, Qt::LeftButton);
        EXPECT_EQ(window->heldButtons().load(), h.bit);
        QTest::mouseRelease(button, Qt::LeftButton);
        EXPECT_EQ(window->heldButtons().load(), 0);
    }
    auto* up = child<CButtonDelta>(ctl::kUp);
    QTest::mousePress(up, Qt::LeftButton);
    ASSERT_EQ(window->heldButtons().load(), hold::kUp);
    // Disabled while held (the target panel stopped): no longer held.
    up->setEnabled(false);
    EXPECT_EQ(window->heldButtons().load(), 0);
}

// The window's boxes and dialogs go through its services: what each command asks of them,
// and what it does with the answer.
TEST_F(MainDialogTest, BoxesAndDialogsGoThroughTheWindowsServices) {
    // A snapshot that could not be written is told; one written is not.
    window->panel(2)->core()->notifier().snapshotSaved("/tmp/a.jpg");
    QCoreApplication::sendPostedEvents(window->panel(2));
    EXPECT_TRUE(services->warnings.empty());
    window->panel(2)->core()->notifier().snapshotFailed("cannot create /tmp/b.jpg");
    QCoreApplication::sendPostedEvents(window->panel(2));
    ASSERT_EQ(services->warnings.size(), 1u);
    EXPECT_EQ(services->warnings[0].title, QStringLiteral("Jpeg Save Error"));
    EXPECT_EQ(services->warnings[0].text, QStringLiteral("VIEW3 Jpeg Save Failed"));

    // Auto fit on a running panel whose frame shows no circle.
    services->warnings.clear();
    PanelCore& core = *window->panel(0)->core();
    const uint64_t session = test::StartFakeStream(core);
    core.frames().storeFrame(MakeBgrxFrame(std::vector<uint8_t>(320 * 240 * 4, 0), 320, 240));
    core.frameStored(false);
    window->onAutoFit();
    ASSERT_EQ(services->warnings.size(), 1u);
    EXPECT_EQ(services->warnings[0].text, QStringLiteral("VIEW1: no image circle found"));
    core.session().streamEnded(session, SessionKind::kLive);

    // Version, and Open Video File cancelled: the panel is left as it was.
    child<QPushButton>(ctl::kVersion)->click();
    EXPECT_EQ(services->aboutBoxes, 1);
    window->chooseVideoFile(2);
    ASSERT_EQ(services->fileChoices.size(), 1u);
    EXPECT_EQ(services->fileChoices[0], QStringLiteral("Open Video File"));
    EXPECT_FALSE(window->panel(2)->archiveActive());

    // Setting: a cancelled dialog changes nothing, a confirmed one is applied and saved.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        services->settingsAnswer = [ok](CameraList& cameras, CameraExtraList&, PathSettings&) {
            cameras[3].name = "Delta";
            return ok;
        };
        child<QPushButton>(ctl::kSetting)->click();
        const std::string expected = ok ? "Delta" : "Charlie";
        EXPECT_EQ(window->configuration().cameras[3].name, expected);
        Configuration saved;
        saved.load(file);
        EXPECT_EQ(saved.cameras[3].name, expected);
    }
}

}  // namespace
}  // namespace halvue
