/*
 * Shows one panel's picture in a window of its own, framed or full screen, while the panel keeps
 * the session, the renderer and the overlay. Painting has the panel render a new picture when it
 * can, keeps the result in image_ and draws the panel's overlay on top; mouse moves, drags and the
 * wheel go back to the panel or its core. The panel may be missing, so handlers test the owner
 * pointer before they use it. Resizing, moving and destruction are reported to the panel, whose
 * render size follows this window while it is the active pop-up.
 */
#include "halvue/view/image_view_dialog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <mutex>

#include "halvue/platform/post_message.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

constexpr Qt::WindowFlags kFramedFlags = Qt::Window | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                         Qt::WindowCloseButtonHint;
constexpr Qt::WindowFlags kFullScreenFlags =
    Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

}  // namespace

ImageViewDlg::ImageViewDlg(bool closeOnRestore, QWidget* parent)
    : QDialog(parent, kFramedFlags), closeOnRestore_(closeOnRestore) {
    // close() therefore ends in the destructor, which gives the picture back to the panel.
    setAttribute(Qt::WA_DeleteOnClose);
    // A pop-up left open never keeps the program running after its main window closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Every pixel is painted; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Dialog"));
    resize(475, 296);
}

// Runs after close() and after a direct delete by TogglePopup(). destroyPopup() clears the owner
// first, so a panel that is itself being destroyed is not called from here.
ImageViewDlg::~ImageViewDlg() {
    CStaticEx* owner = owner_.data();
    if (owner == nullptr)
        return;
    if (owner->popup_ == this)
        owner->popup_ = nullptr;
    // With the flag off, renderSize() gives the panel's own size again, and the mark below makes
    // that size current.
    owner->popupActive_ = false;
    owner->markSizeChanged(owner->size());
    owner->update();
}

void ImageViewDlg::setOwner(CStaticEx* owner) {
    owner_ = owner;
}

CStaticEx* ImageViewDlg::owner() const {
    return owner_.data();
}

void ImageViewDlg::SetImage(const QImage& picture) {
    image_ = picture;
    update();
}

void ImageViewDlg::ToggleFullScreen() {
    // A window made with closeOnRestore_ has no framed state to return to, so leaving full screen
    // closes it.
    if (closeOnRestore_ && fullScreen_) {
        close();
        return;
    }
    // The screen under the pointer; the pointer on no screen falls back to this window's.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = this->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    QRect target;
    if (fullScreen_) {
        fullScreen_ = false;
        // setWindowFlags() hides the window, in this branch and the other, which is why show()
        // follows below.
        setWindowFlags(savedFlags_);
        target = savedRect_;
    } else {
        fullScreen_ = true;
        // Geometry and flags are saved before the flags change, so the way back restores the
        // framed window as it was.
        savedRect_ = geometry();
        savedFlags_ = windowFlags();
        setWindowFlags(kFullScreenFlags);
        if (screen != nullptr)
            target = screen->geometry();
    }
    // target stays a null rectangle, which is not valid, when no screen was found; the window then
    // keeps its geometry.
    if (target.isValid())
        setGeometry(target);
    show();
    raise();
    activateWindow();
    update();
}

void ImageViewDlg::onCommand(int command) {
    if (command == kCloseCommand)
        close();
    if (command == kToggleFullScreenCommand)
        ToggleFullScreen();
}

void ImageViewDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CStaticEx* owner = owner_.data();
    const bool running = owner != nullptr && owner->running();
    // When nothing new is rendered, image_ keeps the last picture, and that is drawn while the
    // session runs.
    if (running && owner->core()->session().hasPicture() && owner->renderPicture())
        SetImage(owner->picture_);
    if (running && !image_.isNull()) {
        painter.drawImage(0, 0, image_);
        owner->paintOverlay(painter, size(), !fullScreen_);
        return;
    }
    painter.fillRect(rect(), Qt::black);
    if (owner == nullptr)
        return;
    painter.setFont(owner->overlayFont());
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, owner->text());
    if (!fullScreen_)
        owner->paintHighlight(painter, size());
}

// Enter and Escape only leave full screen; neither ever closes the framed window.
void ImageViewDlg::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->accept();
        if (fullScreen_)
            ToggleFullScreen();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ImageViewDlg::mousePressEvent(QMouseEvent* event) {
    CStaticEx* owner = owner_.data();
    if (event->button() != Qt::LeftButton || owner == nullptr) {
        QDialog::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    owner->core()->beginDrag();
    // The start point is in this window's coordinates, as are the move events passed to the panel
    // later, so both ends of a drag step match.
    owner->lastX_ = at.x();
    owner->lastY_ = at.y();
    // The panel passes it on to the main window, which makes it the active panel.
    platform::PostMessage(owner, platform::WM_VIEW_ACTIVATE, 0, 0);
}

void ImageViewDlg::mouseMoveEvent(QMouseEvent* event) {
    if (CStaticEx* owner = owner_.data())
        owner->mouseMoveEvent(event);
}

void ImageViewDlg::mouseReleaseEvent(QMouseEvent* event) {
    CStaticEx* owner = owner_.data();
    if (event->button() == Qt::LeftButton) {
        if (owner != nullptr)
            owner->core()->endDrag();
        return;
    }
    if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        menu.addAction(tr("EXIT"))->setData(kCloseCommand);
        // exec() returns null when the menu is dismissed without a choice.
        if (QAction* chosen = menu.exec(event->globalPosition().toPoint()))
            onCommand(chosen->data().toInt());
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void ImageViewDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        ToggleFullScreen();
}

void ImageViewDlg::wheelEvent(QWheelEvent* event) {
    if (CStaticEx* owner = owner_.data()) {
        owner->wheelEvent(event);
    } else {
        event->accept();
    }
}

void ImageViewDlg::ownerSizeChanged() {
    // Sizes set before the panel has stored this window in popup_ are ignored here; the opening
    // methods mark the size themselves afterwards.
    if (CStaticEx* owner = owner_.data(); owner != nullptr && owner->popup_ == this)
        owner->markSizeChanged(size());
}

void ImageViewDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ownerSizeChanged();
}

void ImageViewDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    ownerSizeChanged();
}

}  // namespace halvue
