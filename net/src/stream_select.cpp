/*
 * Decides which stream to open for a camera and builds its address. A camera entry is first
 * flattened into a CameraTarget; SelectStream turns that into a kind and a path, asking the camera
 * over HTTP for some models, and BuildRtspAddress then makes the RTSP address from the same target
 * and that path. The two share the same split by type, model and number, so a range changed in one
 * has to be changed in the other.
 */
#include "halvue/net/stream_select.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "halvue/platform/text.h"

namespace halvue {
namespace {

std::string Format(const char* format, auto... args) {
    char text[512];
    // snprintf returns the length the full text would have had, so a long result is clipped to the
    // 511 characters that are really in the buffer.
    const int n = std::snprintf(text, sizeof text, format, args...);
    return n < 0 ? std::string()
                 : std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// Fits `path` into the panel's path field without ending inside a character.
std::string FitPath(std::string path) {
    // The extra byte is for the terminator, which the conversion back to a string relies on.
    char field[kStreamPathLimit + 1];
    platform::CopyToBuffer(field, path);
    return field;
}

// Requests `uri` and reads up to `limit` body bytes; false when the request failed.
bool Probe(HttpClient& http, const CameraTarget& t, const std::string& uri, int limit,
           std::string& reply) {
    // Callers reuse one reply for several probes, so an earlier answer must not survive a failed
    // request.
    reply.clear();
    const int result =
        http.Request(t.httpPort, t.host.c_str(), t.user.c_str(), t.password.c_str(), uri.c_str());
    if (result != HttpClient::kOk) {
        http.Close();
        return false;
    }
    char body[256];
    // One read of at most 256 bytes: a marker further into the body is not seen. An empty body
    // still counts as success and leaves the reply empty, so the callers' searches fail.
    const int n = http.Read(body, std::min<int>(limit, sizeof body));
    http.Close();
    if (n > 0)
        reply.assign(body, static_cast<size_t>(n));
    return true;
}

// "user:password@" with both parts percent-encoded; empty without a user or password.
std::string Credentials(const CameraTarget& t) {
    if (t.user.empty() && t.password.empty())
        return {};
    // With just one part set the colon stays: user "admin" without a password gives "admin:@".
    return PercentEncodeUserInfo(t.user) + ":" + PercentEncodeUserInfo(t.password) + "@";
}

// "rtsp://user:password@" as the listed models always build it, empty or not.
std::string ListedPrefix(const CameraTarget& t) {
    return "rtsp://" + PercentEncodeUserInfo(t.user) + ":" + PercentEncodeUserInfo(t.password) +
           "@";
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is lowered, so the prefix has to be passed in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Host for an address: an IPv6 literal needs brackets before the port.
std::string HostPart(const std::string& host) {
    // "::1" becomes "[::1]"; a host already in brackets is left alone.
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        return "[" + host + "]";
    return host;
}

// Spaces are not allowed in a request line or an address; everything else is kept as typed.
std::string EscapeSpaces(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string GenericRtspAddress(const CameraTarget& t) {
    const std::string_view a = t.streamAddress;
    for (std::string_view scheme : {std::string_view("rtsp://"), std::string_view("rtsps://")}) {
        if (!StartsWithNoCase(a, scheme))
            continue;
        // A full address: the user and password go in unless it names its own.
        const std::string_view rest = a.substr(scheme.size());
        // The '@' is looked for before the path begins, so one inside a path or query does not
        // pass for a login.
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.find('@') != std::string_view::npos)
            return EscapeSpaces(std::string(scheme) + std::string(rest));
        return EscapeSpaces(std::string(scheme) + Credentials(t) + std::string(rest));
    }
    // Anything else, another scheme included, is a path on the camera: the address given to
    // the media library never picks a protocol or a local file.
    std::string path = EscapeSpaces(a);
    // "live/ch 1" becomes "/live/ch%201", and an empty address becomes "/".
    if (!path.starts_with('/'))
        path.insert(0, "/");
    return "rtsp://" + Credentials(t) + HostPart(t.host) + ":" + std::to_string(t.streamPort) +
           path;
}

std::string GenericHttpPath(const CameraTarget& t) {
    std::string_view a = t.streamAddress;
    if (StartsWithNoCase(a, "http://")) {
        const std::string_view rest = a.substr(7);
        // Just the path and query are kept from a full address. A query directly after the host
        // starts the path too, so "?x=1" ends up as "/?x=1".
        const size_t slash = rest.find_first_of("/?");
        a = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path = EscapeSpaces(a);
    if (!path.starts_with('/'))
        path.insert(0, "/");
    return path;
}

}  // namespace

std::string PercentEncodeUserInfo(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // isalnum needs a non-negative value, and the shift below has to index kHex within 0 to
        // 15; a plain char may be negative.
        const auto u = static_cast<unsigned char>(c);
        // Bytes of UTF-8 sequences stay as they are: they cannot end or split the part, and
        // escaping them would triple what the media library has to keep of the login.
        if (u >= 0x80 || std::isalnum(u) != 0 ||
            (u != 0 && std::strchr("-._~!$&'()*+,;=", c) != nullptr)) {
            out += c;
        } else {
            out += '%';
            // High four bits first: '@' is 0x40 and gives "%40", ':' is 0x3A and gives "%3A".
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool RtspLoginFits(std::string_view address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return true;
    const std::string_view rest = address.substr(scheme + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The position of the last '@' equals the byte length of the login before it, counted as
    // encoded. A login of exactly the limit still fits, and so does an address without one.
    const size_t at = authority.rfind('@');
    return at == std::string_view::npos || at <= kRtspLoginLimit;
}

StreamChoice SelectGenericStream(const CameraTarget& t) {
    StreamChoice choice;
    if (t.model == kModelGenericHttp) {
        choice.kind = StreamKind::kMjpeg;
        choice.path = GenericHttpPath(t);
    } else if (t.model == kModelGenericRtsp) {
        // The path is a complete address here, not a path on the camera; BuildRtspAddress hands it
        // back unchanged.
        choice.path = GenericRtspAddress(t);
    }
    return choice;
}

const char* StreamKindName(StreamKind kind) {
    switch (kind) {
        case StreamKind::kMjpeg:
            return "mjpeg";
        case StreamKind::kNvr:
            return "nvr";
        case StreamKind::kRtsp:
            // Leaves the switch for the shared return, which also covers a value outside the
            // enumerators.
            break;
    }
    return "rtsp";
}

// Leaves the stream address, transport and certificate at their defaults; the overload taking a
// CameraExtra fills those.
CameraTarget CameraTarget::FromCamera(const Camera& entry) {
    // The host passes through a fixed buffer, so it is held to kTextLimit bytes.
    char host[kTextLimit + 1];
    platform::CopyToBuffer(host, entry.address);
    CameraTarget t;
    t.type = entry.type;
    t.model = entry.modelCode;
    t.number = entry.cameraNumber;
    t.streamPort = entry.streamPort;
    t.httpPort = entry.httpPort;
    t.host = host;
    t.user = entry.userId;
    t.password = entry.password;
    return t;
}

CameraTarget CameraTarget::FromCamera(const Camera& entry, const CameraExtra& extra) {
    CameraTarget t = FromCamera(entry);
    // A stream address stored for a listed model is ignored, since its path follows from the model
    // and number.
    if (IsGenericModel(entry.modelCode))
        t.streamAddress = extra.streamAddress;
    t.rtspTransport = extra.rtspTransport;
    t.trustedCertificate = extra.trustedCertificate;
    return t;
}

bool QuotedAccessName(std::string_view reply, std::string& name) {
    name.clear();
    const size_t first = reply.find('\'');
    // A quote as the last byte has nothing after it and counts as no name.
    if (first == std::string_view::npos || first + 1 >= reply.size())
        return false;
    const size_t second = reply.find('\'', first + 1);
    // From "x='live'" this takes "live". Without a closing quote, as when the reply was cut at the
    // read limit, the rest of the reply is the name. Two adjacent quotes give an empty name and
    // still succeed.
    name = reply.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    return true;
}

StreamChoice SelectStream(const CameraTarget& t, HttpClient& http) {
    StreamChoice choice;
    if (t.type == kCameraTypeNvrA) {
        choice.kind = StreamKind::kNvr;
        return choice;
    }
    // No request is needed: BuildRtspAddress derives this address from the camera number alone.
    if (t.type == kCameraTypeNvrE)
        return choice;
    if (t.type != kCameraTypeIp)
        return choice;
    // Asked before the model comparisons below, so a generic code is not taken for a listed model.
    if (IsGenericModel(t.model))
        return SelectGenericStream(t);
    if (t.model <= 5) {
        choice.kind = StreamKind::kMjpeg;
        choice.path = "/nph-c.cgi";
        return choice;
    }
    // Numbers count from 1; stopping here keeps zero and negative ones out of the requests below.
    if (t.number <= 0)
        return choice;

    std::string reply;
    if (t.model == 22 || (t.model == 21 && t.number <= 20)) {
        if (Probe(http, t, Format("/cgi-bin/cmd/encoder?CHANNEL=%d&VIDEO_ENCODER", t.number), 256,
                  reply) &&
            reply.find("'MJPEG'") != std::string::npos) {
            choice.kind = StreamKind::kMjpeg;
            choice.path = Format("/cgi-bin/cmd/encoder?CHANNEL=%d&GET_STREAM=VIDEO", t.number);
        }
        // Without the MJPEG marker, or when the probe failed, the path stays empty and
        // BuildRtspAddress makes "/stream" plus the number.
        return choice;
    }
    if (t.model == 21 && t.number <= 30) {
        // Numbers up to 20 have returned above, so this is 21 to 30 and s runs from 0 to 9: number
        // 23 asks about s2.
        const int s = t.number - 21;
        std::string name;
        // The order matters: the second probe overwrites the reply, so the codec has to be checked
        // first. A failure at either step falls through to the RTSP name.
        if (Probe(http, t, Format("/cgi-bin/admin/getparam.cgi?videoin_c0_s%d_codectype", s), 256,
                  reply) &&
            reply.find("'mjpeg'") != std::string::npos &&
            Probe(http, t, Format("/cgi-bin/admin/getparam.cgi?network_http_s%d_accessname", s),
                  255, reply) &&
            QuotedAccessName(reply, name)) {
            choice.kind = StreamKind::kMjpeg;
            choice.path = FitPath("/" + name);
            return choice;
        }
        if (Probe(http, t, Format("/cgi-bin/admin/getparam.cgi?network_rtsp_s%d_accessname", s),
                  255, reply) &&
            QuotedAccessName(reply, name)) {
            choice.path =
                FitPath(ListedPrefix(t) + t.host + ":" + std::to_string(t.httpPort) + "/" + name);
        }
    }
    return choice;
}

std::string BuildRtspAddress(const CameraTarget& t, std::string_view streamPath) {
    const std::string prefix = ListedPrefix(t) + t.host + ":" + std::to_string(t.streamPort);
    // The address counts from 0, so number 1 ends in "/3GPP/0".
    if (t.type == kCameraTypeNvrE)
        return prefix + "/3GPP/" + std::to_string(t.number - 1);
    if (t.type != kCameraTypeIp)
        return {};
    if (IsGenericModel(t.model))
        return t.model == kModelGenericRtsp ? std::string(streamPath) : std::string();
    switch (t.model) {
        case 11:
        case 12:
            return prefix + "/streaming/channels/" + std::to_string(t.number - 1);
        case 21:
            if (t.number <= 20)
                return prefix + "/stream" + std::to_string(t.number);
            // SelectStream must have run for these numbers, as the address holds a name read from
            // the camera; it is empty if none was found.
            if (t.number <= 30)
                return std::string(streamPath);
            return prefix + "/h264";
        case 22:
            return prefix + "/stream" + std::to_string(t.number);
        default:
            return {};
    }
}

std::string MaskRtspPassword(std::string_view address) {
    // Any password in the authority is hidden, whoever's it is: addresses typed or found may
    // carry their own.
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::string(address);
    const size_t start = scheme + 3;
    // Without a path or query the search gives npos, and the minimum turns that into the end of
    // the address.
    const size_t end = std::min(address.size(), address.find_first_of("/?#", start));
    const std::string_view authority = address.substr(start, end - start);
    // The last '@' ends the login, so a password with an unescaped '@' is hidden whole.
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    // The first colon ends the user name. One after the '@' belongs to the host or port, which
    // means there is no password to hide.
    const size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon > at)
        return std::string(address);
    // "u:p@cam" becomes "u:****@cam"; the fixed four stars do not reveal the length.
    return std::string(address.substr(0, start + colon + 1)) + "****" +
           std::string(address.substr(start + at));
}

}  // namespace halvue
