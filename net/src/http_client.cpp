#include "halvue/net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
}

#include "text_util.h"

namespace halvue {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = std::chrono::seconds(HttpClient::kTimeLimitSeconds);

std::atomic<uint32_t> g_nonceCount{0};

// Case-insensitive search of `needle` in [from, end); null when absent.
const char* FindNoCase(const char* from, const char* end, const char* needle) {
    const size_t n = std::strlen(needle);
    for (const char* p = from; p + n <= end; ++p) {
        if (EqualsNoCase(p, needle, n))
            return p;
    }
    return nullptr;
}

// Copies the text after `key` (which ends in a double quote) up to the next double quote.
// Returns where the next search starts; on a missing key the value is empty.
const char* CopyQuoted(const char* from, const char* end, const char* key, char* out,
                       size_t outSize) {
    out[0] = 0;
    const char* p = FindNoCase(from, end, key);
    if (!p)
        return from;
    p += std::strlen(key);
    size_t n = 0;
    while (p < end && *p != '"') {
        if (n + 1 < outSize)
            out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return p;
}

void Md5Hex(const char* text, size_t length, char out[33]) {
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text), length);
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

// Appends printf output at `used` inside `buffer`; false when it did not fit.
__attribute__((format(printf, 4, 5))) bool Append(char* buffer, size_t size, size_t& used,
                                                  const char* format, ...) {
    if (used >= size)
        return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= size - used)
        return false;
    used += static_cast<size_t>(n);
    return true;
}

// Matches one head terminator at p; its length or 0.
int TerminatorAt(const char* p, const char* end) {
    if (end - p >= 4 && p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n')
        return 4;
    if (end - p >= 2 && ((p[0] == '\r' && p[1] == '\r') || (p[0] == '\n' && p[1] == '\n')))
        return 2;
    return 0;
}

}  // namespace

const char* HttpClientNonce() {
    // Drawn once; a fixed value would let a recorded exchange be replayed against any install.
    static const char* const nonce = [] {
        static char text[17];
        std::random_device device;
        const uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device();
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return text;
    }();
    return nonce;
}

uint32_t HttpNonceCount() {
    return g_nonceCount.load();
}

HttpClient::~HttpClient() {
    CloseSocket();
}

void HttpClient::Reset() {
    CloseSocket();
    std::memset(buffer, 0, sizeof buffer);
    readPos = readEnd = rawEnd = buffer;
    chunked = false;
    chunkLeft = chunksRead = 0;
    userGiven = passwordGiven = false;
    host[0] = user[0] = password[0] = realm[0] = nonce[0] = qop[0] = boundary[0] = 0;
    authMode = 0;
    port = 0;
    connected.store(0);
    cancelStorage.store(0);
    cancelFlag = nullptr;
    cancelValue = 0;
    lastFrameTime = 0;
    postType = postBody = nullptr;
    postLength = 0;
    skipped = 0;
    aborted.store(0);
}

void HttpClient::UseOwnCancelFlag() {
    cancelFlag = &cancelStorage;
    cancelValue = 1;
}

bool HttpClient::Cancelled() const {
    return aborted.load() != 0 || (cancelFlag && cancelFlag->load() == cancelValue);
}

void HttpClient::Abort() {
    aborted.store(1);
    cancelStorage.store(1);
}

bool HttpClient::SkipTooMuch(int64_t n) {
    skipped += n;
    if (skipped <= kSkipLimit)
        return false;
    CloseSocket();
    return true;
}

void HttpClient::CloseSocket() {
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    connected.store(0);
}

void HttpClient::Close() {
    CloseSocket();
}

