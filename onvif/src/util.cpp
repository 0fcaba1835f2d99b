// Digest, Base64 and address helpers; the hashing and coding are libavutil's.
#include <cctype>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "halvue/onvif.h"

namespace halvue::onvif {

std::string Base64Encode(const std::string& bytes) {
    // AV_BASE64_SIZE includes the terminating zero: 3 bytes need 4 characters and so a buffer of
    // 5.
    std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
    if (!av_base64_encode(out.data(), static_cast<int>(out.size()),
                          reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int>(bytes.size())))
        return {};
    // Cuts off the terminating zero and any unused tail, leaving only the encoded characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Decodes into a local string and moves it to `bytes` only on success, so a failed call leaves the
// caller's value alone. Input above 4096 characters is refused before anything is allocated.
bool Base64Decode(const std::string& text, std::string& bytes) {
    if (text.size() > 4096)
        return false;
    std::string out(AV_BASE64_DECODE_SIZE(text.size()) + 1, '\0');
    const int n = av_base64_decode(reinterpret_cast<uint8_t*>(out.data()), text.c_str(),
                                   static_cast<int>(out.size()));
    if (n < 0)
        return false;
    // The buffer was sized from the text length, padding included, so it is cut to the count
    // really decoded: "TQ==" gives 1 byte.
    out.resize(static_cast<size_t>(n));
    bytes = std::move(out);
    return true;
}

// Computes Base64(SHA-1(nonce + created + password)). The nonce goes in as its raw bytes, not its
// Base64 form, and `created` must be the very text sent with it, or the receiver computes another
// digest. Empty when the hash context cannot be allocated.
std::string PasswordDigest(const std::string& nonce, const std::string& created,
                           const std::string& password) {
    AVSHA* sha = av_sha_alloc();
    if (!sha)
        return {};
    // 160 bits selects SHA-1, hence the 20-byte digest below.
    av_sha_init(sha, 160);
    const std::string text = nonce + created + password;
    av_sha_update(sha, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    uint8_t digest[20];
    av_sha_final(sha, digest);
    av_free(sha);
    return Base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Splits a plain http URL into host, port and path. `out` is written only after every check has
// passed, and its port keeps the HttpAddress default when the URL names none.
bool ParseHttpAddress(const std::string& url, HttpAddress& out) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || url.size() > 1024)
        return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i])
            return false;
    // Spaces, control characters and non-ASCII bytes are refused, so no line break can get into a
    // host or path taken from the URL.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    const size_t hostStart = scheme.size();
    size_t slash = url.find('/', hostStart);
    std::string authority =
        url.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
    HttpAddress a;
    a.path = slash == std::string::npos ? "/" : url.substr(slash);
    if (authority.find('@') != std::string::npos)
        return false;
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // The brackets are stripped, so an IPv6 host is stored bare; after them only ":port" or
        // nothing may follow.
        a.host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        // Splitting at the first colon makes an IPv6 address without brackets fail: "fe80::1"
        // leaves ":1" as the port, which is not all digits.
        const size_t colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (a.host.empty() || a.host.size() >= 64)
        return false;
    if (hasPort) {
        // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before
        // the range check.
        if (portText.empty() || portText.size() > 5)
            return false;
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9')
                return false;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            return false;
        a.port = port;
    }
    out = std::move(a);
    return true;
}

}  // namespace halvue::onvif
