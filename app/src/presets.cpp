/*
 * Keeps a table of view presets, with one entry per panel in each, and moves entries to and from
 * the panels through PresetPanels. The set flag in a preset's first entry marks the whole preset
 * as filled, whichever panels were running when it was stored. Recalling makes a preset current,
 * and storing and clearing act on the current one. Rotation is a timer that recalls the next
 * filled preset; storing and clearing do nothing while it runs.
 */
#include "halvue/app/presets.h"

#include <cstring>

#include "halvue/ui/static_preset.h"

namespace halvue {

namespace {

// Both copies, in ViewOf() and in store(), move sizeof(dwrpViewRecord) bytes, so a size mismatch
// would run past the entry or leave part of it stale.
static_assert(sizeof(dwrpViewRecord) == sizeof(PresetEntry::view),
              "a preset stores one view record");

dwrpViewRecord ViewOf(const PresetEntry& entry) {
    dwrpViewRecord record;
    std::memcpy(&record, entry.view, sizeof record);
    return record;
}

}  // namespace

PresetController::PresetController(PresetTable& table, int32_t& current, PresetPanels& panels,
                                   QObject* parent)
    : QObject(parent), table_(table), current_(current), panels_(panels) {
    connect(&timer_, &QTimer::timeout, this, &PresetController::rotationStep);
}

void PresetController::setCells(const std::array<CStaticPreSet*, kPresetCount>& cells) {
    cells_ = cells;
    paintCells();
}

bool PresetController::isSet(int preset) const {
    return preset >= 0 && preset < kPresetCount && table_[preset][0].set == 1;
}

// The mode code, the inset and the view of one entry; speeds are the caller's business.
void PresetController::applyEntry(int v, const PresetEntry& entry) {
    panels_.applyModeCode(v, entry.modeCode);
    panels_.setInsetShown(v, entry.insetShown);
    panels_.writeView(v, ViewOf(entry));
    panels_.disarmDrag(v);
}

// An empty preset also becomes current and is announced, without touching the panels; that is how
// an empty cell is chosen before store() fills it. With target 0 the running panels each take
// their own entry, otherwise only the active one does.
void PresetController::recall(int p) {
    if (p < 0 || p >= kPresetCount)
        return;
    current_ = p;
    if (isSet(p)) {
        if (panels_.target() == 0) {
            bool changed = false;
            for (int v = 0; v < kPanelCount; ++v) {
                if (!panels_.running(v))
                    continue;
                applyEntry(v, table_[p][v]);
                panels_.setSpeed(v, table_[p][v].speed);
                changed = true;
            }
            if (changed)
                panels_.refreshControls();
        } else {
            const int a = panels_.activePanel();
            if (panels_.running(a)) {
                applyEntry(a, table_[p][a]);
                panels_.setSpeed(a, table_[p][a].speed);
                panels_.refreshControls();
            }
        }
    }
    paintCells();
    emit recalled(p);
}

void PresetController::store() {
    // The current preset changes every few seconds while rotating: storing would overwrite
    // whichever preset happens to be on show.
    if (rotating())
        return;
    const int p = current_;
    bool any = false;
    for (int v = 0; v < kPanelCount; ++v) {
        if (!panels_.running(v))
            continue;
        // Set only once a running panel is met, so storing with the panels stopped neither marks
        // the preset nor saves.
        table_[p][0].set = 1;
        PresetEntry& entry = table_[p][v];
        dwrpViewRecord record{};
        if (panels_.readView(v, record))
            std::memcpy(entry.view, &record, sizeof record);
        entry.modeCode = panels_.modeCode(v);
        entry.insetShown = panels_.insetShown(v);
        // The one slider value goes into the entry of each running panel.
        entry.speed = panels_.sliderSpeed();
        any = true;
    }
    if (!any)
        return;
    paintCells();
    panels_.savePresets();
}

void PresetController::clear() {
    if (rotating())
        return;
    // Only the mark is dropped; the stored views stay in the table, but isSet() keeps them from
    // being used.
    table_[current_][0].set = 0;
    paintCells();
    panels_.savePresets();
}

void PresetController::rotateClicked(bool checked) {
    int count = 0;
    int first = -1;
    for (int p = 0; p < kPresetCount; ++p) {
        if (!isSet(p))
            continue;
        if (first < 0)
            first = p;
        ++count;
    }
    // Rotation needs two filled presets. With 2, 5 and 7 filled, count is 3 and it begins at 2;
    // with one filled, the else branch also takes back the button's checked state.
    if (checked && count >= 2) {
        recall(first);
        timer_.start(rotationPeriodMs_);
        panels_.showRotation(true);
    } else {
        timer_.stop();
        panels_.showRotation(false);
    }
}

void PresetController::rotationStep() {
    const int start = current_;
    int p = start;
    // Looks for the next filled preset and wraps from the last to 0. The test against start ends
    // the search after one round, when no other preset is filled.
    do {
        p = (p + 1) % kPresetCount;
    } while (p != start && !isSet(p));
    recall(p);
}

// Writes to the panels whether or not they run, and leaves speeds alone, unlike recall().
void PresetController::applyAtStartup() {
    const int p = current_;
    if (!isSet(p))
        return;
    for (int v = 0; v < kPanelCount; ++v) applyEntry(v, table_[p][v]);
}

void PresetController::paintCells() {
    for (int i = 0; i < kPresetCount; ++i) {
        CStaticPreSet* cell = cells_[i];
        if (cell == nullptr)
            continue;
        cell->backgroundColour = isSet(i) ? kSetColour : QColor(Qt::white);
        cell->frameShown = i == current_;
        cell->frameWidth = kMarkWidth;
        cell->frameColour = kMarkColour;
        cell->update();
    }
}

}  // namespace halvue
