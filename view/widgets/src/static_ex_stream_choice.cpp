// CStaticEx's choice of the camera stream for its size: the sub-stream in small cells, the
// main stream when the view is enlarged, zoomed in, popped out, recorded or photographed.
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// "software", or the hardware interface in capitals: "VAAPI", "VDPAU", "CUDA".
QString DecoderName(const char* decoder) {
    const QString name = QString::fromUtf8(decoder);
    return name == QLatin1String("software") ? CStaticEx::tr("software") : name.toUpper();
}

}  // namespace

void CStaticEx::setSingleView(bool single) {
    if (singleView_ == single)
        return;
    singleView_ = single;
    update();
}

void CStaticEx::chooseStream() {
    if (!core_->session().liveRunning()) {
        viewScale_ = 0.0;
        viewFrameWidth_ = 0;
    }
    StreamChoiceInput wants;
    wants.popup = popupActive_;
    wants.singleView = singleView_;
    wants.recording = core_->recordingOn();
    wants.snapshotPending = core_->snapshotRequested();
    chooser_.update(core_, wants, viewScale_, viewFrameWidth_, timings_);
}

QString CStaticEx::decoderLine() const {
    const std::shared_ptr<const PanelFrame> frame = core_->frames().currentFrame();
    if (!frame || frame->decoder == nullptr)
        return {};
    const QString stream = chooser_.shown() == CameraStreamPick::kSub ? tr("sub") : tr("main");
    return tr("%1 %2x%3, %4")
        .arg(stream)
        .arg(frame->width)
        .arg(frame->height)
        .arg(DecoderName(frame->decoder));
}

}  // namespace halvue