int HttpClient::Request(int port_, const char* host_, const char* user_, const char* password_,
                        const char* uri) {
    authMode = 0;
    port = port_;
    CopyText(host, sizeof host, host_ ? host_ : "");
    userGiven = user_ != nullptr;
    passwordGiven = password_ != nullptr;
    CopyText(user, sizeof user, user_ ? user_ : "");
    CopyText(password, sizeof password, password_ ? password_ : "");
    // Callers close before a new request; a socket still open here is dropped, not leaked.
    CloseSocket();
    if (cancelFlag)
        cancelFlag->store(cancelValue == 0 ? 1 : 0);
    return Get(uri);
}

int HttpClient::Post(int port_, const char* host_, const char* user_, const char* password_,
                     const char* uri, const char* contentType, const char* body, int length) {
    if (!body || length < 0 || !contentType || std::strpbrk(contentType, "\r\n"))
        return kSendFailed;
    postType = contentType;
    postBody = body;
    postLength = length;
    const int r = Request(port_, host_, user_, password_, uri);
    postType = postBody = nullptr;
    postLength = 0;
    return r;
}

int HttpClient::TimedConnect(const void* address, unsigned addressLength) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int result = 0;
    if (::connect(socket, static_cast<const sockaddr*>(address), addressLength) != 0) {
        if (errno != EINPROGRESS) {
            result = -1;
        } else {
            const auto start = Clock::now();
            for (;;) {
                if (Cancelled()) {
                    result = -2;
                    break;
                }
                pollfd p{socket, POLLOUT, 0};
                const int r = ::poll(&p, 1, 1000);
                if (r > 0) {
                    // Unlike select on the original platform, POLLOUT also reports failures.
                    int error = 0;
                    socklen_t len = sizeof error;
                    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len);
                    result = error == 0 ? 0 : -1;
                    break;
                }
                if (r < 0 && errno != EINTR) {
                    result = -1;
                    break;
                }
                if (Clock::now() - start >= kTimeLimit) {
                    result = -1;
                    break;
                }
            }
        }
    }
    ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
    return result;
}

int HttpClient::TimedReceive(char* destination, size_t length, const Clock::time_point* deadline) {
    const auto end = deadline ? *deadline : Clock::now() + kTimeLimit;
    for (;;) {
        if (Cancelled())
            return -2;
        const ssize_t r = ::recv(socket, destination, length, 0);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < end)
            continue;
        return -1;
    }
}

