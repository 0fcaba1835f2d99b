/*
 * Decides whether an HTTP request carries the one configured user's credentials and, if not,
 * builds the challenge header to send back. Digest takes two requests: a refused one is answered
 * with a fresh nonce that is stored in a map, and a later one must name that nonce in a response
 * hashed from the password, method and uri. The nonce map is the only state that changes after
 * construction, and each access to it holds the mutex. Nonces leave the map by age, or oldest
 * first when it is full.
 */
#include "auth.h"

#include <cstdio>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
}

namespace halvue::camsim {
namespace {

constexpr auto kNonceLifetime = std::chrono::minutes(10);
constexpr size_t kMaxNonces = 4096;

// Compares without stopping at the first difference, so timing says nothing of the secret.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of each byte pair. A bit once set is never cleared by a later
    // pair, so diff ends at 0 only for equal texts.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Splits `k1="v1", k2=v2` into pairs; quoted values may hold commas.
std::map<std::string, std::string> parseParams(std::string_view s) {
    // Keys are stored in lower case and must be looked up that way. A name without `=` gets an
    // empty value, and a missing closing quote makes the rest of the text the value.
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t')) ++i;
        const size_t keyStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ',') ++i;
        std::string key(s.substr(keyStart, i - keyStart));
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            if (i < s.size() && s[i] == '"') {
                ++i;
                while (i < s.size() && s[i] != '"') {
                    // Drops the backslash and keeps the character after it, so an escaped quote
                    // becomes part of the value instead of ending it.
                    if (s[i] == '\\' && i + 1 < s.size())
                        ++i;
                    value += s[i++];
                }
                ++i;
            } else {
                const size_t vStart = i;
                while (i < s.size() && s[i] != ',') ++i;
                value = std::string(s.substr(vStart, i - vStart));
                while (!value.empty() && value.back() == ' ') value.pop_back();
            }
        }
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        // emplace keeps the first value when a key is repeated. An empty key, as a trailing comma
        // leaves behind, is skipped.
        if (!key.empty())
            out.emplace(key, value);
    }
    return out;
}

}  // namespace

std::string md5Hex(const std::string& text) {
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text.data()),
               static_cast<int>(text.size()));
    // Each write adds two digits and a terminator, which the next write overwrites; the last
    // terminator needs the 33rd byte.
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

Authenticator::Authenticator(AuthMode mode, std::string user, std::string password)
    : mode_(mode), user_(std::move(user)), password_(std::move(password)) {}

// Joins four 32-bit random values into 32 hexadecimal digits and records them with their issue
// time. It locks the mutex itself, and std::mutex is not recursive, so the caller must not hold
// it.
std::string Authenticator::newNonce() {
    static thread_local std::random_device device;
    char hex[33];
    for (int i = 0; i < 4; ++i)
        std::snprintf(hex + 8 * i, 9, "%08x", static_cast<unsigned>(device()));
    std::string nonce(hex, 32);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (auto it = nonces_.begin(); it != nonces_.end();) {
        if (now - it->second.issued > kNonceLifetime)
            it = nonces_.erase(it);
        else
            ++it;
    }
    // Expired entries are gone by now, so a live nonce is evicted only when 4096 of them remain.
    // Removing one before the insert below keeps the map within that limit.
    if (nonces_.size() >= kMaxNonces) {
        auto oldest = nonces_.begin();
        for (auto it = nonces_.begin(); it != nonces_.end(); ++it)
            if (it->second.issued < oldest->second.issued)
                oldest = it;
        nonces_.erase(oldest);
    }
    nonces_[nonce] = NonceState{now, 0};
    return nonce;
}

// Credentials that are malformed, wrong or of another scheme fall through to the same challenge as
// a missing header. In Digest mode each such refusal issues a new nonce.
Authenticator::Outcome Authenticator::check(const Request& request) {
    Outcome out;
    if (mode_ == AuthMode::None) {
        out.allowed = true;
        return out;
    }
    const auto header = request.header("Authorization");
    if (header) {
        if (mode_ == AuthMode::Basic && startsWithIgnoreCase(*header, "Basic ")) {
            const std::string encoded = header->substr(6);
            std::vector<uint8_t> decoded(encoded.size() + 4);
            const int n =
                av_base64_decode(decoded.data(), encoded.c_str(), static_cast<int>(decoded.size()));
            if (n >= 0 && sameText(std::string(decoded.begin(), decoded.begin() + n),
                                   user_ + ":" + password_)) {
                out.allowed = true;
                out.user = user_;
                return out;
            }
        } else if (mode_ == AuthMode::Digest && startsWithIgnoreCase(*header, "Digest ")) {
            if (checkDigest(request, header->substr(7))) {
                out.allowed = true;
                out.user = user_;
                return out;
            }
        }
    }
    if (mode_ == AuthMode::Basic) {
        out.challenge = std::string("WWW-Authenticate: Basic realm=\"") + kRealm + "\"\r\n";
    } else {
        // realm, nonce, qop in this order: clients search for them one after the other.
        out.challenge = std::string("WWW-Authenticate: Digest realm=\"") + kRealm + "\", nonce=\"" +
                        newNonce() + "\", qop=\"auth\"\r\n";
    }
    return out;
}

bool Authenticator::checkDigest(const Request& request, const std::string& credentials) {
    const auto p = parseParams(credentials);
    auto get = [&](const char* key) {
        const auto it = p.find(key);
        return it == p.end() ? std::string() : it->second;
    };
    const std::string nonce = get("nonce");
    if (get("username") != user_ || get("realm") != kRealm || nonce.empty())
        return false;
    // The digest covers the uri it names, so it must be the one requested.
    if (get("uri") != request.target)
        return false;

    const std::string ha1 = md5Hex(user_ + ":" + kRealm + ":" + password_);
    const std::string ha2 = md5Hex(request.method + ":" + get("uri"));
    const std::string qop = get("qop");
    std::string expected;
    uint64_t count = 0;
    if (!qop.empty()) {
        if (qop != "auth")
            return false;
        const std::string nc = get("nc");
        if (nc.size() != 8 || nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        // The check above leaves exactly eight hexadecimal digits, so stoull cannot throw and the
        // value is at most 0xffffffff. The hash below uses the text of nc as sent, not this
        // number.
        count = std::stoull(nc, nullptr, 16);
        expected = md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + get("cnonce") + ":auth:" + ha2);
    } else {
        expected = md5Hex(ha1 + ":" + nonce + ":" + ha2);
    }
    std::string given = get("response");
    // md5Hex writes lower-case digits, so an upper-case response has to be folded before the two
    // are compared.
    for (char& c : given)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    if (!sameText(given, expected))
        return false;

    // The nonce is looked up only once the response has matched, so a wrong response never
    // advances lastCount. Lookup and update share one lock, so two connections sending the same
    // count cannot both pass.
    std::lock_guard lock(mutex_);
    const auto it = nonces_.find(nonce);
    if (it == nonces_.end() ||
        std::chrono::steady_clock::now() - it->second.issued > kNonceLifetime)
        return false;
    if (!qop.empty()) {
        // Counts must rise but may skip: after 00000005, 00000007 passes and 00000005 or 00000003
        // is refused. As lastCount starts at 0, a first count of 00000000 is refused too.
        if (count <= it->second.lastCount)
            return false;
        it->second.lastCount = count;
    }
    return true;
}

}  // namespace halvue::camsim
