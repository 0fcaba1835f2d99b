// The main window against a simulated camera, as a user handles it day to day: Setting OK
// keeps the panels whose camera did not change, a lost camera leaves its picture dimmed and
// can be retried at once, the window comes back as it was left, a running panel switches
// camera, cameras and panels are dragged, hidden panels stop, an idle window runs few
// threads, the keyboard steers, recalls presets, goes full screen and records, and the camera
// list shows each camera's state and starts, stops and drags cameras.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "halvue/app.h"
#include "halvue/view/static_ex.h"
#include "support/camsim_process.h"
#include "view/qt_test_app.h"

namespace halvue {
namespace {

Camera TestCamera(const char* name, int port) {
    Camera e{};
    e.name = name;
    e.address = "127.0.0.1";
    e.type = kCameraTypeIp;
    e.cameraNumber = 1;
    e.streamPort = port;
    e.httpPort = port;
    e.defined = 1;
    e.enabled = 1;
    ApplyModelName(e, "RK5-F");
    return e;
}

bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QTest::qWait(20);
    }
    return true;
}

float PanOf(CStaticEx* panel) {
    dwrpViewRecord record{};
    panel->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &record); });
    return record.pan;
}

void SetPan(CStaticEx* panel, float pan) {
    panel->withRenderer([&](dwrpContext* context) {
        dwrpViewRecord record{};
        dwrpGetViewRecord(context, &record);
        record.pan = pan;
        dwrpSetViewRecord(context, &record);
    });
}

double Brightness(const QImage& image, const QRect& area) {
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 3) {
        for (int x = area.left(); x <= area.right(); x += 3) {
            const QColor c = image.pixelColor(x, y);
            sum += c.red() + c.green() + c.blue();
            ++n;
        }
    }
    return n == 0 ? 0 : sum / n;
}

int ThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TestApp();
        ASSERT_TRUE(dir.isValid());
        file = std::filesystem::path(dir.path().toStdString()) / "MarloCam.dat";
        ASSERT_TRUE(camsim.start({"--size", "320x240", "--fps", "10"})) << camsim.error();
    }
    void TearDown() override {
        if (window)
            window->close();
    }

    // A window in 4VIEW over cameras Alpha, Bravo, Charlie on the simulator, panel i showing
    // camera `selection[i]`.
    void open(std::initializer_list<int> selection) {
        Configuration config;
        config.cameras[1] = TestCamera("Alpha", camsim.port());
        config.cameras[2] = TestCamera("Bravo", camsim.port());
        config.cameras[3] = TestCamera("Charlie", camsim.port());
        config.app.layout = kLayout4View;
        config.app.target = 1;
        // Recordings and snapshots stay in the test's folder.
        config.path.movieDirectory = dir.path().toStdString();
        config.path.jpegDirectory = dir.path().toStdString();
        int i = 0;
        for (int s : selection) config.app.cameraSelection[i++] = s;
        ASSERT_EQ(config.writeFresh(file), 0);
        window = std::make_unique<CMarloCamDlg>(file);
        window->resize(1000, 700);
        window->show();
        QCoreApplication::processEvents();
    }
    uint64_t frames(int i) const { return window->panel(i)->core()->framesConverted(); }
    bool framesOn(std::initializer_list<int> panels) {
        std::vector<uint64_t> start;
        for (int i : panels) start.push_back(frames(i));
        return WaitFor(
            [&] {
                size_t k = 0;
                for (int i : panels) {
                    if (frames(i) < start[k++] + 3)
                        return false;
                }
                return true;
            },
            20000);
    }
    std::string cameraOn(int i) const { return window->panel(i)->core()->camera().name; }

    QTemporaryDir dir;
    std::filesystem::path file;
    test::CamsimProcess camsim;
    std::unique_ptr<CMarloCamDlg> window;
};

