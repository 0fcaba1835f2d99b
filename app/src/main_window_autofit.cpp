// CMarloCamDlg: "Auto fit", the image circle found in a panel's frame.
#include <QMessageBox>

#include <vector>

#include "halvue/app/main_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

// Searches the current frame of each chosen panel for the circle; panels that are not running are
// passed over without a message. A panel where none is found does not end the loop, so the
// remaining panels still get theirs.
void CMarloCamDlg::onAutoFit() {
    std::vector<int> targets;
    if (target() == 0) {
        for (int i = 0; i < kPanelCount; ++i) targets.push_back(i);
    } else {
        targets.push_back(activePanel_.load());
    }
    for (const int i : targets) {
        CStaticEx* p = panels_[i];
        if (!p->running())
            continue;
        FittedCircle circle;
        // A panel with no frame yet and a frame in which the search finds nothing end in the same
        // report below.
        if (const auto frame = p->core()->frames().currentFrame()) {
            const void* planes[3] = {frame->planes[0], frame->planes[1], frame->planes[2]};
            if (dwrpFindImageCircle(frame->layout, frame->width, frame->height, planes,
                                    frame->pitches, &circle.cx, &circle.cy, &circle.radius) == 1) {
                circle.frameWidth = frame->width;
                circle.frameHeight = frame->height;
            }
        }
        if (!circle.valid()) {
            // A set handler replaces the message box, which holds up the loop until the user
            // closes it.
            if (autoFitFailed)
                autoFitFailed(i);
            else
                QMessageBox::warning(this, windowTitle(),
                                     tr("VIEW%1: no image circle found").arg(i + 1));
            continue;
        }
        p->core()->setFittedCircle(circle);
        p->withRenderer([&](dwrpContext* context) {
            dwrpSetImageCircle(context, circle.cx, circle.cy, circle.radius);
        });
        p->update();
        // Kept with the camera, so the circle is used wherever and whenever it is shown.
        const int selection = config_.app.cameraSelection[i];
        // Selection 0 stands for no camera, so the circle then stays with the panel and nothing is
        // written to the configuration file.
        if (const auto slot =
                selection != 0 ? CameraByRank(config_.cameras, selection) : std::nullopt) {
            config_.extras[static_cast<size_t>(*slot)].circle = circle;
            SaveCameraExtra(configFile_, *slot, config_.extras[static_cast<size_t>(*slot)]);
        }
    }
}

}  // namespace halvue
