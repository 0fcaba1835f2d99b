// The stream-kind choice and the RTSP address, taken from the network module.
#pragma once

#include <cstdint>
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

namespace halvue::stream {

// The NVR requests a media session makes, on `client` with the panel's entry and texts.
// Each returns the HttpClient::Request result (0: the body is readable).
struct NvrTarget {
    int type = 0;  // kCameraTypeNvrE or kCameraTypeNvrA
    int number = 1;
    int httpPort = 0;
    std::string host, user, password;
    static NvrTarget of(const PanelCore& panel);
};

// NVR-E register_stream: the reply body (up to 255 bytes) becomes `identifier`.
// 0 with a non-empty identifier, else non-zero.
int RegisterNvrEStream(HttpClient& client, const NvrTarget& target, std::string& identifier);
// NVR-A session identifier from the clock.
std::string MakeNvrASessionId();
// The media stream: NVR-A live when `identifier` is empty, else the playback from
// `startSeconds` (NVR-A also sends SetCurrentTime and Play on a second client whose results
// are not checked).
int RequestNvrStream(HttpClient& client, const NvrTarget& target, const std::string& identifier,
                     uint32_t startSeconds);

}  // namespace halvue::stream
