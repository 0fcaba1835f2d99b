// The main window wired to the presets, the settings dialog, the playback dialog and the
// pop-up window: what the user's clicks reach and what lands in the configuration file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iterator>

#include "app/test_camera.h"
#include "halvue/app.h"
#include "halvue/ui.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/ui/settings_dialog.h"
#include "halvue/view/static_ex.h"
#include "ui/dialog_test_app.h"
#include "view/fake_stream.h"

namespace halvue {
namespace {

// NVR-E entries, so that the playback commands act on them.
Camera TestCamera(const char* name) {
    return test::NamedCamera(name, kCameraTypeNvrE);
}

// SetUp only fills `stored`; nothing is on disk and `window` is null until a test calls open(), so
// each test calls it first. Everything the window knows of the configuration comes through the
// file.
class MainWindowWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
        stored.cameras[1] = TestCamera("Alpha");
        stored.cameras[2] = TestCamera("Bravo");
        stored.app.target = 0;
        // Presets count from 0 while the cells carry ids from 1091 up: preset 1 belongs to cell
        // 1092, and preset 5 to cell 1096.
        stored.app.currentPreset = 1;
        stored.presets[1][0].set = 1;
        // Every panel gets the same code, which the start-up test expects back as renderer mode 2
        // with flip 3.
        for (int v = 0; v < kPanelCount; ++v) stored.presets[1][v].modeCode = 0x44;
        // A second set preset besides preset 1, so that rotation has more than one to show.
        stored.presets[4][0].set = 1;
    }
    void open() {
        ASSERT_EQ(stored.writeFresh(file), 0);
        window = std::make_unique<CMarloCamDlg>(file);
        window->show();
        QCoreApplication::processEvents();
    }
    // Runs even when SetUp or open() failed fatally, hence the check for a window. Tests leave
    // fake streams running, so the sessions are given up here while the panels still exist.
    void TearDown() override {
        if (!window)
            return;
        for (int i = 0; i < kPanelCount; ++i) window->panel(i)->core()->session().giveUpSession();
        window->close();
        // processEvents() does not carry out deleteLater() requests made outside an event loop;
        // sending the DeferredDelete events by type does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class W>
    W* child(int id) {
        // Controls are named by their decimal id, so child<CStaticPreSet>(1092) looks for the
        // object name "1092". The result is null when the id or the widget type does not match.
        return window->findChild<W*>(QString::number(id));
    }
    // Reads the file into a new Configuration, so that a test sees what was really written and not
    // what the window holds in memory.
    Configuration reload() {
        Configuration c;
        c.load(file);
        return c;
    }

    // The order of the members matters: they are built from the top and destroyed from the bottom.
    // The window therefore goes first, while the application object and the temporary directory
    // still exist.
    DialogTestAppFirst app;
    QTemporaryDir dir;
    std::filesystem::path file;
    Configuration stored;
    std::unique_ptr<CMarloCamDlg> window;
};

TEST_F(MainWindowWiringTest, TheCurrentPresetIsAppliedAtStartUp) {
    open();
    for (int v = 0; v < kPanelCount; ++v) {
        EXPECT_EQ(window->modeCode(v), 0x44) << v;
        // Neither -1 is an expected value, so a renderer query that sets nothing fails the checks
        // below.
        int mode = -1, flip = -1;
        window->panel(v)->withRenderer([&](dwrpContext* context) {
            dwrpGetMode(context, &mode);
            dwrpGetFlip(context, &flip);
        });
        EXPECT_EQ(mode, 2) << v;
        EXPECT_EQ(flip, 3) << v;
    }
    EXPECT_EQ(child<CStaticPreSet>(1092)->backgroundColour, QColor(0, 128, 255));
    EXPECT_TRUE(child<CStaticPreSet>(1092)->frameShown);
}

TEST_F(MainWindowWiringTest, CellsSetClearAndRotateReachThePresetsAndTheFile) {
    open();
    test::StartFakeStream(*window->panel(3)->core());
    window->refreshEnabling();
    QTest::mouseClick(child<CStaticPreSet>(1096), Qt::LeftButton);  // preset 6
    EXPECT_EQ(window->presets()->current(), 5);
    child<QPushButton>(ctl::kPresetSet)->click();
    EXPECT_EQ(reload().presets[5][0].set, 1);
    // Panel 3 stands for the entries beyond panel 0: Set must record each panel's own code, not
    // only the `set` mark in entry 0.
    EXPECT_EQ(reload().presets[5][3].modeCode, window->modeCode(3));

    QPushButton* rotate = child<QPushButton>(ctl::kRotate);
    rotate->click();
    EXPECT_TRUE(rotate->isChecked());
    EXPECT_TRUE(window->presets()->rotating());
    // Rotation does not go on from preset 5, which was current; it starts again at the lowest set
    // one.
    EXPECT_EQ(window->presets()->current(), 1);  // the first set preset
    EXPECT_FALSE(child<QPushButton>(ctl::kPresetSet)->isEnabled());
    EXPECT_FALSE(child<QPushButton>(ctl::kPresetClear)->isEnabled());
    EXPECT_FALSE(child<QComboBox>(ctl::kCameraCombo)->isEnabled());
    // A refresh during rotation must not switch the camera list on again.
    window->refreshEnabling();
    EXPECT_FALSE(child<QComboBox>(ctl::kCameraCombo)->isEnabled());
    rotate->click();
    EXPECT_FALSE(rotate->isChecked());
    EXPECT_FALSE(window->presets()->rotating());
    EXPECT_TRUE(child<QPushButton>(ctl::kPresetSet)->isEnabled());

    // Rotation has moved the current preset away from 5. Without this click, Clear would not act
    // on the preset that is checked below.
    QTest::mouseClick(child<CStaticPreSet>(1096), Qt::LeftButton);
    child<QPushButton>(ctl::kPresetClear)->click();
    EXPECT_EQ(reload().presets[5][0].set, 0);
}

// With "All VIEW" every rotation step refreshes the enabling; Set and Clear must stay off,
// and a Set that reaches the presets anyway must not overwrite the preset on show.
TEST_F(MainWindowWiringTest, SetAndClearStayOffThroughRotationStepsWithAllView) {
    open();
    ASSERT_EQ(window->target(), 0);
    test::StartFakeStream(*window->panel(3)->core());
    window->refreshEnabling();
    QPushButton* set = child<QPushButton>(ctl::kPresetSet);
    QPushButton* clear = child<QPushButton>(ctl::kPresetClear);
    child<QPushButton>(ctl::kRotate)->click();
    ASSERT_TRUE(window->presets()->rotating());
    const auto contents = [this] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Taken after rotation has started, so only writes made during the steps can make a
    // difference.
    const std::string before = contents();
    for (int step = 0; step < 3; ++step) {
        window->presets()->rotationStep();
        EXPECT_FALSE(set->isEnabled()) << "step " << step;
        EXPECT_FALSE(clear->isEnabled()) << "step " << step;
        EXPECT_FALSE(child<QComboBox>(ctl::kCameraCombo)->isEnabled()) << "step " << step;
        // A click on a disabled button does nothing in Qt, so store() and clear() are also called
        // directly to test the presets' own refusal.
        set->click();
        window->presets()->store();
        window->presets()->clear();
    }
    EXPECT_EQ(contents(), before) << "a preset was written while rotating";
    // The file alone would not show a preset lost in memory, so both set presets are asked for as
    // well.
    EXPECT_TRUE(window->presets()->isSet(1));
    EXPECT_TRUE(window->presets()->isSet(4));

    child<QPushButton>(ctl::kRotate)->click();
    EXPECT_TRUE(set->isEnabled());
    EXPECT_TRUE(clear->isEnabled());
}

TEST_F(MainWindowWiringTest, SettingRunsTheDialogAndOnlyOkStoresAndResets) {
    open();
    // A marker text: it must survive Cancel, and the reset after OK must replace it with "VIEW1".
    window->panel(0)->setText(QStringLiteral("Now Connecting..."));
    // Cancel: nothing changes.
    QTimer::singleShot(0, [] {
        // The click on Setting does not return until the dialog closes. The timer is queued before
        // it and fires inside the dialog's event loop, when the dialog is the active modal widget.
        auto* dialog = qobject_cast<CSettingDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->cameraPage()->selectRow(0);
        // Row 0 is camera 1, "Alpha". The deletion touches only what the dialog is editing, so
        // reject() must leave the window's list whole.
        dialog->cameraPage()->onDel();
        dialog->reject();
    });
    child<QPushButton>(ctl::kSetting)->click();
    EXPECT_EQ(window->configuration().cameras[1].name, "Alpha");
    EXPECT_EQ(window->panel(0)->text(), "Now Connecting...");

    // OK with the first camera moved down: entries exchanged, stored, panels reset.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CSettingDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->cameraPage()->selectRow(0);
        dialog->cameraPage()->onMoveDown();
        dialog->accept();
    });
    child<QPushButton>(ctl::kSetting)->click();
    EXPECT_EQ(window->configuration().cameras[1].name, "Bravo");
    EXPECT_EQ(reload().cameras[1].name, "Bravo");
    EXPECT_EQ(reload().cameras[2].name, "Alpha");
    EXPECT_EQ(window->panel(0)->text(), "VIEW1");
    // Item 0 of the list is the "not selected" entry, so the first camera is item 1.
    EXPECT_EQ(child<QComboBox>(ctl::kCameraCombo)->itemText(1), "Bravo");
}

