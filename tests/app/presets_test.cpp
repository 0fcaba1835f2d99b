// Presets: store, recall and clear in both target modes, rotation, start-up application, the
// cells, and the table in the configuration file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstring>
#include <vector>

#include "halvue/app/presets.h"
#include "halvue/config.h"
#include "halvue/ui/static_preset.h"
#include "platform/temp_dir.h"

namespace halvue {
namespace {

// Runs the preset controller against plain-value panels instead of a window, with real cell
// widgets and a real file in a temporary folder. The controller works directly on the fixture's
// config, so tests prepare presets by writing into it and check the results there, in the fake
// panels and in a freshly loaded copy of the file. A save requested by the controller goes through
// the fake's onSave hook, which writes that file. The usual order is to recall a preset, which
// makes it current, and then store or clear it.
QApplication& App() {
    // QApplication keeps references to argc and argv for its whole life, so they must be static
    // and not locals of this call.
    static int argc = 1;
    static char name[] = "presets-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's clean-up at exit must not run after its own statics are gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Sixteen panels as plain values, recording what the presets do to them.
class FakePanels : public PresetPanels {
public:
    // The defaults differ from what a recall leaves behind: dragArmed starts at 1 so that
    // disarming shows, and speed starts at 0.
    struct Panel {
        bool running = false;
        int modeCode = 0x21;
        int inset = 0;
        dwrpViewRecord view{};
        int speed = 0;
        int dragArmed = 1;
        int applied = 0;  // mode codes applied
    };
    std::array<Panel, kPanelCount> panels{};
    int targetMode = 0;
    int active = 0;
    int slider = 0;
    int refreshes = 0;
    std::vector<bool> rotation;  // every showRotation call
    int saves = 0;
    // Left empty, a save is only counted; the fixture fills it in to write the file as well.
    std::function<void()> onSave;

    int target() const override { return targetMode; }
    int activePanel() const override { return active; }
    bool running(int v) const override { return panels[v].running; }
    int modeCode(int v) const override { return panels[v].modeCode; }
    void applyModeCode(int v, int code) override {
        panels[v].modeCode = code;
        ++panels[v].applied;
    }
    int insetShown(int v) const override { return panels[v].inset; }
    void setInsetShown(int v, int shown) override { panels[v].inset = shown; }
    // Reading a view succeeds for each panel here, so a failed read is not exercised.
    bool readView(int v, dwrpViewRecord& r) override {
        r = panels[v].view;
        return true;
    }
    void writeView(int v, const dwrpViewRecord& r) override { panels[v].view = r; }
    void setSpeed(int v, int speed) override { panels[v].speed = speed; }
    int sliderSpeed() const override { return slider; }
    void disarmDrag(int v) override { panels[v].dragArmed = 0; }
    void refreshControls() override { ++refreshes; }
    void showRotation(bool rotating) override { rotation.push_back(rotating); }
    void savePresets() override {
        ++saves;
        if (onSave)
            onSave();
    }
};

class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        file = dir / "MarloCam.dat";
        fake.onSave = [this] { ASSERT_EQ(config.savePresets(file), 0); };
        for (int i = 0; i < kPresetCount; ++i) {
            // cellWidgets owns the cells, while cells holds plain pointers for the controller. Ids
            // run from 1091 and labels from 1, so index 2 has id 1093 and label 3.
            cellWidgets.push_back(
                std::make_unique<CStaticPreSet>(1091 + i, QString::number(i + 1)));
            cells[i] = cellWidgets.back().get();
        }
        presets.setCells(cells);
    }

    // Gives panel v a distinct view, mode and inset.
    void shape(int v, float pan, int code, int inset) {
        fake.panels[v].view.pan = pan;
        fake.panels[v].view.zoom = 1.5f;
        fake.panels[v].modeCode = code;
        fake.panels[v].inset = inset;
    }

    // Loads into a new object, so the checks see only what reached the disk.
    Configuration reload() {
        Configuration loaded;
        loaded.load(file);
        return loaded;
    }

