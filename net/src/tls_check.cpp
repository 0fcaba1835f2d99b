/*
 * Splits an rtsps address into host and port, and checks the certificate a server presents there.
 * The check connects, completes a TLS handshake without sending a request, fingerprints the
 * certificate and weighs it against a pin and an authority file. Connecting and shaking hands wait
 * through the same function under one deadline and one stop callback. The verdict is set along the
 * way, so an early return already carries its reason.
 */
#include "halvue/net/tls_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace halvue {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRtspsDefaultPort = 322;

bool IsAddressLiteral(const std::string& host) {
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Waits until `fd` is ready for `events`; false at the deadline or a stop (`verdict` says which).
bool WaitReady(int fd, short events, Clock::time_point deadline, const std::function<bool()>& stop,
               CertificateVerdict& verdict) {
    for (;;) {
        if (stop && stop()) {
            verdict = CertificateVerdict::kStopped;
            return false;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            verdict = CertificateVerdict::kNoAnswer;
            return false;
        }
        // Waiting in slices of at most 100 ms lets a stop be noticed soon. Rounding up keeps a
        // remainder under 1 ms from becoming a zero timeout that spins.
        const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
        pollfd p{fd, events, 0};
        const int ready = poll(
            &p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        // An error or hang-up on the socket counts as ready too; the caller learns of it from its
        // next call.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR) {
            verdict = CertificateVerdict::kHandshakeFailed;
            return false;
        }
    }
}

// A connected socket, or -1 with `verdict` set.
int Connect(const std::string& host, int port, Clock::time_point deadline,
            const std::function<bool()>& stop, CertificateVerdict& verdict) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        verdict = CertificateVerdict::kHostNotFound;
        return -1;
    }
    // Stands if no socket can be created for the addresses found.
    verdict = CertificateVerdict::kRefused;
    int connected = -1;
    for (addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            if (!WaitReady(fd, POLLOUT, deadline, stop, verdict)) {
                close(fd);
                // The deadline or a stop ends the whole search, not just this address, and keeps
                // the verdict WaitReady set.
                break;
            }
            socklen_t length = sizeof error;
            // Writable means the attempt has finished, not that it succeeded; the outcome is in
            // SO_ERROR.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
        if (error == 0) {
            connected = fd;
        } else {
            // Each failed address overwrites this, so the last one tried decides what is reported.
            verdict = error == ECONNREFUSED ? CertificateVerdict::kRefused
                                            : CertificateVerdict::kNoAnswer;
            close(fd);
        }
    }
    freeaddrinfo(found);
    return connected;
}

// Frees what was set up on each return path, the session before the credentials it refers to. The
// socket is not owned here and has to be closed separately.
struct Tls {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    ~Tls() {
        if (session != nullptr)
            gnutls_deinit(session);
        if (credentials != nullptr)
            gnutls_certificate_free_credentials(credentials);
    }
};

}  // namespace

bool RtspsEndpoint(std::string_view address, std::string& host, int& port) {
    constexpr std::string_view kScheme = "rtsps://";
    if (address.size() < kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(address[i])) != kScheme[i])
            return false;
    }
    std::string_view rest = address.substr(kScheme.size());
    // The path is cut off first, so an '@' or ':' inside it cannot be mistaken for part of the
    // login or port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        // The brackets are dropped: "[::1]:8322" gives host "::1" and leaves ":8322". The host is
        // written before the port is checked, so it may have changed even when the result is
        // false.
        host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
        }
    } else {
        const size_t colon = rest.find(':');
        host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = rest.substr(colon + 1);
    }
    if (host.empty())
        return false;
    // Also stands when a colon is followed by nothing.
    port = kRtspsDefaultPort;
    if (!portText.empty()) {
        int value = 0;
        for (const char c : portText) {
            // Testing the value before it grows keeps it at 655359 or less, so a long run of
            // digits cannot overflow.
            if (c < '0' || c > '9' || value > 65535)
                return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535)
            return false;
        port = value;
    }
    return true;
}

CertificateCheck CheckServerCertificate(const std::string& host, int port,
                                        const CertificatePin& pin, std::chrono::milliseconds limit,
                                        const std::function<bool()>& stop,
                                        const std::string& caFile) {
    CertificateCheck check;
    const auto deadline = Clock::now() + limit;
    const int fd = Connect(host, port, deadline, stop, check.verdict);
    if (fd < 0)
        return check;
    // Replaces whatever Connect left behind, perhaps from an address that failed before another
    // one worked.
    check.verdict = CertificateVerdict::kHandshakeFailed;
    Tls tls;
    if (gnutls_certificate_allocate_credentials(&tls.credentials) < 0 ||
        gnutls_init(&tls.session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) < 0 ||
        gnutls_set_default_priority(tls.session) < 0 ||
        gnutls_credentials_set(tls.session, GNUTLS_CRD_CERTIFICATE, tls.credentials) < 0) {
        close(fd);
        return check;
    }
    // A missing store only means no authority vouches for anyone.
    gnutls_certificate_set_x509_trust_file(tls.credentials, caFile.c_str(), GNUTLS_X509_FMT_PEM);
    // The server name extension carries DNS names, not address literals.
    if (!IsAddressLiteral(host))
        gnutls_server_name_set(tls.session, GNUTLS_NAME_DNS, host.data(), host.size());
    gnutls_transport_set_int(tls.session, fd);
    int shaken = 0;
    do {
        shaken = gnutls_handshake(tls.session);
        if (shaken == GNUTLS_E_AGAIN || shaken == GNUTLS_E_INTERRUPTED) {
            // GnuTLS reports which way it was blocked: 0 for reading, 1 for writing. Waiting for
            // the wrong one could stall until the deadline.
            const short events = gnutls_record_get_direction(tls.session) == 0 ? POLLIN : POLLOUT;
            if (!WaitReady(fd, events, deadline, stop, check.verdict)) {
                close(fd);
                return check;
            }
        }
    } while (shaken < 0 && gnutls_error_is_fatal(shaken) == 0);
    if (shaken < 0) {
        close(fd);
        check.verdict = CertificateVerdict::kHandshakeFailed;
        return check;
    }
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(tls.session, &count);
    size_t size = sizeof check.seen.sha256;
    // The first entry is the server's own certificate. Without a full fingerprint the verdict
    // remains kHandshakeFailed and seen stays unset.
    if (chain == nullptr || count == 0 ||
        gnutls_fingerprint(GNUTLS_DIG_SHA256, &chain[0], check.seen.sha256, &size) < 0 ||
        size != sizeof check.seen.sha256) {
        gnutls_bye(tls.session, GNUTLS_SHUT_WR);
        close(fd);
        return check;
    }
    check.seen.set = true;
    unsigned status = 0;
    // Both tests are needed: the return value says whether the verification ran, the status what
    // it found, the host name included.
    const bool vouched =
        gnutls_certificate_verify_peers3(tls.session, host.c_str(), &status) == 0 && status == 0;
    gnutls_bye(tls.session, GNUTLS_SHUT_WR);
    close(fd);
    // A matching pin wins, so a self-signed certificate can be accepted. An authority's word comes
    // next, even if the pin differs; kChanged is left for a differing certificate that nobody
    // vouches for.
    if (pin.set && pin == check.seen)
        check.verdict = CertificateVerdict::kPinned;
    else if (vouched)
        check.verdict = CertificateVerdict::kTrusted;
    else
        check.verdict = pin.set ? CertificateVerdict::kChanged : CertificateVerdict::kUnknown;
    return check;
}

}  // namespace halvue
