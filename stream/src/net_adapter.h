// The stream-kind choice and the RTSP address, taken from the network module.
#pragma once

#include <string>

#include "halvue/panel_core.h"

namespace halvue::stream {

// The RTSP address the session opens for the panel's entry (empty when the model has none).
std::string RtspAddressFor(const PanelCore& panel);

}  // namespace halvue::stream

namespace halvue::stream {

enum class StreamKind { kRtsp, kMjpeg, kNvr };

// The connect-time selection: the stream kind, and the stream path it sets on the panel
// (which may probe the camera with the panel's HTTP client on the calling thread).
StreamKind SelectStream(PanelCore& panel);

}  // namespace halvue::stream
