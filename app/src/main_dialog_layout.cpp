// CMarloCamDlg: layouts, the active panel, frames, targeting, the camera combo and the panel
// context menu.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRadioButton>

#include "halvue/app/layout_geometry.h"
#include "halvue/app/main_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

// Decides where the panels sit, which one is active, how they are framed and which camera the
// combo box shows for them. applyLayout turns the panels' slots into rectangles through
// PlanLayout, and activatePanel stores the active panel, runs applyLayout again and brings the
// combo box and buttons into line. The combo box lists slot 0 and the enabled cameras only, so
// CameraByRank translates its index back to a slot. For the panel menu, rememberMenuPanel must run
// before the menu opens, since onMenuCommand works on the panel and slot it stored.
std::optional<int> CameraByRank(const CameraList& cameras, int rank) {
    if (rank < 0)
        return std::nullopt;
    int seen = 0;
    for (int j = 0; j < kCameraSlots; ++j) {
        // Slot 0 counts even when it is not enabled. With only slots 2 and 5 enabled, rank 0 gives
        // 0, rank 1 gives 2, rank 2 gives 5 and rank 3 gives nothing.
        if (j != 0 && cameras[j].enabled == 0)
            continue;
        if (seen == rank)
            return j;
        ++seen;
    }
    return std::nullopt;
}

// Until initialized_ is set the call is dropped and layout_ keeps its value. A changed slot moves
// a panel only through another call, which reads the slots afresh.
void CMarloCamDlg::applyLayout(int layout, bool fullRepaint) {
    if (!initialized_)
        return;
    layout_ = layout;
    std::array<int, kPanelCount> places{};
    for (int i = 0; i < kPanelCount; ++i) places[i] = panels_[i]->slot();
    const LayoutPlan plan =
        PlanLayout(layout, view1Left_, width(), height(), activePanel_.load(), places);
    for (int i = 0; i < kPanelCount; ++i) {
        const PanelPlacement& place = plan.panels[i];
        CStaticEx* p = panels_[i];
        // 1VIEW shows the main stream's detail.
        p->setSingleView(layout == 0);
        if (place.move)
            p->setGeometry(place.rect);
        // A panel whose plan says neither show nor hide keeps its present visibility.
        if (place.visibility == PanelPlacement::Visibility::kShow)
            p->show();
        if (place.visibility == PanelPlacement::Visibility::kHide)
            p->hide();
    }
    // The area to the right of the control column, which starts at view1Left_. It is repainted
    // whole on request; otherwise only the plan's empty cell is, if there is one.
    const QRect area(view1Left_, 0, width() - view1Left_, height());
    if (fullRepaint) {
        update(area);
    } else if (!plan.emptyCell.isNull()) {
        update(plan.emptyCell);
    }
    syncHiddenPanels();
}

void CMarloCamDlg::activatePanel(int i, ActivateForm form) {
    if (i < 0 || i >= kPanelCount)
        return;
    CStaticEx* next = panels_[i];
    if (form == ActivateForm::kClick && next->popupActive())
        return;
    const int a = activePanel_.load();
    // Stored before the work below, because applyLayout and onCameraChosen read the active panel
    // from here.
    activePanel_.store(i);
    if (i == a) {
        // A click on the panel that is already active begins a drag; a click on another one only
        // makes it active.
        if (form == ActivateForm::kClick)
            next->core()->beginDrag();
    } else {
        CStaticEx* old = panels_[a];
        dwrpViewRecord A{}, B{};
        // Both views are read before applyLayout rearranges the panels, so the zoom correction
        // below starts from the values the user saw.
        old->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &A); });
        next->withRenderer([&](dwrpContext* context) { dwrpGetViewRecord(context, &B); });
        next->setHighlight(true, 2, kActiveFrameColour);
        next->repaint();
        old->setHighlight(true, 2, target() == 1 ? kOnlyActiveFrameColour : kAllViewFrameColour);
        old->repaint();
        applyLayout(layout_, false);
        // The big place magnifies: keep what each panel shows about the same size.
        float factorOld = 1.0f, factorNew = 1.0f;
        // In 9VIEW2 an old panel at zoom 1 goes to 4 and a new one at zoom 2 goes to 0.5. 16VIEW2
        // does the same with 3 and one third.
        if (layout_ == kLayout9View2) {
            factorOld = 4.0f;
            factorNew = 0.25f;
        } else if (layout_ == kLayout16View2) {
            factorOld = 3.0f;
            factorNew = 1.0f / 3.0f;
        }
        if (layout_ == kLayout9View2 || layout_ == kLayout16View2) {
            A.zoom *= factorOld;
            B.zoom *= factorNew;
            // A panel with the kProjPano bit in its mode keeps its view record as it is.
            if ((modeCode_[a] & kProjPano) == 0)
                old->SetViewRecord(A);
            if ((modeCode_[i] & kProjPano) == 0)
                next->SetViewRecord(B);
        }
    }
    if (i == a)
        applyLayout(layout_, false);
    // setCurrentIndex does not emit activated, so onCameraChosen is called by hand. It writes the
    // index back for the active panel, which is why activePanel_ must already be i.
    cameraCombo_->setCurrentIndex(config_.app.cameraSelection[i]);
    onCameraChosen();
    refreshButtonPictures();
    refreshEnabling();
    pointPlaybackDialog(next);
}

