// The eight preset view sets: recall, store, clear, rotation every five seconds and the
// application of the current preset at start-up, over a small interface to the panels so the
// logic runs without the main window.
#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>

#include <array>

#include "dwrp.h"
#include "halvue/config.h"

namespace halvue {

class CStaticPreSet;

// What the presets need from the main window and its panels. Called on the GUI thread only.
class PresetPanels {
public:
    virtual ~PresetPanels() = default;
    // 0 "All VIEW", 1 "Only Active VIEW".
    virtual int target() const = 0;
    virtual int activePanel() const = 0;
    // Live or playback session running.
    virtual bool running(int panel) const = 0;
    virtual int modeCode(int panel) const = 0;
    // Stores the view-mode code and applies it to the panel (renderer mode, mirror bits).
    virtual void applyModeCode(int panel, int code) = 0;
    // The inset state the panel remembers.
    virtual int insetShown(int panel) const = 0;
    // Shows or hides the inset, as far as the panel's renderer mode allows, and remembers it.
    virtual void setInsetShown(int panel, int shown) = 0;
    // The panel's renderer view record; false when the panel has no renderer.
    virtual bool readView(int panel, dwrpViewRecord& record) = 0;
    // Sets the view record and repaints the panel.
    virtual void writeView(int panel, const dwrpViewRecord& record) = 0;
    virtual void setSpeed(int panel, int speed) = 0;
    // The speed slider's position.
    virtual int sliderSpeed() const = 0;
    virtual void disarmDrag(int panel) = 0;
    // Refreshes the enabling and the button pictures.
    virtual void refreshControls() = 0;
    // Rotate checked or not; Set, Clear and the camera combo disabled while rotating.
    virtual void showRotation(bool rotating) = 0;
    // Writes all 128 preset entries to the configuration file.
    virtual void savePresets() = 0;
};

// Preset logic over the main window's table and current-preset number. GUI thread only. Does
// not own the table, the current number, the panels or the cells; all must outlive it.
class PresetController : public QObject {
    Q_OBJECT
public:
    static constexpr int kRotationPeriodMs = 5000;
    static inline const QColor kSetColour{0, 128, 255};
    static inline const QColor kMarkColour{255, 0, 0};
    static constexpr int kMarkWidth = 3;

    PresetController(PresetTable& table, int32_t& current, PresetPanels& panels,
                     QObject* parent = nullptr);

    // The eight cells "1".."8", repainted after every change; null cells are skipped.
    void setCells(const std::array<CStaticPreSet*, kPresetCount>& cells);
    // Rotation period (tests shorten it).
    void setRotationPeriod(int ms) { rotationPeriodMs_ = ms; }

    bool isSet(int preset) const;
    int current() const { return current_; }
    bool rotating() const { return timer_.isActive(); }

    // A click on cell `preset` (0..7).
    void recall(int preset);
    // Set: the running panels' views into the current preset. Nothing while rotating.
    void store();
    // Clear: the current preset is no longer set (its entries keep their contents). Nothing
    // while rotating.
    void clear();
    // Rotate clicked, `checked` being the check box's new state.
    void rotateClicked(bool checked);
    // One rotation step (timer 9).
    void rotationStep();
    // At start-up: the current preset, when set, on every panel, speeds excepted.
    void applyAtStartup();
    // Repaints the cells from the table and the current preset.
    void paintCells();

signals:
    // A preset was recalled (also by rotation).
    void recalled(int preset);

private:
    void applyEntry(int panel, const PresetEntry& entry);

    PresetTable& table_;
    int32_t& current_;
    PresetPanels& panels_;
    std::array<CStaticPreSet*, kPresetCount> cells_{};
    QTimer timer_;
    int rotationPeriodMs_ = kRotationPeriodMs;
};

}  // namespace halvue