TEST_F(DesktopTest, SettingsOkRestartsOnlyThePanelsWhoseCameraChanged) {
    open({1, 2, 3});
    window->onLive(true);
    ASSERT_TRUE(framesOn({0, 1, 2})) << camsim.log();
    SetPan(window->panel(0), 30.0f);
    const uint64_t kept = window->panel(0)->core()->session().sessionNumber();
    const uint64_t edited = window->panel(2)->core()->session().sessionNumber();

    // Bravo is deleted (Charlie moves up a place), Charlie's port is edited, Alpha is renamed
    // and Delta is added.
    CameraList cameras = window->configuration().cameras;
    cameras[1].name = "Alpha door";
    cameras[2] = cameras[3];
    cameras[2].streamPort = camsim.port() == 65535 ? 1 : camsim.port() + 1;
    cameras[3] = TestCamera("Delta", camsim.port());
    window->applySettings(cameras, window->configuration().path);

    // Alpha's panel kept its session, its view and its place in the combo, with the new name.
    EXPECT_EQ(window->panel(0)->core()->session().sessionNumber(), kept);
    EXPECT_TRUE(window->panel(0)->running());
    EXPECT_FLOAT_EQ(PanOf(window->panel(0)), 30.0f);
    EXPECT_EQ(window->cameraSelection(0), 1);
    EXPECT_EQ(cameraOn(0), "Alpha door");
    // Bravo's panel stopped and says why.
    EXPECT_FALSE(window->panel(1)->running());
    EXPECT_FALSE(window->panel(1)->core()->session().connectPending());
    EXPECT_EQ(window->cameraSelection(1), 0);
    EXPECT_TRUE(window->panel(1)->text().contains("\"Bravo\" was removed"))
        << window->panel(1)->text().toStdString();
    // Charlie's panel restarted with the edited entry under its new rank.
    EXPECT_NE(window->panel(2)->core()->session().sessionNumber(), edited);
    EXPECT_EQ(window->cameraSelection(2), 2);
    EXPECT_EQ(window->panel(2)->core()->camera().streamPort, cameras[2].streamPort);
    ASSERT_TRUE(framesOn({0, 2})) << camsim.log();
    EXPECT_EQ(window->panel(0)->core()->session().sessionNumber(), kept);
    // The note outlasts the stopped session's end message.
    EXPECT_TRUE(window->panel(1)->text().contains("\"Bravo\" was removed"));

    // The same list again changes nothing.
    const uint64_t restarted = window->panel(2)->core()->session().sessionNumber();
    window->applySettings(window->configuration().cameras, window->configuration().path);
    EXPECT_EQ(window->panel(0)->core()->session().sessionNumber(), kept);
    EXPECT_EQ(window->panel(2)->core()->session().sessionNumber(), restarted);
}

TEST_F(DesktopTest, ALostCameraLeavesItsPictureDimmedAndReconnectNowRetriesAtOnce) {
    open({1});
    window->onLive(false);
    CStaticEx* panel = window->panel(0);
    ASSERT_TRUE(framesOn({0})) << camsim.log();
    QTest::qWait(200);
    const QImage live = panel->grab().toImage();
    const QRect corner(10, 10, panel->width() / 4, panel->height() / 4);
    ASSERT_GT(Brightness(live, corner), 60) << "the simulator's picture is too dark to compare";

    camsim.stop();
    PanelCore& core = *panel->core();
    ASSERT_TRUE(WaitFor([&] { return core.session().state() == PanelState::kBackingOff; }, 15000));
    QTest::qWait(100);
    const QImage dimmed = panel->grab().toImage();
    // The last picture stays, darker, with the reason and the countdown over it.
    const double ratio = Brightness(dimmed, corner) / Brightness(live, corner);
    EXPECT_GT(ratio, 0.2);
    EXPECT_LT(ratio, 0.8);
    EXPECT_TRUE(panel->reconnectNoticeRect().contains(panel->rect().center()));

    // Let the waits grow past a few seconds; the camera comes back; the user asks from the
    // panel menu instead of waiting.
    ASSERT_TRUE(WaitFor(
        [&] {
            int seconds = 0;
            const std::string s = core.session().statusText();
            return core.session().state() == PanelState::kBackingOff &&
                   std::sscanf(s.c_str(), "Reconnecting in %d s", &seconds) == 1 && seconds >= 6;
        },
        30000))
        << core.session().statusText();
    // A click on the notice retries at once; the camera is still away, and the next wait is
    // the longest a live panel waits.
    const int reconnects = core.session().reconnects();
    QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, panel->rect().center());
    ASSERT_TRUE(WaitFor([&] { return core.session().reconnects() > reconnects; }, 2500));
    ASSERT_TRUE(WaitFor(
        [&] {
            return core.session().state() == PanelState::kBackingOff &&
                   core.session().statusText().rfind("Reconnecting in 10 s", 0) == 0;
        },
        5000))
        << core.session().statusText();
    ASSERT_TRUE(camsim.restart()) << camsim.error();
    window->rememberMenuPanel(0);
    std::unique_ptr<QMenu> menu(window->buildContextMenu(0));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions()[0]->text(), "Reconnect now");
    EXPECT_EQ(menu->actions()[0]->data().toInt(), ctl::kMenuReconnectNow);
    window->onMenuCommand(ctl::kMenuReconnectNow);
    EXPECT_TRUE(WaitFor([&] { return panel->running(); }, 2500)) << core.session().statusText();
    // A panel that does not wait has no such item, and a click on it retries nothing.
    menu.reset(window->buildContextMenu(0));
    EXPECT_NE(menu->actions()[0]->data().toInt(), ctl::kMenuReconnectNow);
    EXPECT_FALSE(panel->ReconnectNow());
}

