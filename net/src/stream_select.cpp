#include "halvue/net/stream_select.h"

#include <cstdio>

#include "halvue/platform/text.h"

namespace halvue {
namespace {

std::string Format(const char* format, auto... args) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return n < 0 ? std::string() : std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// Fits `path` into the panel's path field without ending inside a character.
std::string FitPath(std::string path) {
    char field[kStreamPathLimit + 1];
    platform::CopyToBuffer(field, path);
    return field;
}

// Requests `uri` and reads up to `limit` body bytes; false when the request failed.
bool Probe(HttpClient& http, const CameraTarget& t, const std::string& uri, int limit, std::string& reply) {
    reply.clear();
    const int result = http.Request(t.httpPort, t.host.c_str(), t.user.c_str(), t.password.c_str(), uri.c_str());
    if (result != 0) {
        http.Close();
        return false;
    }
    char body[256];
    const int n = http.Read(body, std::min<int>(limit, sizeof body));
    http.Close();
    if (n > 0) reply.assign(body, static_cast<size_t>(n));
    return true;
}

}  // namespace

const char* StreamKindName(StreamKind kind) {
    switch (kind) {
    case StreamKind::kMjpeg: return "mjpeg";
    case StreamKind::kNvr: return "nvr";
    case StreamKind::kRtsp: break;
    }
    return "rtsp";
}

CameraTarget CameraTarget::FromEntry(const CameraEntry& entry) {
    auto text = [](const char16_t* field, size_t capacity) {
        char out[kTextLimit + 1];
        platform::CopyToBuffer(out, platform::FieldToUtf8(field, capacity));
        return std::string(out);
    };
    CameraTarget t;
    t.type = entry.type;
    t.model = entry.modelCode;
    t.number = entry.cameraNumber;
    t.streamPort = entry.streamPort;
    t.httpPort = entry.httpPort;
    t.host = text(entry.address, std::size(entry.address));
    t.user = text(entry.userId, std::size(entry.userId));
    t.password = text(entry.password, std::size(entry.password));
    return t;
}

bool QuotedAccessName(std::string_view reply, std::string& name) {
    name.clear();
    const size_t first = reply.find('\'');
    if (first == std::string_view::npos || first + 1 >= reply.size()) return false;
    const size_t second = reply.find('\'', first + 1);
    name = reply.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    return true;
}

StreamChoice SelectStream(const CameraTarget& t, HttpClient& http) {
    StreamChoice choice;
    if (t.type == kCameraTypeNvrA) {
        choice.kind = StreamKind::kNvr;
        return choice;
    }
    if (t.type == kCameraTypeNvrE) return choice;
    if (t.type != kCameraTypeIp) return choice;
    if (t.model <= 5) {
        choice.kind = StreamKind::kMjpeg;
        choice.path = "/nph-c.cgi";
        return choice;
    }
    if (t.number <= 0) return choice;

    std::string reply;
    if (t.model == 22 || (t.model == 21 && t.number <= 20)) {
        if (Probe(http, t, Format("/cgi-bin/cmd/encoder?CHANNEL=%d&VIDEO_ENCODER", t.number), 256, reply) &&
            reply.find("'MJPEG'") != std::string::npos) {
            choice.kind = StreamKind::kMjpeg;
            choice.path = Format("/cgi-bin/cmd/encoder?CHANNEL=%d&GET_STREAM=VIDEO", t.number);
        }
        return choice;
    }
    if (t.model == 21 && t.number <= 30) {
        const int s = t.number - 21;
        std::string name;
        if (Probe(http, t, Format("/cgi-bin/admin/getparam.cgi?videoin_c0_s%d_codectype", s), 256, reply) &&
            reply.find("'mjpeg'") != std::string::npos &&
            Probe(http, t, Format("/cgi-bin/admin/getparam.cgi?network_http_s%d_accessname", s), 255, reply) &&
            QuotedAccessName(reply, name)) {
            choice.kind = StreamKind::kMjpeg;
            choice.path = FitPath("/" + name);
            return choice;
        }
        if (Probe(http, t, Format("/cgi-bin/admin/getparam.cgi?network_rtsp_s%d_accessname", s), 255, reply) &&
            QuotedAccessName(reply, name)) {
            choice.path = FitPath("rtsp://" + t.user + ":" + t.password + "@" + t.host + ":" +
                                  std::to_string(t.httpPort) + "/" + name);
        }
    }
    return choice;
}

std::string BuildRtspAddress(const CameraTarget& t, std::string_view streamPath) {
    const std::string prefix = "rtsp://" + t.user + ":" + t.password + "@" + t.host + ":" + std::to_string(t.streamPort);
    if (t.type == kCameraTypeNvrE) return prefix + "/3GPP/" + std::to_string(t.number - 1);
    if (t.type != kCameraTypeIp) return {};
    switch (t.model) {
    case 11:
    case 12: return prefix + "/streaming/channels/" + std::to_string(t.number - 1);
    case 21:
        if (t.number <= 20) return prefix + "/stream" + std::to_string(t.number);
        if (t.number <= 30) return std::string(streamPath);
        return prefix + "/h264";
    case 22: return prefix + "/stream" + std::to_string(t.number);
    default: return {};
    }
}

std::string MaskRtspPassword(std::string_view address, std::string_view user, std::string_view password) {
    const std::string credentials = "rtsp://" + std::string(user) + ":" + std::string(password) + "@";
    if (!address.starts_with(credentials)) return std::string(address);
    return "rtsp://" + std::string(user) + ":****@" + std::string(address.substr(credentials.size()));
}

}  // namespace halvue
