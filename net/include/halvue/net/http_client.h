// Blocking HTTP/1.0 client with Basic and Digest authentication and the framing readers for
// Motion-JPEG, multipart and NVR media bodies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvue {

// One HTTP connection. All buffers live inside the record; nothing is allocated per request.
// A record is used by one thread at a time; the only cross-thread accesses are the cancel flag
// (written by anyone) and `connected` (read by anyone). The record owns its socket and closes
// it in Close(), Reset() and its destructor. Not copyable or movable (pointers into `buffer`).
struct HttpClient {
    static constexpr int kBufferSize = 4096;
    static constexpr int kTimeLimitSeconds = 12;
    static constexpr int kReceiveTimeoutMs = 1000;
    // Room for a camera entry's user ID or password whole: 49 UTF-16 units take at most 147
    // bytes of UTF-8, and the terminating zero.
    static constexpr int kCredentialSize = 49 * 3 + 1;

    // Request result codes; HTTP statuses (20 and above) are returned as they are.
    enum : int {
        kOk = 0,
        kResolveFailed = 2,
        kNoAddressAccepted = 3,
        kAddressRefused = 4,
        kSendFailed = 5,
        kReceiveFailed = 6,
        kHeadUnterminated = 7,
        kHeadTooShort = 8,
        kNotHttp = 9,
        kNoChallenge = 10,
    };

    // Negative results of the framing readers. The values are fixed per reader; each reader
    // lists the ones it returns.
    enum : int {
        kPeerClosed = -1,  // every reader: the peer closed (or, for Read, not connected)
        // ReadByte
        kByteReceiveError = -2,
        kByteCancelled = -3,
        // Read
        kReadCancelled = -2,
        kReadReceiveError = -3,
        // ReadJpegImage
        kJpegCancelled = -2,
        kJpegCapacityReached = -3,
        kJpegReceiveError = -4,
        kJpegSegmentTooLong = -5,
        kJpegSegmentReadFailed = -6,
        // ReadMultipartPart
        kPartCancelled = -2,
        kPartReceiveError = -3,
        kPartBoundaryLineFailed = -4,
        kPartClosingBoundary = -5,
        kPartBodyReadFailed = -6,
        kPartTooLarge = -7,
        kPartWithoutLength = -8,
        // ReadNvrFrame
        kNvrCancelled = -2,
        kNvrStartReadFailed = -3,
        kNvrInfoReadFailed = -4,
        kNvrChunkHeadReadFailed = -5,
        kNvrFrameTooLarge = -6,
        kNvrPayloadReadFailed = -7,
        // Every framing reader: more than kSkipLimit bytes went by without a frame, a part
        // or a header end. A peer sending garbage is dropped instead of read for ever.
        kSkippedTooMuch = -9,
    };
    static constexpr int64_t kSkipLimit = 8 * 1024 * 1024;
    // ReadJpegImage takes no image longer than this, whatever room it is given.
    static constexpr int kMaxJpegImageBytes = 16 * 1024 * 1024;

    char buffer[kBufferSize] = {};
    char* readPos = buffer;  // next unread body byte
    char* readEnd = buffer;  // one past the last valid byte
    // A chunked body: readPos..readEnd never reaches past the current chunk; the received bytes
    // after it (framing, later chunks) end at rawEnd.
    bool chunked = false;
    int64_t chunkLeft = 0;  // bytes of the current chunk not yet inside readPos..readEnd
    int64_t chunksRead = 0;
    char* rawEnd = buffer;
    // Whether the caller passed a user name / password (null means: no credentials).
    bool userGiven = false;
    bool passwordGiven = false;
    char host[64] = {};
    char user[kCredentialSize] = {};
    char password[kCredentialSize] = {};
    char realm[64] = {};
    char nonce[64] = {};
    char qop[32] = {};
    char boundary[32] = {};  // "--" + multipart boundary of the reply, empty when none
    int authMode = 0;        // 0 none, 1 Basic, 2 Digest: the scheme of the next send
    int port = 0;
    std::atomic<int> connected{0};  // 1 while the socket is open and may deliver more body
    std::atomic<int> cancelStorage{0};
    std::atomic<int>* cancelFlag = nullptr;  // set by the owner after Reset(), never before
    int cancelValue = 0;
    int socket = -1;
    int64_t lastFrameTime = 0;  // seconds since 1970 (UTC) of the last NVR-E frame
    // Body of the POST being sent; null for GET. Set only for the length of Post().
    const char* postType = nullptr;
    const char* postBody = nullptr;
    int postLength = 0;
    // Bytes the framing readers passed over since they last delivered something.
    int64_t skipped = 0;
    // Set by Abort: unlike the cancel flag, a later Request does not clear it, so a stop that
    // lands between two requests (the connect-time probes) still ends the next one.
    std::atomic<int> aborted{0};