TEST_F(DesktopTest, TheWindowAndItsLivePanelsComeBackAtStart) {
    open({0, 2});
    window->move(40, 30);
    window->resize(1100, 760);
    window->activatePanel(1, CMarloCamDlg::ActivateForm::kMessage);
    window->onLive(false);
    ASSERT_TRUE(framesOn({1})) << camsim.log();
    window->close();
    window.reset();

    // The fixed records are read as before; the window's values are a section of their own.
    Configuration saved;
    saved.load(file);
    EXPECT_EQ(saved.app.cameraSelection[1], 2);
    EXPECT_EQ(saved.cameras[2].name, "Bravo");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop]"), std::string::npos);

    window = std::make_unique<CMarloCamDlg>(file);
    ASSERT_TRUE(window->restoreAtStart());
    window->restoreSession();
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(1100, 760));
    EXPECT_TRUE(window->panel(1)->core()->session().connectPending() ||
                window->panel(1)->running());
    EXPECT_FALSE(window->panel(0)->core()->session().connectPending());
    ASSERT_TRUE(framesOn({1})) << camsim.log();
    EXPECT_EQ(cameraOn(1), "Bravo");

    // With the setting off, nothing starts by itself.
    window->setRestoreAtStart(false);
    window->close();
    window = std::make_unique<CMarloCamDlg>(file);
    EXPECT_FALSE(window->restoreAtStart());
    window->show();
    QTest::qWait(200);
    EXPECT_FALSE(window->panel(1)->core()->session().connectPending());
    EXPECT_FALSE(window->panel(1)->running());
}

TEST_F(DesktopTest, ChoosingAnotherCameraSwitchesARunningPanel) {
    open({1});
    window->onLive(false);
    ASSERT_TRUE(framesOn({0})) << camsim.log();
    const uint64_t before = window->panel(0)->core()->session().sessionNumber();
    auto* combo = window->findChild<QComboBox*>(QString::number(ctl::kCameraCombo));
    ASSERT_TRUE(combo->isEnabled());
    combo->setCurrentIndex(3);
    emit combo->activated(3);
    EXPECT_NE(window->panel(0)->core()->session().sessionNumber(), before);
    EXPECT_EQ(cameraOn(0), "Charlie");
    EXPECT_EQ(window->cameraSelection(0), 3);
    ASSERT_TRUE(framesOn({0})) << camsim.log();
}

