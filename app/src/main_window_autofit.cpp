// CMarloCamDlg: "Auto fit", the image circle found in a panel's frame.
#include <QMessageBox>

#include <vector>

#include "halvue/app/main_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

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
        std::vector<uint8_t> pixels;
        int width = 0, height = 0, stride = 0;
        FittedCircle circle;
        if (p->core()->copyFrame(pixels, width, height, stride)) {
            const void* planes[3] = {pixels.data(), nullptr, nullptr};
            const int pitches[3] = {stride, 0, 0};
            if (dwrpFindImageCircle(DWRP_LAYOUT_RGBX, width, height, planes, pitches, &circle.cx,
                                    &circle.cy, &circle.radius) == 1) {
                circle.frameWidth = width;
                circle.frameHeight = height;
            }
        }
        if (!circle.valid()) {
            if (autoFitFailed)
                autoFitFailed(i);
            else
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("VIEW%1: no image circle found").arg(i + 1));
            continue;
        }
        p->core()->setFittedCircle(circle);
        p->withRenderer([&](dwrpContext* context) {
            dwrpSetImageCircle(context, circle.cx, circle.cy, circle.radius);
        });
        p->update();
        // Kept with the camera, so the circle is used wherever and whenever it is shown.
        const int selection = config_.app.cameraSelection[i];
        if (const auto slot =
                selection != 0 ? CameraByRank(config_.cameras, selection) : std::nullopt) {
            config_.extras[static_cast<size_t>(*slot)].circle = circle;
            SaveCameraExtra(configFile_, *slot, config_.extras[static_cast<size_t>(*slot)]);
        }
    }
}

}  // namespace halvue
