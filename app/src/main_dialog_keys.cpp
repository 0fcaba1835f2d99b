// The main window's keys: steering, presets, full screen, moving the active panel, snapshot
// and recording, and the page that lists them.
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "halvue/app/main_dialog.h"
#include "halvue/app/presets.h"
#include "halvue/app/steering_worker.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// Steering bits as the hold buttons give them to the panels.
constexpr int kStepUp = 0x01, kStepDown = 0x02, kStepLeft = 0x04, kStepRight = 0x08;
// Each direction has a bit of its own, so several could be combined in one value; a key press in
// handleKey sets just one.
constexpr int kStepZoomIn = 0x10, kStepZoomOut = 0x20;
// A key press steers as far as a few ticks of a held button.
constexpr int kKeyStep = SteeringWorker::kButtonStep * 4;

// Widgets that need the arrows, digits and +/- for themselves.
bool TakesKeys(const QWidget* widget) {
    // qobject_cast also accepts subclasses and gives null for a null pointer. A missing focus
    // widget, which filterKey may pass in, therefore counts as not taking keys.
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr;
}

}  // namespace

// Serves the help page only: handleKey does not read it, so a key changed there must be changed
// here by hand. The preset row says 8 in words, whereas handleKey takes its limit from
// kPresetCount.
std::vector<KeyHelpRow> KeyboardHelp() {
    return {
        {QObject::tr("Arrow keys"), QObject::tr("Pan and tilt the active panel")},
        {QObject::tr("+ / -"), QObject::tr("Zoom the active panel in / out")},
        {QObject::tr("Home"), QObject::tr("Centre the active panel's view")},
        {QObject::tr("1 to 8"), QObject::tr("Recall preset 1 to 8")},
        {QObject::tr("F11"), QObject::tr("Show the active panel full screen, or leave it")},
        {QObject::tr("Escape"), QObject::tr("Leave full screen")},
        {QObject::tr("Tab / Shift+Tab"), QObject::tr("Make the next / previous panel active")},
        {QObject::tr("Ctrl+J"), QObject::tr("Save a JPEG snapshot")},
        {QObject::tr("Ctrl+R"), QObject::tr("Start or stop recording")},
    };
}

// Steps through the visible panels, with 1 for the next and -1 for the previous, and wraps at both
// ends. The order is by slot and not by panel index, because panels can swap places.
void CMarloCamDlg::moveActivePanel(int direction) {
    // The panels shown, in the order of their layout places.
    std::vector<int> shown;
    for (int i = 0; i < kPanelCount; ++i) {
        if (panels_[i] != nullptr && panels_[i]->isVisible() && panels_[i]->slot() > 0)
            shown.push_back(i);
    }
    if (shown.empty())
        return;
    std::sort(shown.begin(), shown.end(),
              [&](int a, int b) { return panels_[a]->slot() < panels_[b]->slot(); });
    const auto at = std::find(shown.begin(), shown.end(), activePanel_.load());
    const int n = static_cast<int>(shown.size());
    // When the active panel is not among those shown, a forward step starts from the last one and
    // so lands on the first, and a backward step starts from the first and lands on the last.
    const int from =
        at == shown.end() ? (direction > 0 ? n - 1 : 0) : static_cast<int>(at - shown.begin());
    // Adding n keeps the dividend from going negative: with four panels, back from 0 gives (0 - 1
    // + 4) % 4 = 3, and forward from 3 gives 8 % 4 = 0. kMessage leaves out the drag that a click
    // can begin.
    activatePanel(shown[static_cast<size_t>((from + direction + n) % n)], ActivateForm::kMessage);
}

void CMarloCamDlg::toggleKeyFullScreen() {
    CStaticEx* panel = panels_[activePanel_.load()];
    if (panel->popup() != nullptr) {
        panel->TogglePopup();  // closes it
        return;
    }
    panel->OpenFullScreenPopup();
}