void CMarloCamDlg::refillCameraCombo() {
    cameraCombo_->clear();
    for (int j = 0; j < kCameraSlots; ++j) {
        // The same rule as in CameraByRank, which makes the combo index equal to the rank. Change
        // one and the other must follow.
        if (j != 0 && config_.cameras[j].enabled == 0)
            continue;
        cameraCombo_->addItem(QString::fromStdString(config_.cameras[j].name));
    }
    // A stored selection beyond the enabled entries falls back to the placeholder.
    for (int& selection : config_.app.cameraSelection) {
        if (selection < 0 || selection >= cameraCombo_->count())
            selection = 0;
    }
    cameraCombo_->setCurrentIndex(config_.app.cameraSelection[activePanel_.load()]);
    onCameraChosen();
}

void CMarloCamDlg::onCameraChosen() {
    // An empty combo box has index -1, which is taken as 0. What is stored for the panel below is
    // this index, not the camera slot.
    const int s = std::max(0, cameraCombo_->currentIndex());
    if (const auto j = CameraByRank(config_.cameras, s))
        selectedCamera_ = *j;
    config_.app.cameraSelection[activePanel_.load()] = s;
    refreshEnabling();
}

void CMarloCamDlg::setFrames() {
    const int active = activePanel_.load();
    const QColor others = target() == 1 ? kOnlyActiveFrameColour : kAllViewFrameColour;
    for (int i = 0; i < kPanelCount; ++i) {
        panels_[i]->setHighlight(true, 2, i == active ? kActiveFrameColour : others);
    }
}

void CMarloCamDlg::applyTarget(bool forced) {
    const int now = target();
    // Without forced, a click on the choice already in effect stops here and repaints nothing.
    if (now == targetShared_.load() && !forced)
        return;
    targetShared_.store(now);
    setFrames();
    for (CStaticEx* p : panels_) p->update();
    update(QRect(view1Left_, 0, width() - view1Left_, height()));
    refreshEnabling();
}

void CMarloCamDlg::rememberMenuPanel(int panel) {
    menuPanel_ = panel;
    // The slot is kept apart from the panel because Reset changes the panels' slots before it
    // looks for the one in this place.
    menuSlot_ = panels_[panel]->slot();
}

QMenu* CMarloCamDlg::buildContextMenu(int panel) {
    auto* menu = new QMenu(this);
    auto add = [&](const QString& text, int command) {
        QAction* action = menu->addAction(text);
        // The command travels in the action's data, where showContextMenu reads it after the
        // choice.
        action->setData(command);
        return action;
    };
    addPanelMenuItems(menu, panel);
    add(tr("PopUp"), ctl::kMenuPopUp);
    if (layout_ == kLayout16View || layout_ == kLayout16View2)
        return menu;
    menu->addSeparator();
    for (int k = 0; k < kPanelCount; ++k) {
        QAction* item = add(QStringLiteral("VIEW%1").arg(k + 1), ctl::kMenuFirstView + k);
        item->setCheckable(true);
        const int s = panels_[k]->slot();
        bool checked = false;
        // 1VIEW ticks the active panel, the others the panels in their visible places: one in slot
        // 5 is ticked in 9VIEW but not in 4VIEW.
        switch (layout_) {
            case kLayout1View:
                checked = k == activePanel_.load();
                break;
            case kLayout4View:
                checked = s >= 1 && s <= 4;
                break;
            default:
                checked = s >= 1 && s <= 9;
                break;
        }
        item->setChecked(checked);
    }
    menu->addSeparator();
    add(tr("Reset"), ctl::kMenuReset);
    // The 16VIEW layouts keep their one-item menu; a file dropped on a panel plays there.
    menu->addSeparator();
    add(tr("Open Video File..."), ctl::kMenuOpenVideoFile);
    return menu;
}