TEST_F(DesktopTest, CamerasAndPanelsAreDraggedOntoPanels) {
    open({1});
    auto drop = [&](int onto, const char* type, const QByteArray& value) {
        QMimeData data;
        data.setData(QLatin1String(type), value);
        CStaticEx* target = window->panel(onto);
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    // Camera slot 3 (Charlie) onto panel 4: it shows there.
    ASSERT_TRUE(drop(3, CStaticEx::kCameraMimeType, "3"));
    EXPECT_EQ(window->activePanel(), 3);
    EXPECT_EQ(window->cameraSelection(3), 3);
    ASSERT_TRUE(framesOn({3})) << camsim.log();
    EXPECT_EQ(cameraOn(3), "Charlie");
    // Nonsense is refused.
    EXPECT_FALSE(drop(2, CStaticEx::kCameraMimeType, "40"));
    EXPECT_FALSE(drop(2, CStaticEx::kPanelMimeType, "2"));  // onto itself
    EXPECT_FALSE(drop(2, "text/plain", "1"));

    // Panel 4 onto panel 1: the two change places, the picture keeps its session.
    const uint64_t session = window->panel(3)->core()->session().sessionNumber();
    const int slot0 = window->panel(0)->slot();
    const int slot3 = window->panel(3)->slot();
    const QRect place0 = window->panel(0)->geometry();
    ASSERT_TRUE(drop(0, CStaticEx::kPanelMimeType, "3"));
    EXPECT_EQ(window->panel(0)->slot(), slot3);
    EXPECT_EQ(window->panel(3)->slot(), slot0);
    EXPECT_EQ(window->panel(3)->geometry(), place0);
    EXPECT_EQ(window->panel(3)->core()->session().sessionNumber(), session);
    EXPECT_TRUE(window->panel(3)->running());
}

TEST_F(DesktopTest, APanelTheLayoutHidesStopsAndStartsAgainWhenShown) {
    open({1, 2});
    window->onLive(true);
    ASSERT_TRUE(framesOn({0, 1})) << camsim.log();
    // Panel 2 records: it goes on while hidden.
    window->activatePanel(1, CMarloCamDlg::ActivateForm::kMessage);
    window->panel(1)->startRecordingTimer();
    window->activatePanel(0, CMarloCamDlg::ActivateForm::kMessage);
    window->applyLayout(kLayout1View, true);
    ASSERT_TRUE(window->panel(1)->isHidden());
    EXPECT_TRUE(window->panel(0)->running());
    EXPECT_TRUE(window->panel(1)->running());
    window->panel(1)->stopRecordingTimer();
    window->applyLayout(kLayout1View, true);
    EXPECT_FALSE(window->panel(1)->running());
    EXPECT_TRUE(window->stoppedWhileHidden(1));
    EXPECT_TRUE(window->panel(0)->running());

    window->applyLayout(kLayout4View, true);
    EXPECT_FALSE(window->stoppedWhileHidden(1));
    ASSERT_TRUE(framesOn({1})) << camsim.log();
    EXPECT_EQ(cameraOn(1), "Bravo");

    // Shift+Live with panel 2 out of the layout starts it only once it is shown.
    window->onLive(true);
    ASSERT_TRUE(WaitFor(
        [&] { return !window->panel(0)->running() && !window->panel(1)->running(); }, 8000));
    window->applyLayout(kLayout1View, true);
    window->onLive(true);
    EXPECT_TRUE(window->stoppedWhileHidden(1));
    EXPECT_FALSE(window->panel(1)->core()->session().connectPending());
    ASSERT_TRUE(framesOn({0})) << camsim.log();
    window->applyLayout(kLayout4View, true);
    ASSERT_TRUE(framesOn({1})) << camsim.log();
}

TEST_F(DesktopTest, FourLivePanelsRunAFewDozenThreads) {
    open({1, 2, 3, 1});
    window->onLive(true);
    ASSERT_TRUE(framesOn({0, 1, 2, 3})) << camsim.log();
    QTest::qWait(300);
    // Per panel a session thread and the decoder's; the renderers' pools start only for views
    // large enough to be split.
    const int threads = ThreadCount();
    RecordProperty("threads", threads);
    EXPECT_LE(threads, 40);
}

dwrpViewRecord ViewOf(CStaticEx* panel) {
    dwrpViewRecord record{};
    panel->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &record); });
    return record;
}

