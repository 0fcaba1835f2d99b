/*
 * Turns raw socket bytes into a Request and sends back replies built as plain strings. A caller
 * reads the head with readRequestHead, hands it to parseRequest, and passes any surplus bytes to
 * readBody, because they already belong to the body. The read and send helpers share one
 * convention: an interrupted call is retried, while a closed peer, a time-out or another error
 * ends the transfer. No state is kept between calls.
 */
#include "http.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvue::camsim {

std::optional<std::string> Request::param(std::string_view key) const {
    for (const auto& [k, v] : query)
        if (k == key)
            return v;
    return std::nullopt;
}

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name))
            return v;
    return std::nullopt;
}

// Folds only A to Z, whatever the locale, so bytes above 0x7f must match exactly. The size check
// also keeps b[i] in range.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A carriage return is stripped only at the end, which lets lines split at '\n' end in either
    // "\r\n" or "\n".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<Request> parseRequest(std::string_view head) {
    Request req;
    size_t lineEnd = head.find('\n');
    std::string_view line = trim(head.substr(0, lineEnd));
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos)
        return std::nullopt;
    // For "GET /a?x=1&y HTTP/1.0" the spaces are at 3 and 12, giving the target "/a?x=1&y". Two
    // spaces in a row after the method make the target empty, which is refused below.
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos)
        return std::nullopt;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = line.substr(sp2 + 1);
    if (req.method.empty() || req.target.empty() || version.substr(0, 5) != "HTTP/")
        return std::nullopt;

    const size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        std::string_view rest = std::string_view(req.target).substr(q + 1);
        // Items are stored as sent, without percent-decoding: "x=1&y" gives ("x", "1") and ("y",
        // ""). Empty items, as in "a&&b", are skipped, and only the first '=' splits.
        while (!rest.empty()) {
            const size_t amp = rest.find('&');
            const std::string_view item = rest.substr(0, amp);
            const size_t eq = item.find('=');
            if (!item.empty()) {
                if (eq == std::string_view::npos)
                    req.query.emplace_back(std::string(item), std::string());
                else
                    req.query.emplace_back(std::string(item.substr(0, eq)),
                                           std::string(item.substr(eq + 1)));
            }
            // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop
            // would never end.
            if (amp == std::string_view::npos)
                break;
            rest.remove_prefix(amp + 1);
        }
    }

    // lineEnd still marks the end of the request line here. The last header needs no newline,
    // since readRequestHead cuts the head off before its terminator.
    while (lineEnd != std::string_view::npos) {
        const size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        const std::string_view h = trim(
            head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start));
        if (h.empty())
            continue;
        const size_t colon = h.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        req.headers.emplace_back(std::string(trim(h.substr(0, colon))),
                                 std::string(trim(h.substr(colon + 1))));
    }
    return req;
}

std::optional<std::string> readRequestHead(int fd, std::string* rest) {
    std::string head;
    char buf[1024];
    // The size is tested before each read, so the last chunk may carry the buffer up to 1023 bytes
    // past this limit.
    while (head.size() < 8192) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        head.append(buf, static_cast<size_t>(n));
        // The whole buffer is searched after each read, so a terminator split across two reads is
        // still found.
        for (const char* end : {"\r\n\r\n", "\n\n"}) {
            const size_t at = head.find(end);
            if (at != std::string::npos) {
                if (rest)
                    *rest = head.substr(at + std::strlen(end));
                return head.substr(0, at);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> readBody(int fd, std::string already, size_t length) {
    std::string body = std::move(already);
    char buf[4096];
    while (body.size() < length) {
        // Asking for no more than is missing leaves bytes after the body in the socket.
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, length - body.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        body.append(buf, static_cast<size_t>(n));
    }
    // Cuts the surplus when more than length bytes had arrived with the head.
    body.resize(length);
    return body;
}

bool sendAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE. A short send is normal and the loop continues from where it stopped.
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string statusLine(int status) {
    const char* reason = "Error";
    switch (status) {
        case 200:
            reason = "OK";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        default:
            break;
    }
    return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
}

// extraHeaders is inserted between complete header lines, so each line in it must end in "\r\n"
// and it must not contain a blank line.
std::string simpleReply(int status, std::string_view body, std::string_view extraHeaders) {
    std::string out = statusLine(status);
    out += "Server: halvue-camsim\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    out += extraHeaders;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: as a signed char, 0xe9 would be widened and printed as ffffffe9.
    // Escaping the backslash itself, as \x5c, keeps a literal "\x0a" in the input distinct from an
    // escaped newline.
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace halvue::camsim