// Opens `socket` to the stored host and port; 0 or a request result code.
int HttpClient::ConnectToHost() {
    auto openSocket = [this](int family) {
        socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
            return false;
        timeval tv{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    };
    const uint16_t port16 = static_cast<uint16_t>(port);

    sockaddr_in dotted{};
    if (::inet_pton(AF_INET, host, &dotted.sin_addr) == 1) {
        dotted.sin_family = AF_INET;
        dotted.sin_port = htons(port16);
        if (!openSocket(AF_INET) || TimedConnect(&dotted, sizeof dotted) != 0) {
            CloseSocket();
            return kAddressRefused;
        }
        return kOk;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (host[0] == 0 || ::getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return kResolveFailed;
    int result = kNoAddressAccepted;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_port = htons(port16);
        } else if (a->ai_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_port = htons(port16);
        } else {
            continue;
        }
        if (!openSocket(a->ai_family))
            continue;
        const int r = TimedConnect(a->ai_addr, a->ai_addrlen);
        if (r == 0) {
            result = kOk;
            break;
        }
        CloseSocket();
        if (r == -2)
            break;  // cancelled: trying further addresses would only delay the stop
    }
    ::freeaddrinfo(list);
    return result;
}

// Writes the request into `buffer`; its length, or -1 when it does not fit or could not be
// sent as one request line (a line break in the uri would let the uri forge headers).
int HttpClient::BuildRequest(const char* uri) {
    if (std::strpbrk(uri, "\r\n"))
        return -1;
    size_t used = 0;
    const char* method = postBody ? "POST" : "GET";
    if (!Append(buffer, sizeof buffer, used, "%s %s HTTP/1.0\r\nHost: %s\r\n", method, uri, host))
        return -1;
    if (postBody && !Append(buffer, sizeof buffer, used,
                            "Content-Type: %s\r\nContent-Length: %d\r\n", postType, postLength))
        return -1;
    if (authMode == 1) {
        char credentials[sizeof user + sizeof password];
        const int n = std::snprintf(credentials, sizeof credentials, "%s:%s", user, password);
        char encoded[AV_BASE64_SIZE(sizeof credentials)];
        if (!av_base64_encode(encoded, sizeof encoded,
                              reinterpret_cast<const uint8_t*>(credentials), n))
            return -1;
        if (!Append(buffer, sizeof buffer, used, "Authorization: Basic %s\r\n\r\n", encoded))
            return -1;
    } else if (authMode == 2) {
        char text[sizeof buffer + 8];
        char ha1[33], ha2[33], response[33];
        int n = std::snprintf(text, sizeof text, "%s:%s:%s", user, realm, password);
        Md5Hex(text, static_cast<size_t>(n), ha1);
        n = std::snprintf(text, sizeof text, "%s:%s", method, uri);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text)
            return -1;
        Md5Hex(text, static_cast<size_t>(n), ha2);
        const bool withQop = EqualsNoCase(qop, "auth", 4);
        uint32_t count = 0;
        if (withQop) {
            count = g_nonceCount.fetch_add(1) + 1;
            n = std::snprintf(text, sizeof text, "%s:%s:%08x:%s:auth:%s", ha1, nonce, count,
                              HttpClientNonce(), ha2);
        } else {
            n = std::snprintf(text, sizeof text, "%s:%s:%s", ha1, nonce, ha2);
        }
        Md5Hex(text, static_cast<size_t>(n), response);
        bool fits = Append(buffer, sizeof buffer, used,
                           "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", "
                           "uri=\"%s\", response=%s",
                           user, realm, nonce, uri, response);
        // Without qop in the challenge the server computes the RFC 2069 response; announcing
        // qop, nc and cnonce would make it expect the other form.
        if (fits && withQop)
            fits = Append(buffer, sizeof buffer, used, ", qop=auth, nc=%08x, cnonce=\"%s\"", count,
                          HttpClientNonce());
        if (!fits || !Append(buffer, sizeof buffer, used, "\r\n\r\n"))
            return -1;
    } else if (!Append(buffer, sizeof buffer, used, "\r\n")) {
        return -1;
    }
    return static_cast<int>(used);
}

// Receives until a head terminator, the peer's close or a full buffer; 0 or kReceiveFailed.
int HttpClient::ReadHead() {
    // One limit for the whole head: a peer dripping a byte at a time must not hold the
    // caller for longer than a silent one.
    const auto deadline = Clock::now() + kTimeLimit;
    size_t held = 0;
    for (;;) {
        const int r = TimedReceive(buffer + held, sizeof buffer - held, &deadline);
        if (r == 0) {
            CloseSocket();
            break;
        }
        if (r < 0) {
            CloseSocket();
            return kReceiveFailed;
        }
        const size_t from = held > 3 ? held - 3 : 0;
        held += static_cast<size_t>(r);
        bool found = false;
        for (const char* p = buffer + from; p < buffer + held && !found; ++p)
            found = TerminatorAt(p, buffer + held) > 0;
        if (found || held == sizeof buffer) {
            connected.store(1);
            break;
        }
        if (Clock::now() >= deadline) {
            CloseSocket();
            return kReceiveFailed;
        }
    }
    readEnd = buffer + held;
    readPos = readEnd;
    return kOk;
}

