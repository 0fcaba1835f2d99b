// The certificate check of an rtsps:// camera, made with a TLS handshake of our own before the
// media library connects: the library's RTSP client neither verifies the peer nor shows its
// certificate.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "halvue/config/camera_extra.h"

namespace halvue {

// The authorities a certificate is checked against.
inline constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

enum class CertificateVerdict {
    kTrusted,          // an authority of the system's store vouches for it, for this host
    kPinned,           // the one the user accepted
    kUnknown,          // neither: the user is asked (the fingerprint is in `seen`)
    kChanged,          // the user accepted another one, and no authority vouches for this one
    kRefused,          // the connection was refused
    kNoAnswer,         // no connection or handshake within the time limit
    kHostNotFound,     // the name did not resolve
    kHandshakeFailed,  // the peer does not speak TLS, or spoke it wrongly
    kStopped,          // `stop` said so
};

struct CertificateCheck {
    CertificateVerdict verdict = CertificateVerdict::kHandshakeFailed;
    CertificatePin seen;  // the peer's certificate, once the handshake got that far

    bool accepted() const {
        return verdict == CertificateVerdict::kTrusted || verdict == CertificateVerdict::kPinned;
    }
};

// Host (without brackets) and port (322 when none is given) of an rtsps:// address; false for
// any other address. Thread-safe.
bool RtspsEndpoint(std::string_view address, std::string& host, int& port);

// Connects to host:port, shakes hands as a TLS client for `host` and judges the certificate
// the peer shows, against `caFile` and `pin`. Blocks for at most `limit`; `stop` is asked
// about ten times a second. Thread-safe.
CertificateCheck CheckServerCertificate(const std::string& host, int port,
                                        const CertificatePin& pin, std::chrono::milliseconds limit,
                                        const std::function<bool()>& stop,
                                        const std::string& caFile = kSystemCaFile);

}  // namespace halvue