int FilesEndingIn(const QString& folder, const char* suffix) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.toStdString()))
        n += e.is_regular_file() && e.path().string().ends_with(suffix);
    return n;
}

TEST_F(DesktopTest, KeysSteerTheActivePanelAndRunItsCommands) {
    open({1, 2});
    window->onLive(true);
    ASSERT_TRUE(framesOn({0, 1})) << camsim.log();
    CStaticEx* panel = window->panel(0);
    window->activateWindow();
    panel->setFocus();
    panel->SetMode(1);  // a dewarped view, which every key moves
    panel->withRenderer([](dwrpContext* context) {
        dwrpViewRecord record{};
        dwrpGetViewRecord(context, &record);
        record.pan = 40;
        record.tilt = 45;  // away from the tilt limits
        dwrpSetViewRecord(context, &record);
    });
    const dwrpViewRecord other = ViewOf(window->panel(1));

    // Each steering key moves the view, and its partner takes it back.
    const struct {
        Qt::Key key, back;
        const char* what;
    } steps[] = {
        {Qt::Key_Right, Qt::Key_Left, "right, left"},
        {Qt::Key_Down, Qt::Key_Up, "down, up"},
        {Qt::Key_Plus, Qt::Key_Minus, "+, -"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const dwrpViewRecord before = ViewOf(panel);
        QTest::keyClick(panel, step.key);
        const dwrpViewRecord moved = ViewOf(panel);
        EXPECT_NE(std::memcmp(&before, &moved, sizeof before), 0);
        QTest::keyClick(panel, step.back);
        const dwrpViewRecord back = ViewOf(panel);
        EXPECT_NEAR(back.pan, before.pan, 1e-3);
        EXPECT_NEAR(back.tilt, before.tilt, 1e-3);
        EXPECT_NEAR(back.zoom, before.zoom, 1e-4);
        EXPECT_NEAR(back.posX, before.posX, 1e-3);
        EXPECT_NEAR(back.posY, before.posY, 1e-3);
    }
    const dwrpViewRecord otherAfter = ViewOf(window->panel(1));
    EXPECT_EQ(std::memcmp(&other, &otherAfter, sizeof other), 0) << "only the active panel moves";

    // Home centres: the view of a reset.
    QTest::keyClick(panel, Qt::Key_Home);
    const dwrpViewRecord centred = ViewOf(panel);
    panel->withRenderer([](dwrpContext* context) { dwrpResetView(context); });
    const dwrpViewRecord reset = ViewOf(panel);
    EXPECT_EQ(std::memcmp(&centred, &reset, sizeof centred), 0);

    // 1-8 recall presets.
    window->presets()->recall(2);
    SetPan(panel, 77);
    window->presets()->store();
    SetPan(panel, 10);
    QTest::keyClick(panel, Qt::Key_1);
    EXPECT_EQ(window->presets()->current(), 0);
    QTest::keyClick(panel, Qt::Key_3);
    EXPECT_EQ(window->presets()->current(), 2);
    EXPECT_NEAR(PanOf(panel), 77, 0.5);

    // Tab and Shift+Tab move the active panel through the panels shown.
    QTest::keyClick(panel, Qt::Key_Tab);
    EXPECT_EQ(window->activePanel(), 1);
    QTest::keyClick(window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->activePanel(), 0);
    QTest::keyClick(window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->activePanel(), 3) << "wraps round to the last place";
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(window->activePanel(), 0);

    // F11 shows the active panel full screen, Escape (or F11 again) leaves it.
    QTest::keyClick(panel, Qt::Key_F11);
    ASSERT_NE(panel->popup(), nullptr);
    EXPECT_TRUE(panel->popup()->fullScreen());
    QTest::keyClick(panel->popup(), Qt::Key_Escape);
    EXPECT_EQ(panel->popup(), nullptr);
    QTest::keyClick(panel, Qt::Key_F11);
    ASSERT_NE(panel->popup(), nullptr);
    QTest::keyClick(panel->popup(), Qt::Key_F11);
    EXPECT_EQ(panel->popup(), nullptr);

    // Ctrl+J saves a snapshot, Ctrl+R starts recording and stops it.
    panel->core()->setRecordingMode(1);  // recording by Rec Start
    const int jpegs = FilesEndingIn(dir.path(), ".jpg");
    QTest::keyClick(panel, Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return FilesEndingIn(dir.path(), ".jpg") > jpegs; }, 5000));
    QTest::keyClick(panel, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return panel->core()->recordingOn(); }, 5000));
    QTest::keyClick(panel, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !panel->core()->recordingOn(); }, 5000));
}

