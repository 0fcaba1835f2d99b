// CMarloCamDlg: the preset cells, Set, Clear and Rotate, over the preset logic.
#include <QComboBox>
#include <QPushButton>

#include "halvue/app/main_dialog.h"
#include "halvue/ui/custom_slider.h"
#include "halvue/ui/static_preset.h"
#include "halvue/view/static_ex.h"

namespace halvue {

// The main window's panels as the preset logic sees them.
class MainWindowPresetPanels : public PresetPanels {
public:
    // Holds only a reference: the window owns this object through presetPanels_, and each call
    // goes straight to the window's current state.
    explicit MainWindowPresetPanels(CMarloCamDlg& window) : w_(window) {}

    int target() const override { return w_.target(); }
    int activePanel() const override { return w_.activePanel(); }
    bool running(int v) const override { return w_.panels_[v]->running(); }
    int modeCode(int v) const override { return w_.modeCode_[v]; }
    void applyModeCode(int v, int code) override { w_.applyModeCode(v, code); }
    int insetShown(int v) const override { return w_.panels_[v]->insetVisible(); }
    void setInsetShown(int v, int shown) override {
        CStaticEx* p = w_.panels_[v];
        p->SetInsetVisible(shown);
        // The Small button toggles from what the panel really shows.
        w_.insetShown_[v] = p->insetVisible();
    }
    // The record is filled inside the withRenderer callback, the only place here where the context
    // is used, and the result of withRenderer is handed back to the caller.
    bool readView(int v, dwrpViewRecord& record) override {
        return w_.panels_[v]->withRenderer(
            [&](dwrpContext* context) { dwrpGetViewRecord(context, &record); });
    }
    void writeView(int v, const dwrpViewRecord& record) override {
        w_.panels_[v]->SetViewRecord(record);
    }
    void setSpeed(int v, int speed) override { w_.speed_[v].store(speed); }
    int sliderSpeed() const override { return w_.slider_->value(); }
    void disarmDrag(int v) override { w_.panels_[v]->core()->endDrag(); }
    void refreshControls() override {
        w_.refreshEnabling();
        w_.refreshButtonPictures();
    }
    void showRotation(bool rotating) override {
        // setChecked does not emit clicked, the signal initPresets listens to, so showing the
        // state here does not call rotateClicked again.
        w_.rotate_->setChecked(rotating);
        if (rotating) {
            w_.presetSet_->setEnabled(false);
            w_.presetClear_->setEnabled(false);
            w_.cameraCombo_->setEnabled(false);
        } else {
            // The buttons are not simply switched back on: refreshEnabling works out afresh what
            // may be used now.
            w_.refreshEnabling();
        }
    }
    void savePresets() override { w_.config_.savePresets(w_.configFile_); }

private:
    CMarloCamDlg& w_;
};

// The order matters: the panel adapter must exist before the controller that is given a reference
// to it, and the cells are handed over and connected before applyAtStartup runs.
void CMarloCamDlg::initPresets() {
    presetPanels_ = std::make_unique<MainWindowPresetPanels>(*this);
    presets_ = std::make_unique<PresetController>(config_.presets, config_.app.currentPreset,
                                                  *presetPanels_);
    presets_->setCells(presetCells_);
    for (CStaticPreSet* cell : presetCells_) {
        // A cell reports its control id, and the offset turns it into a number from zero: the id
        // kFirstPresetCell + 2 recalls preset 2.
        connect(cell, &CStaticPreSet::clicked, this,
                [this](int controlId) { presets_->recall(controlId - ctl::kFirstPresetCell); });
    }
    connect(presetSet_, &QPushButton::clicked, this, [this] { presets_->store(); });
    connect(presetClear_, &QPushButton::clicked, this, [this] { presets_->clear(); });
    connect(rotate_, &QPushButton::clicked, this,
            [this](bool checked) { presets_->rotateClicked(checked); });
    presets_->applyAtStartup();
}

}  // namespace halvue
