// CStaticEx and its pop-up window: opening, closing and the size the picture is rendered at.
#include <mutex>

#include "halvue/view/image_view_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

ImageViewDlg* CStaticEx::popup() const {
    return popup_.data();
}

QSize CStaticEx::renderSize() const {
    return popupActive_ && popup_ ? popup_->size() : size();
}

void CStaticEx::markSizeChanged(QSize area) {
    {
        auto locked = core_->frames().lockRenderer();
        locked.state().sizeChanged = 1;
    }
    core_->setViewSize(area.width(), area.height());
    viewGeneration_.fetch_add(1);
}

void CStaticEx::TogglePopup() {
    if (popupActive_) {
        if (popup_) {
            delete popup_.data();  // its destructor hands the picture back
        } else {
            popupActive_ = false;
            markSizeChanged(size());
        }
        return;
    }
    // A window of the main window, with its client area exactly where the panel is.
    QWidget* top = window() != this ? window() : nullptr;
    auto* dialog = new ImageViewDlg(false, top);
    dialog->setOwner(this);
    dialog->setWindowTitle(QStringLiteral("VIEW%1").arg(index() + 1));
    dialog->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
    popup_ = dialog;
    popupActive_ = true;
    markSizeChanged(dialog->size());
    repaint();
    dialog->show();
}

void CStaticEx::OpenFullScreenPopup() {
    if (popupActive_)
        return;
    auto* dialog = new ImageViewDlg(true, nullptr);
    dialog->setOwner(this);
    dialog->setWindowTitle(QStringLiteral("VIEW%1").arg(index() + 1));
    popup_ = dialog;
    popupActive_ = true;
    dialog->ToggleFullScreen();
    markSizeChanged(dialog->size());
    update();
}

void CStaticEx::destroyPopup() {
    ImageViewDlg* dialog = popup_.data();
    popup_ = nullptr;
    popupActive_ = false;
    if (dialog == nullptr)
        return;
    dialog->setOwner(nullptr);
    delete dialog;
}

}  // namespace halvue
