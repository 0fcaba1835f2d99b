/*
 * Picks how a camera is streamed and sends the HTTP requests that open a recorder's stream.
 * SelectStream maps the panel's entry to a stream kind and, for Motion-JPEG, stores the path on
 * the panel. NvrTarget::of copies address and login, and the requests work from that copy. A
 * playback first needs an identifier, which RequestNvrStream puts into its URI; on success the
 * client is left open for reading the media.
 */
#include "net_adapter.h"

#include <cstdio>

namespace halvue::stream {

std::string RtspAddressFor(const PanelCore& panel) { return panel.streamPath(); }

}  // namespace halvue::stream

namespace halvue::stream {

StreamKind SelectStream(PanelCore& panel) {
    const CameraEntry entry = panel.entry();
    if (entry.type == kCameraTypeNvrA) return StreamKind::kNvr;
    // An entry that matches neither test falls through to RTSP, with the panel's stream path left
    // as it was.
    if (entry.type == kCameraTypeIp && entry.modelCode <= 5) {
        panel.setStreamPath("/nph-c.cgi");
        return StreamKind::kMjpeg;
    }
    return StreamKind::kRtsp;
}

}  // namespace halvue::stream

namespace halvue::stream {

NvrTarget NvrTarget::of(const PanelCore& panel) {
    const CameraEntry entry = panel.entry();
    NvrTarget t;
    t.type = entry.type;
    t.number = entry.cameraNumber;
    t.httpPort = entry.httpPort;
    t.host = panel.hostA();
    t.user = panel.userA();
    t.password = panel.passwordA();
    return t;
}

namespace {
int Ask(HttpClient& client, const NvrTarget& t, const std::string& uri) {
    return client.Request(t.httpPort, t.host.c_str(), t.user.c_str(), t.password.c_str(), uri.c_str());
}
// A camera is a bit within a group of 16 plus the group's number. Camera 18 gives 17 & 15 = 1, so
// mask 2, and VideoType gives 17 >> 4 = 1.
unsigned CameraMask(int number) { return 1u << ((number - 1) & 15); }
int VideoType(int number) { return (number - 1) >> 4; }
}  // namespace

int RegisterNvrEStream(HttpClient& client, const NvrTarget& target, std::string& identifier) {
    identifier.clear();
    const int result = Ask(client, target, "/cgi-bin/Playback.cgi?cmd=register_stream");
    if (result != 0) return result;
    char reply[256] = {};
    const int n = client.Read(reply, 255);
    client.Close();
    // An empty body counts as a failure, so 0 is returned only with a non-empty identifier.
    if (n <= 0) return -1;
    identifier.assign(reply, static_cast<size_t>(n));
    return 0;
}

std::string MakeNvrASessionId() {
    const platform::SystemTime now = platform::localNow();
    const int64_t seconds = platform::localToSeconds(now);
    char text[16];
    // The last three digits of the seconds, then the milliseconds: 1234567 s and 89 ms give
    // 567089.
    std::snprintf(text, sizeof text, "%06d", static_cast<int>((seconds % 1000) * 1000 + now.milliseconds));
    return text;
}

int RequestNvrStream(HttpClient& client, const NvrTarget& target, const std::string& identifier,
                     uint32_t startSeconds) {
    char uri[512];
    if (target.type == kCameraTypeNvrE) {
        std::snprintf(uri, sizeof uri,
                      "/cgi-bin/Playback.cgi?cmd=stream_ctrl&stream_id=%s&camera=%u&audio=0&video_type=%d"
                      "&action=start&start_time=%u",
                      identifier.c_str(), CameraMask(target.number), VideoType(target.number), startSeconds);
        return Ask(client, target, uri);
    }
    if (identifier.empty()) {
        std::snprintf(uri, sizeof uri, "/Media/Streaming?deviceid=%d", target.number);
        return Ask(client, target, uri);
    }
    std::snprintf(uri, sizeof uri, "/Media/SyncPlayback?deviceid=%d&syncsession=%s", target.number,
                  identifier.c_str());
    const int result = Ask(client, target, uri);
    if (result != 0) return result;
    // `client` is still carrying the media body, so the control requests need a client of their
    // own.
    HttpClient control;
    // The literal 000 turns seconds into milliseconds as text, without 32-bit overflow: 1700000000
    // becomes 1700000000000.
    std::snprintf(uri, sizeof uri, "/Media/SyncPlayback/SetCurrentTime?syncsession=%s&currenttime=%u000",
                  identifier.c_str(), startSeconds);
    Ask(control, target, uri);
    control.Close();
    std::snprintf(uri, sizeof uri, "/Media/SyncPlayback/Play?syncsession=%s", identifier.c_str());
    control.Get(uri);
    control.Close();
    return 0;
}

}  // namespace halvue::stream