// Returns true when the key is used up. F11 and Escape are tested before the general modifier
// check, so they also work with Alt or Shift held, but not with Ctrl alone.
bool CMarloCamDlg::handleKey(QKeyEvent* event) {
    const int key = event->key();
    // Other modifiers are masked out, such as the keypad flag, so that keypad keys count like the
    // plain ones.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    CStaticEx* panel = panels_[activePanel_.load()];
    if (mods == Qt::ControlModifier) {
        if (key == Qt::Key_J) {
            onJpeg();
            return true;
        }
        if (key == Qt::Key_R) {
            // Recording, or waiting to resume a recording: the press stops it.
            if (panel->core()->recordingOn() || panel->recordingTimerRunning())
                onRecStop();
            else
                onRecStart();
            return true;
        }
        return false;
    }
    // Qt usually reports Shift+Tab as Key_Backtab; the second test covers Key_Tab arriving with
    // Shift.
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && mods == Qt::ShiftModifier)) {
        moveActivePanel(-1);
        return true;
    }
    if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
        moveActivePanel(1);
        return true;
    }
    if (key == Qt::Key_F11) {
        toggleKeyFullScreen();
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (panel->popup() != nullptr)
            panel->TogglePopup();
        // Used up even with no popup open, so that Escape does not go on to the window, where a
        // QDialog would close itself.
        return true;
    }
    // Shift is let through because many keyboards need it for the plus sign. Combinations with
    // Ctrl or Alt are passed on.
    if ((mods & ~Qt::ShiftModifier) != 0)
        return false;
    int bits = 0;
    switch (key) {
        case Qt::Key_Up:
            bits = kStepUp;
            break;
        case Qt::Key_Down:
            bits = kStepDown;
            break;
        case Qt::Key_Left:
            bits = kStepLeft;
            break;
        case Qt::Key_Right:
            bits = kStepRight;
            break;
        case Qt::Key_Plus:
        // On many keyboards plus shares a key with the equals sign, so zooming in works without
        // Shift.
        case Qt::Key_Equal:
            bits = kStepZoomIn;
            break;
        case Qt::Key_Minus:
            bits = kStepZoomOut;
            break;
        default:
            break;
    }
    if (bits != 0) {
        panel->StepView(bits, kKeyStep);
        return true;
    }
    if (key == Qt::Key_Home) {
        panel->withRenderer([](dwrpContext* context) { dwrpResetView(context); });
        return true;
    }
    // The digit keys have consecutive codes, so key 1 recalls index 0 and key 2 index 1. Without
    // presets_ the digit is passed on.
    if (key >= Qt::Key_1 && key < Qt::Key_1 + kPresetCount && presets_) {
        presets_->recall(key - Qt::Key_1);
        return true;
    }
    return false;
}

// Keys reach the window from itself, its panels and its buttons, and from the active panel's
// full-screen window; a combo box, a slider or a list keeps them.
bool CMarloCamDlg::filterKey(QObject* watched, QKeyEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !isVisible())
        return false;
    CStaticEx* panel = panels_[activePanel_.load()];
    // The full-screen window is a top-level window of its own, so its widgets are recognised by
    // their window. It keeps its keys except F11 and Escape, which both close it.
    const bool fromPopup = panel->popup() != nullptr && widget->window() == panel->popup();
    if (fromPopup) {
        const int key = event->key();
        if (key != Qt::Key_F11 && key != Qt::Key_Escape)
            return false;
        panel->TogglePopup();
        return true;
    }
    // A widget in another window, such as a dialog opened from here, keeps its keys.
    if (widget != this && !isAncestorOf(widget))
        return false;
    // A key a focused combo box or slider lets go comes on to its parents: still theirs.
    if (TakesKeys(widget) || TakesKeys(QApplication::focusWidget()))
        return false;
    if (widget->window() != this)
        return false;
    return handleKey(event);
}

void CMarloCamDlg::showKeyboardHelp() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("keyboardHelp"));
    dialog.setWindowTitle(tr("Keyboard"));
    auto* layout = new QVBoxLayout(&dialog);
    const std::vector<KeyHelpRow> rows = KeyboardHelp();
    auto* table = new QTableWidget(static_cast<int>(rows.size()), 2, &dialog);
    table->setHorizontalHeaderLabels({tr("Key"), tr("Action")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        table->setItem(r, 0, new QTableWidgetItem(rows[static_cast<size_t>(r)].keys));
        table->setItem(r, 1, new QTableWidgetItem(rows[static_cast<size_t>(r)].action));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setMinimumWidth(440);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The dialog lives on the stack and exec() returns once it is closed, so the pointer is good
    // only in between and must be cleared before the function ends.
    keyboardHelp_ = &dialog;
    dialog.exec();
    keyboardHelp_ = nullptr;
}

}  // namespace halvue
