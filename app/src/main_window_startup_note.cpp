// CMarloCamDlg: the note about what the start-up did for the user.
#include <QMessageBox>
#include <QTimer>

#include "halvue/app/main_dialog.h"

namespace halvue {

void CMarloCamDlg::showStartupNote(const QString& text, bool failed) {
    // Queued, so the box comes after the window is shown and stacks above it.
    QTimer::singleShot(0, this, [this, text, failed] {
        auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                    windowTitle(), text, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("startupNote"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Not modal: the cameras can be started while the note is still open.
        box->setWindowModality(Qt::NonModal);
        box->show();
    });
}

}  // namespace halvue
