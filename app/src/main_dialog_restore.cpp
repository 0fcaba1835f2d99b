// CMarloCamDlg: where the user left off. The window's place and the panels that were live are
// kept in a section of their own in the configuration file, as plain text values that readers
// which do not know the section pass over; the fixed records stay as they are.
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <cstdio>
#include <string>

#include "halvue/app/main_dialog.h"
#include "halvue/platform/profile.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// Saves and restores the window's place and the panels showing live pictures. saveSession writes
// both as short texts into one section of the configuration file, and restoreSession reads them
// back, checks them against the present screens and camera list, and starts the panels. Writers
// take the profile lock, load the whole file, change their keys and save it, so the other sections
// survive. Panels hidden at either end pass through resumeWhenShown_.
constexpr const char* kDesktopSection = "Desktop";
constexpr const char* kRestoreKey = "RestoreAtStart";
constexpr const char* kWindowKey = "Window";
constexpr const char* kLiveKey = "LivePanels";

// "x,y,width,height,maximised"; false for anything else.
bool ParseWindow(const std::string& text, QRect& rect, bool& maximised) {
    int x = 0, y = 0, w = 0, h = 0, m = 0;
    char tail = 0;
    // Exactly five conversions are wanted. "10,20,800,600,0" gives 5; with an "x" after it the
    // tail is read too and the count is 6, so trailing text is refused.
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d%c", &x, &y, &w, &h, &m, &tail) != 5)
        return false;
    // Only the size is limited, as x and y may be negative on a screen left of or above the main
    // one. The outputs are untouched on failure.
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768 || (m != 0 && m != 1))
        return false;
    rect = QRect(x, y, w, h);
    maximised = m == 1;
    return true;
}

// A place on one of the screens now attached, or none (the screen it was on is gone).
bool OnSomeScreen(const QRect& rect) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(rect);
        // The overlap must be large enough on a single screen: 99 by 600 pixels does not count,
        // and shares on two screens are not added up.
        if (shared.width() >= 100 && shared.height() >= 50)
            return true;
    }
    return false;
}

}  // namespace

void CMarloCamDlg::loadSessionSettings() {
    platform::ProfileFile profile;
    if (platform::ProfileFile::load(configFile_, profile) != 0)
        return;
    std::string value;
    // Any stored value except "0" turns the setting on; a missing key keeps the current one.
    if (profile.value(kDesktopSection, kRestoreKey, value))
        restoreAtStart_ = value != "0";
}

void CMarloCamDlg::setRestoreAtStart(bool on) {
    restoreAtStart_ = on;
    // Held until the method returns, so no other holder of the lock can write between the load and
    // the save and have its change lost.
    platform::ProfileLock lock(configFile_);
    platform::ProfileFile profile;
    // Without a good load nothing is saved, since that would replace the file with one holding
    // this section alone.
    if (platform::ProfileFile::load(configFile_, profile) != 0)
        return;
    profile.setValue(kDesktopSection, kRestoreKey, on ? "1" : "0");
    profile.save(configFile_);
}

void CMarloCamDlg::saveSession() {
    // One character per panel in index order: panels 0 and 2 live gives "101" followed by zeros.
    std::string live(kPanelCount, '0');
    for (int i = 0; i < kPanelCount; ++i) {
        const PanelCore& c = *panels_[i]->core();
        // A connect still pending counts as live, but playback does not. Panels stopped because
        // the layout hides them are added through resumeWhenShown_.
        const bool showsLive = (c.session().liveActive() ||
                                (c.session().connectPending() && !c.session().playbackActive())) &&
                               !c.session().playbackRunning();
        if ((showsLive || resumeWhenShown_[i]) && config_.app.cameraSelection[i] != 0)
            live[static_cast<size_t>(i)] = '1';
    }
    const bool maximised = isMaximized();
    // A maximised or full-screen window is saved with its normal geometry, so it can later return
    // to its ordinary size.
    const QRect place = maximised || isFullScreen() ? normalGeometry() : geometry();
    char window[96];
    std::snprintf(window, sizeof window, "%d,%d,%d,%d,%d", place.x(), place.y(), place.width(),
                  place.height(), maximised ? 1 : 0);

    platform::ProfileLock lock(configFile_);
    platform::ProfileFile profile;
    if (platform::ProfileFile::load(configFile_, profile) != 0)
        return;
    profile.setValue(kDesktopSection, kRestoreKey, restoreAtStart_ ? "1" : "0");
    if (place.width() > 0 && place.height() > 0)
        profile.setValue(kDesktopSection, kWindowKey, window);
    profile.setValue(kDesktopSection, kLiveKey, live);
    profile.save(configFile_);
}

void CMarloCamDlg::restoreSession() {
    platform::ProfileFile profile;
    if (platform::ProfileFile::load(configFile_, profile) != 0)
        return;
    std::string value;
    QRect place;
    bool maximised = false;
    if (profile.value(kDesktopSection, kWindowKey, value) && ParseWindow(value, place, maximised)) {
        // A stored 300 by 200 with a minimum of 640 by 480 becomes 640 by 480. The size is used
        // even when the position below is refused.
        const QSize size = place.size().expandedTo(minimumSize());
        resize(size);
        if (OnSomeScreen(QRect(place.topLeft(), size)))
            move(place.topLeft());
        // Comes after the size and position, so that leaving the maximised state goes back to
        // them.
        if (maximised)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    if (!profile.value(kDesktopSection, kLiveKey, value))
        return;
    // The text may be shorter or longer than the number of panels; only positions present in both
    // are read.
    for (int i = 0; i < kPanelCount && i < static_cast<int>(value.size()); ++i) {
        if (value[static_cast<size_t>(i)] != '1')
            continue;
        const int rank = config_.app.cameraSelection[i];
        const auto slot = rank != 0 ? CameraByRank(config_.cameras, rank) : std::nullopt;
        if (!slot || *slot == 0)
            continue;
        const Camera& entry = config_.cameras[*slot];
        if (entry.enabled == 0 || entry.type == kCameraTypePlaceholder)
            continue;
        const PanelCore& c = *panels_[i]->core();
        // startPanelWith stops a panel that already runs its camera, so such panels must be passed
        // over.
        if (c.session().liveActive() || c.session().connectPending())
            continue;
        if (panels_[i]->isHidden()) {
            // Shown again later: it starts then, as a panel the layout hid does.
            resumeWhenShown_[i] = true;
            continue;
        }
        startPanelWith(i, entry);
    }
    refreshButtonPictures();
    refreshEnabling();
}

void CMarloCamDlg::addWindowMenuItems(QMenu* menu) {
    menu->addSeparator();
    QAction* restore = menu->addAction(tr("Restore the panels at start"));
    restore->setData(ctl::kMenuRestoreAtStart);
    restore->setCheckable(true);
    restore->setChecked(restoreAtStart_);
    // Connected after setChecked, so building the menu does not write the configuration file.
    connect(restore, &QAction::toggled, this, [this](bool on) { setRestoreAtStart(on); });
    QMenu* help = menu->addMenu(tr("Help"));
    QAction* keys = help->addAction(tr("Keyboard..."));
    keys->setObjectName(QStringLiteral("keyboardHelpAction"));
    connect(
        keys, &QAction::triggered, this, [this] { showKeyboardHelp(); }, Qt::QueuedConnection);
}

}  // namespace halvue