TEST_F(MainWindowWiringTest, PlaybackButtonTogglesTheDialogThatFollowsTheActivePanel) {
    open();
    // The dialog exists, hidden, from start-up, and the button only shows and hides it; the same
    // pointer therefore serves the whole test.
    auto* dialog = window->findChild<CPlayerDlg*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    // A window of its own beside the panels, not over them.
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->target(), window->panel(0));
    child<QPushButton>(ctl::kPlayback)->click();
    EXPECT_TRUE(dialog->isVisible());
    window->activatePanel(5, CMarloCamDlg::ActivateForm::kClick);
    EXPECT_EQ(dialog->target(), window->panel(5));

    // PLAY prepares the active panel with the chosen recorder and starts from the pickers.
    child<QComboBox>(ctl::kCameraCombo)->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the signal is emitted by hand.
    child<QComboBox>(ctl::kCameraCombo)->activated(2);
    dialog->onPlay();
    EXPECT_EQ(window->panel(5)->core()->camera().name, "Bravo");
    EXPECT_TRUE(window->panel(5)->core()->session().connectPending());
    window->panel(5)->core()->session().clearConnectPending();

    child<QPushButton>(ctl::kPlayback)->click();
    EXPECT_FALSE(dialog->isVisible());
}

// A right click beside the panels opens the window's menu with the About item; over a panel
// only the panel's own menu (on the release) opens. The item opens the Version button's box.
TEST_F(MainWindowWiringTest, TheWindowMenuHoldsTheAboutItemThatOpensTheVersionBox) {
    open();
    QStringList menus;
    QStringList boxes;
    QTimer closer;
    // Menus and modal boxes hold up the code that opens them, so this repeating timer notes and
    // closes whatever is open from inside their event loops.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QStringList texts;
            for (QAction* a : menu->actions()) texts << a->text();
            // A separator has an empty text, which is why the expected string has two bars in a
            // row.
            menus << texts.join(u'|');
            menu->close();
        }
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle();
            box->reject();
        }
    });
    closer.start(10);
    const auto rightClick = [](QWidget* on) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                on->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(on, &event);
        // Leaves time for several 10 ms ticks of the closer, so a menu is recorded and gone before
        // the next click.
        QTest::qWait(50);
    };
    rightClick(window.get());
    rightClick(child<QPushButton>(ctl::kSetting));  // a control hands it to the window
    rightClick(window->panel(0));
    const QString expected = QStringLiteral("&About Halvue...||Restore the panels at start|Help");
    // Three clicks but two entries: the click on panel 0 must add none.
    EXPECT_EQ(menus, (QStringList{expected, expected}));

    std::unique_ptr<QMenu> menu(window->buildWindowMenu());
    ASSERT_GE(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->data().toInt(), ctl::kAboutCommand);
    // The trigger and the Version click each wait until the closer rejects their box, so both
    // titles are in the list by the time it is compared.
    menu->actions()[0]->trigger();
    child<QPushButton>(ctl::kVersion)->click();
    EXPECT_EQ(boxes, (QStringList{"About Halvue", "About Halvue"}));
}

TEST_F(MainWindowWiringTest, PopUpMenuCommandShowsTheRightClickedPanel) {
    open();
    // A menu command carries only its id; the panel it acts on is the one remembered here.
    window->rememberMenuPanel(2);
    std::unique_ptr<QMenu> menu(window->buildContextMenu(2));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions()[0]->text(), "PopUp");
    window->onMenuCommand(ctl::kMenuPopUp);
    ASSERT_NE(window->panel(2)->popup(), nullptr);
    EXPECT_TRUE(window->panel(2)->popupActive());
    // The same command a second time ends the pop-up.
    window->onMenuCommand(ctl::kMenuPopUp);
    EXPECT_FALSE(window->panel(2)->popupActive());
}

}  // namespace
}  // namespace halvue