    HttpClient() = default;
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Closes any socket and returns every field to zero (cancelFlag null).
    void Reset();
    // Points the cancel flag at the record's own storage with cancel value 1, as panels do.
    void UseOwnCancelFlag();
    bool Cancelled() const;
    // Cancels whatever runs now and every later request on this record. Any thread.
    void Abort();

    // Stores the target and credentials (null user or password: no credentials) and runs Get.
    // The host keeps 63 bytes, the user and password kCredentialSize - 1 each.
    // 0: status 200 received, the body is readable; otherwise a code above or the HTTP status.
    int Request(int port, const char* host, const char* user, const char* password,
                const char* uri);
    // Like Request, but POSTs `length` bytes of `body` (not copied, read only during the call)
    // with the given Content-Type. Answers a 401 challenge like Request. A 400 or 500 reply
    // (how SOAP services report faults) keeps the socket open so its body can be read; the
    // status is returned as usual.
    int Post(int port, const char* host, const char* user, const char* password, const char* uri,
             const char* contentType, const char* body, int length);
    // Sends to the host, port and credentials stored by the last Request; same codes.
    int Get(const char* uri);
    // Closes the socket if open; harmless on an idle record.
    void Close();

    // Next body byte 0..255; kPeerClosed, kByteReceiveError (also: not connected),
    // kByteCancelled.
    int ReadByte();
    // Exactly `length` bytes unless the peer closes first (short count).
    // kPeerClosed (not connected), kReadCancelled, kReadReceiveError.
    int Read(void* destination, int length);
    // One JPEG image (FF D8 .. FF D9) whatever surrounds it, at most `capacity` and
    // kMaxJpegImageBytes bytes; the kJpeg... codes, kPeerClosed (also: not connected) or
    // kSkippedTooMuch (what looked like the start of an image and was not counts as skipped).
    int ReadJpegImage(void* destination, int capacity);
    // Body of the next multipart part (whole body when the reply is not multipart); 0 for an
    // empty part. The kPart... codes, kPeerClosed or kSkippedTooMuch.
    int ReadMultipartPart(void* destination, int capacity);
    // One reassembled NVR-E frame; 0 when no frame starts here. The kNvr... codes,
    // kPeerClosed or kSkippedTooMuch (also after too many places without a frame start).
    int ReadNvrFrame(void* destination, int capacity);

    // Reads and parses the reply head on the open socket (one pass of Get): a request result,
    // or kRetryWithAuth when a challenge was stored and the request should be sent again.
    static constexpr int kRetryWithAuth = -100;
    int ReceiveReply();

private:
    int Refill();
    // Puts the next body bytes at readPos..readEnd once those are used up, taking a chunked
    // body's framing off: their count, 0 at the body's end, -1 on an error, -2 when cancelled.
    int FillBody();
    int NextChunkHead();
    // Waits for data until the receive limit from now, or until `deadline` when given.
    int TimedReceive(char* destination, size_t length,
                     const std::chrono::steady_clock::time_point* deadline = nullptr);
    // Counts `n` skipped bytes; true (socket closed) once past kSkipLimit.
    bool SkipTooMuch(int64_t n);
    int TimedConnect(const void* address, unsigned addressLength);
    int ConnectToHost();
    int BuildRequest(const char* uri);
    int ReadHead();
    void CloseSocket();
};

// What a request result means, in a few words: "host not found", "connection refused",
// "no reply", "the reply is not HTTP", "login refused", "HTTP 404", ... Thread-safe.
std::string HttpResultText(int result);

// The process-wide Digest client nonce: 16 lower-case hex digits drawn at random once.
const char* HttpClientNonce();
// The current process-wide Digest nonce count (for tests and diagnostics). Thread-safe.
uint32_t HttpNonceCount();

}  // namespace halvue
