// HTTP Basic and Digest (RFC 2617, qop "auth") checking on the server side.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "http.h"

namespace halvue::camsim {

enum class AuthMode { None, Basic, Digest };

// Checks every request against one user and password. Thread-safe: one instance serves all
// connections (issued Digest nonces are kept under a lock).
class Authenticator {
public:
    Authenticator(AuthMode mode, std::string user, std::string password);

    struct Outcome {
        bool allowed = false;
        std::string user;       // the user that was accepted, for the log
        std::string challenge;  // "WWW-Authenticate: ...\r\n" to send with a 401
    };
    Outcome check(const Request& request);

    static constexpr const char* kRealm = "halvue-camsim";

private:
    std::string newNonce();
    bool checkDigest(const Request& request, const std::string& credentials);

    AuthMode mode_;
    std::string user_;
    std::string password_;
    std::mutex mutex_;
    struct NonceState {
        std::chrono::steady_clock::time_point issued;
        uint64_t lastCount = 0;  // highest nc accepted, so a replayed response is refused
    };
    std::map<std::string, NonceState> nonces_;
};

// Lower-case hexadecimal MD5 of `text`.
std::string md5Hex(const std::string& text);

}  // namespace halvue::camsim
