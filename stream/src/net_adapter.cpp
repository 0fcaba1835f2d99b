#include "net_adapter.h"

namespace halvue::stream {

std::string RtspAddressFor(const PanelCore& panel) { return panel.streamPath(); }

}  // namespace halvue::stream

namespace halvue::stream {

StreamKind SelectStream(PanelCore& panel) {
    const CameraEntry entry = panel.entry();
    if (entry.type == kCameraTypeNvrA) return StreamKind::kNvr;
    if (entry.type == kCameraTypeIp && entry.modelCode <= 5) {
        panel.setStreamPath("/nph-c.cgi");
        return StreamKind::kMjpeg;
    }
    return StreamKind::kRtsp;
}

}  // namespace halvue::stream