TEST_F(DesktopTest, TheKeyboardPageListsEveryKey) {
    open({1});
    QStringList shown;
    QTimer::singleShot(0, window.get(), [&] {
        QDialog* page = window->keyboardHelp();
        ASSERT_NE(page, nullptr);
        auto* table = page->findChild<QTableWidget*>();
        ASSERT_NE(table, nullptr);
        for (int r = 0; r < table->rowCount(); ++r) shown << table->item(r, 0)->text();
        page->reject();
    });
    window->showKeyboardHelp();
    for (const char* key : {"Arrow keys", "+ / -", "Home", "1 to 8", "F11", "Escape",
                            "Tab / Shift+Tab", "Ctrl+J", "Ctrl+R"})
        EXPECT_TRUE(shown.contains(QLatin1String(key))) << key;
    // Reachable from the menu beside the panels.
    QMenu* menu = window->buildWindowMenu();
    bool found = false;
    for (QAction* a : menu->findChildren<QAction*>())
        found |= a->objectName() == QLatin1String("keyboardHelpAction");
    delete menu;
    EXPECT_TRUE(found);
}

TEST_F(DesktopTest, TheCameraListShowsEachCameraAndStartsStopsAndDragsThem) {
    open({1});
    CameraListModel* model = window->cameraListModel();
    ASSERT_NE(model, nullptr);
    ASSERT_NE(window->cameraList(), nullptr);
    EXPECT_EQ(window->cameraList()->model(), model);
    ASSERT_EQ(model->rowCount(), 3);
    auto state = [&](int slot) {
        model->refresh();
        return static_cast<CameraListState>(
            model->data(model->index(model->rowOf(slot)), CameraListModel::kStateRole).toInt());
    };
    auto text = [&](int slot) {
        return model->data(model->index(model->rowOf(slot))).toString().toStdString();
    };
    EXPECT_EQ(state(1), CameraListState::kOff);
    EXPECT_EQ(text(1), "Alpha - off");

    // A double click on Alpha starts it on the active panel; Bravo stays off.
    window->toggleCameraFromList(1);
    ASSERT_TRUE(framesOn({0})) << camsim.log();
    EXPECT_TRUE(WaitFor([&] { return state(1) == CameraListState::kLive; }, 5000));
    EXPECT_EQ(text(1), "Alpha - live (VIEW1)");
    EXPECT_EQ(state(2), CameraListState::kOff);

    // Recording shows as such.
    window->panel(0)->core()->setRecordingMode(1);
    window->onRecStart();
    EXPECT_TRUE(WaitFor([&] { return state(1) == CameraListState::kRecording; }, 5000));
    window->onRecStop();
    EXPECT_TRUE(WaitFor([&] { return state(1) == CameraListState::kLive; }, 5000));

    // A camera whose stream stops answering is reconnecting, with the reason.
    camsim.stop();
    EXPECT_TRUE(WaitFor([&] { return state(1) == CameraListState::kReconnecting; }, 15000));
    EXPECT_FALSE(model->data(model->index(model->rowOf(1)), CameraListModel::kReasonRole)
                     .toString()
                     .isEmpty());

    // A second double click stops it.
    window->toggleCameraFromList(1);
    EXPECT_TRUE(WaitFor([&] { return state(1) == CameraListState::kOff; }, 8000));

    // A drag from the list carries the camera, and a panel takes it.
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(model->rowOf(3))}));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QLatin1String(CStaticEx::kCameraMimeType)), QByteArray("3"));
    CStaticEx* target = window->panel(2);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(window->activePanel(), 2);
    EXPECT_EQ(window->cameraSelection(2), 3);
}

}  // namespace
}  // namespace halvue