    TempDir dir;
    std::filesystem::path file;
    Configuration config;
    FakePanels fake;
    // Declared after config and fake because it is built from them. Changes the tests make to
    // config.presets and currentPreset later on are seen by the controller.
    PresetController presets{config.presets, config.app.currentPreset, fake};
    std::vector<std::unique_ptr<CStaticPreSet>> cellWidgets;
    std::array<CStaticPreSet*, kPresetCount> cells{};
};

TEST_F(PresetsTest, SetStoresEveryRunningPanelWhateverTheTargetAndWritesTheFile) {
    fake.targetMode = 1;  // "Only Active VIEW": Set still stores every running panel
    fake.slider = -2;
    fake.panels[0].running = true;
    fake.panels[8].running = true;
    shape(0, 10.f, 0x42, 1);
    shape(8, 200.f, 0x24, 0);
    shape(1, 77.f, 0x44, 1);  // not running
    // Copies taken before the store, for a byte comparison afterwards: one entry of a stopped
    // panel in the same preset, and one entry of the next preset.
    const PresetEntry untouched = config.presets[2][1];
    const PresetEntry nextPreset = config.presets[3][0];
    // Makes preset 2 the one that store() writes. It is not set yet, so the recall applies nothing
    // and the shaped panels keep their values.
    presets.recall(2);
    presets.store();

    ASSERT_EQ(fake.saves, 1);
    const Configuration loaded = reload();
    // The same checks run on the table in memory and on the one read back from the file.
    for (const Configuration* c : std::initializer_list<const Configuration*>{&config, &loaded}) {
        EXPECT_TRUE(c->presets[2][0].set == 1);
        EXPECT_EQ(c->presets[2][0].view[kViewPan], 10.f);
        EXPECT_EQ(c->presets[2][0].modeCode, 0x42);
        EXPECT_EQ(c->presets[2][0].insetShown, 1);
        // The stored speed comes from the slider and is the same for each running panel; the
        // panels' own speed is still 0.
        EXPECT_EQ(c->presets[2][0].speed, -2);
        EXPECT_EQ(c->presets[2][8].view[kViewPan], 200.f);
        EXPECT_EQ(c->presets[2][8].modeCode, 0x24);
        EXPECT_EQ(c->presets[2][8].speed, -2);
        EXPECT_EQ(std::memcmp(&c->presets[2][1], &untouched, sizeof untouched), 0);
        EXPECT_EQ(std::memcmp(&c->presets[3][0], &nextPreset, sizeof nextPreset), 0);
    }
    EXPECT_EQ(cells[2]->backgroundColour, PresetController::kSetColour);
    EXPECT_EQ(cells[3]->backgroundColour, QColor(Qt::white));
}

TEST_F(PresetsTest, SetWithNoRunningPanelChangesAndWritesNothing) {
    const PresetTable before = config.presets;
    presets.store();
    EXPECT_EQ(fake.saves, 0);
    // The folder starts empty, so a missing file proves that nothing was written.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(std::memcmp(&before, &config.presets, sizeof before), 0);
}

TEST_F(PresetsTest, RecallInBothTargetModes) {
    for (int v : {0, 3, 8}) {
        fake.panels[v].running = true;
        // The pans become 0, 90 and 240. The reset value 1 used below differs from all three, so a
        // recalled view can be told from an untouched one, even for panel 0.
        shape(v, 30.f * v, 0x42, 1);
    }
    fake.slider = 2;
    presets.recall(4);
    presets.store();
    for (int v : {0, 3, 8}) shape(v, 1.f, 0x21, 0);
    fake.panels[3].running = false;  // stopped meanwhile: left alone
    fake.refreshes = 0;

    struct Case {
        int target;
        std::vector<int> changed;
    };
    // Target 1 reaches only the active panel 8. Target 0 reaches the running panels, which leaves
    // 0 and 8 because panel 3 has stopped.
    for (const Case& c : {Case{1, {8}}, Case{0, {0, 8}}}) {
        SCOPED_TRACE(c.target);
        fake.targetMode = c.target;
        fake.active = 8;
        for (int v : {0, 3, 8}) shape(v, 1.f, 0x21, 0);
        fake.refreshes = 0;
        presets.recall(4);
        for (int v : {0, 3, 8}) {
            const bool expected =
                std::find(c.changed.begin(), c.changed.end(), v) != c.changed.end();
            // Comparing with expected checks both directions: the panels in the list must have
            // changed and the others must not.
            EXPECT_EQ(fake.panels[v].view.pan == 30.f * v, expected) << v;
            EXPECT_EQ(fake.panels[v].modeCode == 0x42, expected) << v;
            EXPECT_EQ(fake.panels[v].inset == 1, expected) << v;
        }
        EXPECT_EQ(fake.panels[8].speed, 2);
        EXPECT_EQ(fake.panels[8].dragArmed, 0);
        // The controls are refreshed once per recall, however many panels it changed.
        EXPECT_EQ(fake.refreshes, 1);
    }
}

TEST_F(PresetsTest, ClearedPresetRecallsNothingUntilSetAgain) {
    fake.panels[0].running = true;
    shape(0, 45.f, 0x12, 0);
    presets.recall(3);
    presets.store();
    presets.clear();
    // One save came from store() and one from clear().
    EXPECT_EQ(fake.saves, 2);
    EXPECT_EQ(reload().presets[3][0].set, 0);
    EXPECT_EQ(cells[3]->backgroundColour, QColor(Qt::white));

    shape(0, 5.f, 0x21, 0);
    // Moves the mark to another unset preset first, so that the return to 3 is visible as a move.
    presets.recall(0);
    presets.recall(3);
    EXPECT_EQ(fake.panels[0].view.pan, 5.f);  // nothing applied
    EXPECT_EQ(presets.current(), 3);          // but the mark moved
    EXPECT_TRUE(cells[3]->frameShown);
    EXPECT_FALSE(cells[0]->frameShown);
    EXPECT_EQ(cells[3]->frameWidth, 3);
    EXPECT_EQ(cells[3]->frameColour, QColor(255, 0, 0));

    shape(0, 90.f, 0x22, 0);
    // Preset 3 is still current after the empty recall, so it is the one stored again.
    presets.store();
    EXPECT_EQ(cells[3]->backgroundColour, PresetController::kSetColour);
    shape(0, 5.f, 0x21, 0);
    presets.recall(3);
    EXPECT_EQ(fake.panels[0].view.pan, 90.f);
    EXPECT_EQ(fake.panels[0].modeCode, 0x22);
}

TEST_F(PresetsTest, RotationVisitsTheSetPresetsInTurn) {
    config.presets[2][0].set = 1;
    config.presets[5][0].set = 1;
    fake.panels[0].running = true;
    std::vector<int> order;
    // The signal carries the preset's index, so order collects the sequence of recalls as it
    // happens.
    QObject::connect(&presets, &PresetController::recalled, [&](int p) { order.push_back(p); });
    presets.setRotationPeriod(5);
    presets.rotateClicked(true);
    EXPECT_TRUE(presets.rotating());
    ASSERT_EQ(fake.rotation, std::vector<bool>{true});

    QElapsedTimer clock;
    clock.start();
    // Rotation advances only while events are processed. The ten-second limit keeps a stalled
    // rotation from hanging the test.
    while (order.size() < 5 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(order.size(), 5u);
    // One round of events may deliver more than one recall, so anything beyond the fifth is
    // dropped before the comparison.
    order.resize(5);
    // Current was 0, which is not set, so the first recall goes to 2. After 5 no set preset
    // follows and the search wraps round to 2.
    EXPECT_EQ(order, (std::vector<int>{2, 5, 2, 5, 2}));

    presets.rotateClicked(false);
    EXPECT_FALSE(presets.rotating());
    EXPECT_EQ(fake.rotation.back(), false);
}

TEST_F(PresetsTest, RotateUnchecksItselfWithFewerThanTwoPresets) {
    // The first pass has no set preset and the second has only preset 6; both are too few to
    // rotate.
    for (int set : {0, 1}) {
        SCOPED_TRACE(set);
        if (set == 1)
            config.presets[6][0].set = 1;
        fake.rotation.clear();
        presets.rotateClicked(true);
        EXPECT_FALSE(presets.rotating());
        // The only report is false, which is what unchecks the button the user has just pressed.
        EXPECT_EQ(fake.rotation, std::vector<bool>{false});
    }
    EXPECT_EQ(presets.current(), 0);  // nothing recalled
}

TEST_F(PresetsTest, StartupAppliesTheCurrentPresetToEveryPanelButNotTheSpeeds) {
    config.app.currentPreset = 1;
    config.presets[1][0].set = 1;
    for (int v = 0; v < kPanelCount; ++v) {
        config.presets[1][v].modeCode = 0x44;
        // Each panel gets its own tilt, so a mix-up of entries between panels would show. No panel
        // is running here, so start-up must not depend on that.
        config.presets[1][v].view[kViewTilt] = static_cast<float>(v);
        config.presets[1][v].speed = 3;
    }
    presets.applyAtStartup();
    for (int v = 0; v < kPanelCount; ++v) {
        EXPECT_EQ(fake.panels[v].modeCode, 0x44);
        EXPECT_EQ(fake.panels[v].view.tilt, static_cast<float>(v));
        // The preset holds speed 3, but the panels keep their initial 0: start-up restores views
        // and modes without setting anything in motion.
        EXPECT_EQ(fake.panels[v].speed, 0);
        EXPECT_EQ(fake.panels[v].dragArmed, 0);
    }

    // An unset current preset leaves the panels alone.
    config.presets[1][0].set = 0;
    // Moves panel 4 away from the 0x44 applied above; otherwise a second application would go
    // unnoticed.
    fake.panels[4].modeCode = 0x21;
    presets.applyAtStartup();
    EXPECT_EQ(fake.panels[4].modeCode, 0x21);
}

}  // namespace
}  // namespace halvue
