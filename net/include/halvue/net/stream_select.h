// Connect-time choice of stream kind and path (with the camera probes) and RTSP addresses.
#pragma once

#include <string>
#include <string_view>

#include "halvue/config/camera_extra.h"
#include "halvue/config/records.h"
#include "halvue/net/http_client.h"

namespace halvue {

enum class StreamKind { kRtsp, kMjpeg, kNvr };

// "rtsp", "mjpeg" or "nvr".
const char* StreamKindName(StreamKind kind);

// What the network code needs of a camera entry. Plain value; copy freely; not synchronised.
struct CameraTarget {
    static constexpr size_t kTextLimit = 49;  // bytes of the host kept

    int type = kCameraTypeIp;
    int model = 0;
    int number = 0;
    int streamPort = 0;
    int httpPort = 0;
    std::string host;  // UTF-8, cut to kTextLimit bytes on a character boundary
    // UTF-8, whole: a login cut short is only refused by the camera.
    std::string user, password;
    std::string streamAddress;                   // generic models: the entry's own stream address
    int32_t rtspTransport = kRtspTransportAuto;  // RtspTransport
    CertificatePin trustedCertificate;           // rtsps://: the certificate the user accepted

    static CameraTarget FromCamera(const Camera& entry);
    static CameraTarget FromCamera(const Camera& entry, const CameraExtra& extra);
};

// The panel's stream path field holds at most this many bytes.
inline constexpr size_t kStreamPathLimit = 255;

struct StreamChoice {
    StreamKind kind = StreamKind::kRtsp;
    std::string path;  // the Motion-JPEG HTTP path, an RTSP address, or empty
};

// Runs the connect-time selection, probing the camera over `http` where the model asks for it
// (blocking for up to the client's time limits per request; the owner's cancel flag ends it).
// Never fails: a failed probe only changes the choice. Leaves `http` closed. Call from the
// thread that owns `http`.
StreamChoice SelectStream(const CameraTarget& target, HttpClient& http);

// The choice for the generic models, without probes: "Generic RTSP" gives the RTSP address
// made of the stream address (a full rtsp:// or rtsps:// address gets the user and password
// inserted unless it carries its own; anything else is a path on the entry's host and RTSP
// port), "Generic HTTP" the Motion-JPEG path (a full http:// address gives its path; host and
// port are the entry's). Any other model gives an RTSP choice with an empty path. Thread-safe.
StreamChoice SelectGenericStream(const CameraTarget& target);

// `text` percent-encoded for the user or password part of an address: everything except
// letters, digits, "-._~!$&'()*+,;=" and the bytes of UTF-8 sequences becomes %XX, so '@',
// ':', '/' and '%' cannot end or split the part. Thread-safe.
std::string PercentEncodeUserInfo(std::string_view text);

// The most bytes of "user:password" (as written in the address) that FFmpeg's RTSP client
// keeps; it cuts a longer login silently, and the camera then refuses it.
inline constexpr size_t kRtspLoginLimit = 127;
// False when the user and password part of `address` is longer than kRtspLoginLimit.
// Thread-safe.
bool RtspLoginFits(std::string_view address);

// The RTSP address the RTSP session opens; `streamPath` is the path field set by SelectStream.
// Empty for entries without an address template. Contains the password in the clear: use
// MaskRtspPassword before showing or logging it. Thread-safe.
std::string BuildRtspAddress(const CameraTarget& target, std::string_view streamPath);

// `address` with the password of "rtsp://user:password@..." (any user, plain or
// percent-encoded) replaced by "****"; unchanged when it carries no password. Thread-safe.
std::string MaskRtspPassword(std::string_view address);

// The text between the first and second single quote of a probe reply, or false when there is
// none (no quote, or the quote is the last byte). Exposed for tests.
bool QuotedAccessName(std::string_view reply, std::string& name);

}  // namespace halvue