int HttpClient::Get(const char* uri) {
    for (;;) {
        boundary[0] = 0;
        skipped = 0;
        CloseSocket();
        readPos = readEnd = rawEnd = buffer;
        chunked = false;
        chunkLeft = chunksRead = 0;

        if (const int r = ConnectToHost(); r != kOk)
            return r;
        const int length = BuildRequest(uri ? uri : "");
        // The head is held back while a body follows, so both usually leave in one segment.
        const int more = postBody && postLength > 0 ? MSG_MORE : 0;
        if (length < 0 ||
            ::send(socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL | more) != length) {
            CloseSocket();
            return kSendFailed;
        }
        for (int sent = 0; postBody && sent < postLength;) {
            const ssize_t n = ::send(socket, postBody + sent,
                                     static_cast<size_t>(postLength - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                CloseSocket();
                return kSendFailed;
            }
            sent += static_cast<int>(n);
        }
        const int r = ReceiveReply();
        if (r != kRetryWithAuth)
            return r;
    }
}

int HttpClient::ReceiveReply() {
    if (ReadHead() != kOk)
        return kReceiveFailed;

    // Walk the head: pick up the multipart boundary and find where the body starts.
    const char* const end = readEnd;
    const char* headEnd = nullptr;
    for (const char* p = buffer; p < end; ++p) {
        if (end - p >= 9 && EqualsNoCase(p, "boundary=", 9)) {
            size_t n = 0;
            boundary[n++] = '-';
            boundary[n++] = '-';
            for (const char* q = p + 9; q < end && n + 1 < sizeof boundary; ++q) {
                const unsigned char c = static_cast<unsigned char>(*q);
                if (c <= 0x20 || c == ';')
                    break;
                boundary[n++] = static_cast<char>(c);
            }
            boundary[n] = 0;
        }
        if (const int t = TerminatorAt(p, end)) {
            headEnd = p;
            readPos = const_cast<char*>(p) + t;
            break;
        }
    }
    if (!headEnd) {
        CloseSocket();
        return kHeadUnterminated;
    }
    const char* const bodyStart = readPos;
    // Some servers answer the 1.0 request with a 1.1 chunked body (ffmpeg's listener does).
    if (const char* field = FindNoCase(buffer, headEnd, "\nTransfer-Encoding:")) {
        const char* lineEnd = field + 1;
        while (lineEnd < headEnd && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        if (FindNoCase(field, lineEnd, "chunked")) {
            chunked = true;
            rawEnd = readEnd;
            readEnd = readPos;
        }
    }
    if (bodyStart - buffer < 13) {
        CloseSocket();
        return kHeadTooShort;
    }
    if (!EqualsNoCase(buffer, "HTTP/1.0 ", 9) && !EqualsNoCase(buffer, "HTTP/1.1 ", 9)) {
        CloseSocket();
        return kNotHttp;
    }
    // Some embedded servers end the status line right after the code.
    const char* code = buffer + 9;
    if (code[0] == '2' && code[1] == '0' && code[2] == '0' &&
        (code[3] == ' ' || code[3] == '\r' || code[3] == '\n'))
        return kOk;

    const bool is401 = std::memcmp(code, "401 ", 4) == 0;
    if (!userGiven || !passwordGiven || authMode != 0 || !is401) {
        int status = 0;
        int digits = 0;
        for (const char* q = code; q < bodyStart && *q >= '0' && *q <= '9' && digits < 9;
             ++q, ++digits)
            status = status * 10 + (*q - '0');
        if (postBody && (status == 400 || status == 500))
            return status;
        CloseSocket();
        if (digits == 0)
            return 21;
        return status < 20 ? 20 : status;
    }

    if (const char* d = FindNoCase(buffer + 13, bodyStart, "WWW-Authenticate: Digest ")) {
        authMode = 2;
        const char* p = d + 25;
        p = CopyQuoted(p, bodyStart, "realm=\"", realm, sizeof realm);
        p = CopyQuoted(p, bodyStart, "nonce=\"", nonce, sizeof nonce);
        CopyQuoted(p, bodyStart, "qop=\"", qop, sizeof qop);
    } else if (FindNoCase(buffer + 13, bodyStart, "WWW-Authenticate: Basic ")) {
        authMode = 1;
    } else {
        CloseSocket();
        return kNoChallenge;
    }
    return kRetryWithAuth;
}

int HttpClient::FillBody() {
    if (!chunked) {
        const int r = TimedReceive(buffer, sizeof buffer);
        if (r > 0) {
            readPos = buffer;
            readEnd = buffer + r;
        }
        return r;
    }
    for (;;) {
        if (chunkLeft == 0) {
            if (const int r = NextChunkHead(); r <= 0)
                return r;
            continue;
        }
        if (readEnd >= rawEnd) {
            const int r = TimedReceive(buffer, sizeof buffer);
            if (r <= 0)
                return r;
            readEnd = buffer;
            rawEnd = buffer + r;
        }
        readPos = readEnd;
        const int64_t n = std::min<int64_t>(chunkLeft, rawEnd - readEnd);
        readEnd += n;
        chunkLeft -= n;
        return static_cast<int>(n);
    }
}

// Reads the size line of the next chunk (after the line break ending the one before) from the
// received bytes: 1 with chunkLeft set, 0 at the last chunk, -1 on bad framing or a receive
// error, -2 when cancelled. Framing bytes count as skipped, so endless framing ends too.
int HttpClient::NextChunkHead() {
    constexpr int kMaxLine = 256;  // size, extensions and line break
    int64_t size = 0;
    int digits = 0;
    int lineBytes = 0;
    bool extension = false;
    bool breakFirst = chunksRead > 0;
    for (;;) {
        if (readEnd >= rawEnd) {
            const int r = TimedReceive(buffer, sizeof buffer);
            if (r <= 0)
                return r;
            readEnd = buffer;
            rawEnd = buffer + r;
        }
        const int b = static_cast<unsigned char>(*readEnd++);
        readPos = readEnd;
        if (++lineBytes > kMaxLine || ++skipped > kSkipLimit)
            return -1;
        if (b == '\n') {
            if (breakFirst && digits == 0 && !extension) {
                breakFirst = false;
                lineBytes = 0;
                continue;
            }
            if (digits == 0)
                return -1;
            break;
        }
        if (b == '\r' || extension)
            continue;
        const int value = b >= '0' && b <= '9'   ? b - '0'
                          : b >= 'a' && b <= 'f' ? b - 'a' + 10
                          : b >= 'A' && b <= 'F' ? b - 'A' + 10
                                                 : -1;
        if (value >= 0 && digits < 15 && !breakFirst) {
            size = size * 16 + value;
            ++digits;
        } else if ((b == ';' || b == ' ' || b == '\t') && digits > 0) {
            extension = true;
        } else {
            return -1;
        }
    }
    ++chunksRead;
    chunkLeft = size;
    return size > 0 ? 1 : 0;  // the last chunk ends the body; its trailer is not needed
}

int HttpClient::Refill() {
    if (!connected.load())
        return -1;
    const int r = FillBody();
    if (r > 0)
        return r;
    CloseSocket();
    return r;
}

int HttpClient::ReadByte() {
    if (readPos >= readEnd) {
        const int r = Refill();
        if (r <= 0)
            return r - 1;
    }
    return static_cast<unsigned char>(*readPos++);
}

int HttpClient::Read(void* destination, int length) {
    char* out = static_cast<char*>(destination);
    int stored = 0;
    while (stored < length) {
        if (!connected.load())
            return -1;
        if (Cancelled()) {
            CloseSocket();
            return -2;
        }
        if (readPos >= readEnd) {
            const int r = FillBody();
            if (r < 0) {
                CloseSocket();
                return r == -2 ? -2 : -3;
            }
            if (r == 0) {
                CloseSocket();
                return stored;
            }
        }
        const int n = static_cast<int>(std::min<ptrdiff_t>(readEnd - readPos, length - stored));
        std::memcpy(out + stored, readPos, static_cast<size_t>(n));
        readPos += n;
        stored += n;
    }
    return stored;
}

int HttpClient::ReadJpegImage(void* destination, int capacity) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    // One attempt never holds more than the largest image taken.
    capacity = std::min(capacity, kMaxJpegImageBytes);
    int count = 0;
    int state = 0;
    int high = 0;
    // Bytes of the current attempt read after its SOI and its first marker byte (segments
    // included): when the attempt turns out not to be an image they were skipped too, so a
    // body of endless fake segments ends like any other garbage.
    int64_t attempt = 0;
    const auto restart = [&] {
        count = 0;
        state = 0;
        const int64_t lost = attempt;
        attempt = 0;
        return SkipTooMuch(lost);
    };
    for (;;) {
        if (!connected.load())
            return -1;
        if (Cancelled()) {
            CloseSocket();
            return -2;
        }
        if (count >= capacity) {
            CloseSocket();
            return -3;
        }
        if (state == 6 && readPos < readEnd) {
            // The entropy-coded data is most of a picture: copy what is buffered up to the
            // next FF at once instead of byte by byte.
            const size_t room =
                static_cast<size_t>(std::min<ptrdiff_t>(readEnd - readPos, capacity - count));
            const void* mark = std::memchr(readPos, 0xFF, room);
            const size_t n = mark != nullptr
                                 ? static_cast<size_t>(static_cast<const char*>(mark) - readPos) + 1
                                 : room;
            std::memcpy(out + count, readPos, n);
            readPos += n;
            count += static_cast<int>(n);
            attempt += static_cast<int64_t>(n);
            if (mark != nullptr)
                state = 7;
            continue;
        }
        const int b = ReadByte();
        if (b == -1)
            return -1;
        if (b < 0)
            return -4;
        if (state < 3 && SkipTooMuch(1))
            return kSkippedTooMuch;
        if (state >= 3)
            ++attempt;
        switch (state) {
            case 0:
                if (b == 0xFF) {
                    out[0] = 0xFF;
                    count = 1;
                    state = 1;
                }
                break;
            case 1:
                if (b == 0xD8) {
                    out[count++] = 0xD8;
                    state = 2;
                } else if (restart()) {
                    return kSkippedTooMuch;
                }
                break;
            case 2:
                if (b == 0xFF) {
                    out[count++] = 0xFF;
                    state = 3;
                } else if (restart()) {
                    return kSkippedTooMuch;
                }
                break;
            case 3:
                out[count++] = static_cast<unsigned char>(b);
                if (b != 0xFF)
                    state = b == 0xDA ? 40 : 4;  // 40: length of the start of scan
                break;
            case 4:
            case 40:
                out[count++] = static_cast<unsigned char>(b);
                high = b;
                state = state == 40 ? 50 : 5;
                break;
            case 5:
            case 50: {
                out[count++] = static_cast<unsigned char>(b);
                int length = high * 256 + b - 2;
                if (length < 0)
                    length = 0;
                if (static_cast<int64_t>(count) + length > capacity) {
                    CloseSocket();
                    return -5;
                }
                const int r = Read(out + count, length);
                if (r < 0)
                    return r == -2 ? -2 : -6;
                count += r;  // a short read means the peer closed; the next pass reports it
                attempt += r;
                state = state == 50 ? 6 : 2;
                break;
            }
            case 6:
                out[count++] = static_cast<unsigned char>(b);
                if (b == 0xFF)
                    state = 7;
                break;
            case 7:
                out[count++] = static_cast<unsigned char>(b);
                if (b == 0xD9) {
                    skipped = 0;
                    return count;
                }
                if (b != 0xFF)
                    state = 6;
                break;
        }
    }
}

int HttpClient::ReadMultipartPart(void* destination, int capacity) {
    if (boundary[0] == 0)
        return Read(destination, capacity);

    // Checks made before every byte; returns 1 to go on or the reader's code.
    auto nextByte = [this](int& byte) {
        if (!connected.load())
            return -1;
        if (Cancelled()) {
            CloseSocket();
            return -2;
        }
        byte = ReadByte();
        if (byte == -1)
            return -1;
        if (byte < -1)
            return -3;
        return 1;
    };

    const size_t boundaryLength = std::strlen(boundary);
    for (size_t matched = 0; matched < boundaryLength;) {
        int b = 0;
        if (const int r = nextByte(b); r != 1)
            return r;
        if (SkipTooMuch(1))
            return kSkippedTooMuch;
        matched = b == static_cast<unsigned char>(boundary[matched]) ? matched + 1 : 0;
    }
    char lineEnd[2];
    const int r2 = Read(lineEnd, 2);
    if (r2 < 2)
        return r2 == -2 ? -2 : r2 < 0 ? -4 : -1;
    if (lineEnd[0] != '\r' || lineEnd[1] != '\n') {
        CloseSocket();
        return -5;
    }

    char headers[256];
    size_t kept = 0;
    static constexpr char kBlank[] = "\r\n\r\n";
    for (size_t matched = 0; matched < 4;) {
        int b = 0;
        if (const int r = nextByte(b); r != 1)
            return r;
        if (SkipTooMuch(1))
            return kSkippedTooMuch;
        if (kept < sizeof headers)
            headers[kept++] = static_cast<char>(b);
        matched = b == kBlank[matched] ? matched + 1 : 0;
    }
    const char* field = FindNoCase(headers, headers + kept, "Content-Length: ");
    if (!field) {
        CloseSocket();
        return -8;
    }
    int64_t length = 0;
    for (const char* p = field + 16; p < headers + kept && *p >= '0' && *p <= '9'; ++p) {
        length = length * 10 + (*p - '0');
        if (length > capacity)
            break;  // already too big; stop before it can overflow
    }
    if (length == 0)
        return 0;  // an empty part is not progress: `skipped` keeps counting
    if (length > capacity) {
        CloseSocket();
        return -7;
    }
    const int n = Read(destination, static_cast<int>(length));
    if (n < length) {
        CloseSocket();
        if (n == -2)
            return -2;
        return n < 0 ? -6 : -1;
    }
    skipped = 0;
    return n;
}

int HttpClient::ReadNvrFrame(void* destination, int capacity) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    // Reads one fixed piece; 1 when whole, else the reader's code.
    auto piece = [this](void* to, int size, int errorCode) {
        if (!connected.load())
            return -1;
        if (Cancelled()) {
            CloseSocket();
            return -2;
        }
        const int n = Read(to, size);
        if (n == size)
            return 1;
        CloseSocket();
        if (n == -2)
            return -2;
        return n < 0 ? errorCode : -1;
    };

    unsigned char head[32];
    if (const int r = piece(head, 10, -3); r != 1)
        return r;
    if (head[0] != 0x80)
        return SkipTooMuch(10) ? kSkippedTooMuch : 0;
    if (const int r = piece(head, 32, -4); r != 1)
        return r;
    lastFrameTime = static_cast<int32_t>((uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) |
                                         (uint32_t(head[6]) << 8) | head[7]);
    int64_t held = 0;
    for (;;) {
        if (const int r = piece(head, 10, -5); r != 1)
            return r;
        // Chunk heads cost bytes too: endless empty chunks are garbage like any other.
        if (SkipTooMuch(10))
            return kSkippedTooMuch;
        const uint32_t payload = (uint32_t(head[6]) << 24) | (uint32_t(head[7]) << 16) |
                                 (uint32_t(head[8]) << 8) | head[9];
        if (held + payload > capacity) {
            CloseSocket();
            return -6;
        }
        if (payload > 0) {
            if (const int r = piece(out + held, static_cast<int>(payload), -7); r != 1)
                return r;
        }
        held += payload;
        if (head[0] == 0x40) {
            skipped = 0;
            return static_cast<int>(held);
        }
    }
}

}  // namespace halvue