QMenu* CMarloCamDlg::buildWindowMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("windowMenu"));
    // The item a system menu would hold; a Qt window has no system menu of its own.
    QAction* about = menu->addAction(tr("&About Halvue..."));
    about->setData(ctl::kAboutCommand);
    connect(about, &QAction::triggered, this, &CMarloCamDlg::onVersion);
    addWindowMenuItems(menu);
    return menu;
}

void CMarloCamDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildWindowMenu();
    if (!menu->actions().isEmpty())
        menu->exec(event->globalPos());
    // The menu is a child of the window, so without this each right click would leave one behind
    // until the window goes.
    delete menu;
}

void CMarloCamDlg::showContextMenu(int panel, QPoint globalPos) {
    if (panels_[panel]->popupActive())
        return;
    rememberMenuPanel(panel);
    QMenu* menu = buildContextMenu(panel);
    if (!menu->actions().isEmpty()) {
        // exec returns null when the menu is closed without a choice, and then no command runs.
        if (QAction* chosen = menu->exec(globalPos))
            onMenuCommand(chosen->data().toInt());
    }
    delete menu;
}

void CMarloCamDlg::onMenuCommand(int command) {
    // The panel commands are asked first; true means the command has been dealt with.
    if (onPanelMenuCommand(command))
        return;
    if (command == ctl::kMenuPopUp) {
        onPopUp(menuPanel_);
        return;
    }
    if (command == ctl::kMenuOpenVideoFile) {
        chooseVideoFile(menuPanel_);
        return;
    }
    if (command >= ctl::kMenuFirstView && command < ctl::kMenuFirstView + kPanelCount) {
        const int n = command - ctl::kMenuFirstView;
        switch (layout_) {
            case kLayout1View:
                activatePanel(n, ActivateForm::kClick);
                // activatePanel with kClick begins a drag if the panel was already active. No
                // mouse release follows a menu choice, so the drag is ended here.
                panels_[n]->core()->endDrag();
                break;
            case kLayout4View:
            case kLayout9View:
            case kLayout9View2: {
                const int s = menuSlot_;
                const int t = panels_[n]->slot();
                // Swaps two places. With the menu opened on slot 2 and the chosen panel in slot 7,
                // the panel in 2 goes to 7 first and the chosen one then takes 2. The other way
                // round, the loop would also find the chosen panel in slot 2 and send it back.
                for (CStaticEx* p : panels_) {
                    if (p->slot() == s)
                        p->setSlot(t);
                }
                panels_[n]->setSlot(s);
                applyLayout(layout_, true);
                activatePanel(n, ActivateForm::kClick);
                panels_[n]->core()->endDrag();
                menuSlot_ = 0;
                break;
            }
            default:
                break;
        }
        return;
    }
    if (command == ctl::kMenuReset) {
        const auto places = DefaultSlots();
        for (int i = 0; i < kPanelCount; ++i) panels_[i]->setSlot(places[i]);
        if (layout_ == kLayout4View || layout_ == kLayout9View || layout_ == kLayout9View2) {
            applyLayout(layout_, true);
        }
        // The panel now in the right-clicked place becomes active: that place is where the
        // user looks, and a panel the reset moved off screen must not stay the active one.
        int keep = std::clamp(menuPanel_, 0, kPanelCount - 1);
        const bool slotted =
            layout_ == kLayout4View || layout_ == kLayout9View || layout_ == kLayout9View2;
        // If the menu was opened on slot 3, the panel whose default slot is 3 becomes active, even
        // if another one was there before. In 1VIEW, or with no slot remembered, the menu's own
        // panel is kept.
        if (slotted && menuSlot_ > 0) {
            for (int i = 0; i < kPanelCount; ++i) {
                if (places[i] == menuSlot_)
                    keep = i;
            }
        }
        activatePanel(keep, ActivateForm::kClick);
        panels_[keep]->core()->endDrag();
        menuSlot_ = 0;
    }
}

}  // namespace halvue
