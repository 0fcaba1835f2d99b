// The ONVIF device and media services: enough of both for a client to name the camera, list
// two profiles and get their stream addresses. Requests other than the clock reading need a
// WS-UsernameToken with a password digest when the simulator has a user.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "server.h"
#include "soap.h"

namespace halvue::camsim {
namespace {

// These two paths serve both for matching requests in isOnvifPath and for the addresses
// GetCapabilities and GetServices hand out, so a change here keeps both sides in step.
constexpr const char* kDevicePath = "/onvif/device_service";
constexpr const char* kMediaPath = "/onvif/media_service";
// How far a token's creation time may lie from our clock, and how long its nonce is kept.
constexpr std::time_t kCreatedWindow = 300;
// Bounds the memory the nonce cache can take. Once this many nonces are held, new tokens are
// refused until old entries expire.
constexpr size_t kMaxNonces = 4096;

// AV_BASE64_SIZE counts the terminating NUL, so a 20-byte digest gets a 29-byte buffer for 28
// characters. The resize then cuts the string to the encoded text; with the NUL left in, comparing
// it with a received digest would fail.
std::string base64(const uint8_t* data, size_t length) {
    std::string out(AV_BASE64_SIZE(length), '\0');
    av_base64_encode(out.data(), static_cast<int>(out.size()), data, static_cast<int>(length));
    out.resize(std::strlen(out.c_str()));
    return out;
}

// SHA-1 over the raw bytes, which may include NULs from a decoded nonce, hence size() and no C
// string. The result is the Base64 text of the digest, the form in which a client sends it.
std::string sha1Base64(const std::string& text) {
    AVSHA* sha = av_sha_alloc();
    av_sha_init(sha, 160);
    av_sha_update(sha, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    uint8_t digest[20];
    av_sha_final(sha, digest);
    av_free(sha);
    return base64(digest, sizeof digest);
}

// "YYYY-MM-DDThh:mm:ss[.fff]Z" to seconds since 1970; -1 when it has another form.
std::time_t parseCreated(const std::string& t) {
    // strptime fills only the fields it reads, so the structure starts zeroed.
    std::tm tm{};
    const char* end = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end)
        return -1;
    // Fractions of a second are skipped, not rounded: "12:00:05.900Z" counts as second 5.
    if (*end == '.')
        for (++end; *end >= '0' && *end <= '9'; ++end) {
        }
    // Only "Z" may end the text. A numeric zone such as "+01:00" is refused, because the fields
    // are taken as UTC below.
    if (std::strcmp(end, "Z") != 0)
        return -1;
    // timegm reads the fields as UTC; mktime would shift them by the host's time zone.
    return timegm(&tm);
}

// Nonces seen within the creation window, so a captured token cannot be sent again.
class NonceCache {
public:
    // True once per nonce: the call that returns true also records it. Expiry, lookup and
    // insertion run under one lock, so of two simultaneous requests with the same nonce only one
    // gets through.
    bool fresh(const std::string& nonce, std::time_t now) {
        std::lock_guard lock(mutex_);
        // Entries are kept for twice the window because a token may be dated ahead of our clock.
        // One created at 1300 and accepted at 1000 still passes the time check until 1600, and its
        // entry, stored with time 1000, is dropped only after 1600.
        for (auto it = seen_.begin(); it != seen_.end();)
            it = it->second < now - 2 * kCreatedWindow ? seen_.erase(it) : std::next(it);
        // A full cache refuses even a new nonce. Evicting a live entry to make room would let that
        // entry's token be accepted a second time.
        if (seen_.count(nonce) || seen_.size() >= kMaxNonces)
            return false;
        seen_[nonce] = now;
        return true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::time_t> seen_;
};

// One cache for the whole process, created on first use, so a nonce spent on the device service is
// also spent on the media service.
NonceCache& nonceCache() {
    static NonceCache cache;
    return cache;
}

// Empty when the header's UsernameToken admits the request; otherwise why not.
std::string checkToken(const Options& o, const pugi::xml_node& header) {
    // The checks run from cheap to costly and the nonce is recorded last. The returned text is
    // meant for the log; handleOnvif sends the client the same general fault whatever the reason.
    const pugi::xml_node token = soap::child(soap::child(header, soap::kSecurity, "Security"),
                                             soap::kSecurity, "UsernameToken");
    if (!token)
        return "no UsernameToken";
    const std::string user = soap::text(soap::child(token, soap::kSecurity, "Username"));
    const pugi::xml_node passwordNode = soap::child(token, soap::kSecurity, "Password");
    const std::string type = soap::attribute(passwordNode, "Type");
    const std::string nonceText = soap::text(soap::child(token, soap::kSecurity, "Nonce"));
    const std::string created = soap::text(soap::child(token, soap::kUtility, "Created"));
    // Compares just the last 15 characters, the length of "#PasswordDigest", so the URI in front
    // of the fragment does not matter. A missing Type or a plain-text password type ends here.
    if (type.size() < 15 || type.compare(type.size() - 15, 15, "#PasswordDigest") != 0)
        return "only password digests are accepted";
    // The length limit is applied before the decode buffer is sized from the nonce text.
    if (nonceText.empty() || nonceText.size() > 256 || created.empty())
        return "nonce or creation time missing";
    // Sized for the decoded bytes plus one spare: 24 characters of Base64 give 18 + 1 = 19 bytes.
    // The real length, 16 for a 16-byte nonce, comes from the decoder and is set by the resize
    // below.
    std::string nonce(AV_BASE64_DECODE_SIZE(nonceText.size()) + 1, '\0');
    const int n = av_base64_decode(reinterpret_cast<uint8_t*>(nonce.data()), nonceText.c_str(),
                                   static_cast<int>(nonce.size()));
    if (n <= 0)
        return "nonce is not Base64";
    nonce.resize(static_cast<size_t>(n));
    const std::time_t when = parseCreated(created);
    // Judged by the simulated clock, the one GetSystemDateAndTime reports. With an offset of 3600,
    // a token must be dated within 300 seconds of real time plus one hour, so a client has to read
    // the camera's clock first.
    const std::time_t now = std::time(nullptr) + o.clockOffset;
    if (when < 0 || when < now - kCreatedWindow || when > now + kCreatedWindow)
        return "creation time outside the window";
    // The digest covers the decoded nonce, the creation time exactly as sent and the password, in
    // that order. Using the parsed time or the Base64 nonce would give another hash. A wrong user
    // and a wrong password share one message.
    if (user != o.user || sha1Base64(nonce + created + o.password) != soap::text(passwordNode))
        return "wrong user or password";
    // Comes after the password check so that tokens with wrong credentials neither use up a nonce
    // nor fill the cache.
    if (!nonceCache().fresh(nonceText, now))
        return "nonce used before";
    return {};
}

// Escapes the value but not the name, so names must be literals. Nested elements have to be joined
// as strings, since markup passed as a value would come out as text.
std::string tag(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + soap::escape(value) + "</" + name + ">";
}

// Builds the answer bodies for one request. It holds a reference to the context, so it must not
// outlive the exchange; handleOnvif uses it as a temporary.
struct Service {
    const ServerContext& ctx;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(ctx.port); }

    // Turns a profile number into a path on this server. With the access name "cam{s}.mjpg",
    // profile 1 gives "/cam0.mjpg" and profile 2 "/sub/cam0.mjpg".
    std::string streamPath(int profile) const {
        // Profile 1 is camera 1's Motion-JPEG stream, profile 2 its second, half-size stream.
        const std::string& pattern = ctx.options.httpAccess;
        // The prefix carries no trailing slash; both returns below add the slash that separates it
        // from the name.
        const std::string prefix = profile == 2 ? "/sub" : "";
        if (pattern.empty())
            return prefix + "/nph-c.cgi";
        std::string out = pattern;
        // Each "{s}" becomes stream index 0, the first camera. The search resumes at the replaced
        // spot, and as the inserted "0" cannot form a new "{s}" there, the loop ends.
        for (size_t at = out.find("{s}"); at != std::string::npos; at = out.find("{s}", at))
            out.replace(at, 3, "0");
        return prefix + "/" + out;
    }

    std::string profile(int index) const {
        const Options& o = ctx.options;
        // The second profile reports half of each side but at least 16 pixels: 1280x960 gives
        // 640x480, while a width of 16 stays 16 instead of becoming 8.
        const int w = index == 1 ? o.width : std::max(16, o.width / 2);
        const int h = index == 1 ? o.height : std::max(16, o.height / 2);
        const std::string n = std::to_string(index);
        // Both profiles name the same video source "vsc1" with the full picture as its bounds,
        // which is why its use count is 2. Only the encoder configuration, with its own token and
        // resolution, differs between them.
        return "<trt:Profiles token=\"profile" + n + "\" fixed=\"true\">" +
               tag("tt:Name", index == 1 ? "Main" : "Sub") +
               "<tt:VideoSourceConfiguration token=\"vsc1\">" + tag("tt:Name", "Fisheye") +
               "<tt:UseCount>2</tt:UseCount>" + tag("tt:SourceToken", "source1") +
               "<tt:Bounds x=\"0\" y=\"0\" width=\"" + std::to_string(o.width) + "\" height=\"" +
               std::to_string(o.height) + "\"/></tt:VideoSourceConfiguration>" +
               "<tt:VideoEncoderConfiguration token=\"vec" + n + "\">" +
               tag("tt:Name", "JPEG " + n) +
               "<tt:UseCount>1</tt:UseCount><tt:Encoding>JPEG</tt:Encoding><tt:Resolution>" +
               tag("tt:Width", std::to_string(w)) + tag("tt:Height", std::to_string(h)) +
               "</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl>" +
               tag("tt:FrameRateLimit", std::to_string(o.fps)) +
               "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</"
               "tt:BitrateLimit></tt:RateControl>"
               "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration></"
               "trt:Profiles>";
    }

    // The body of the answer, or empty with `fault` set.
    std::string answer(const std::string& operation, bool device, const pugi::xml_node& request,
                       std::string& faultOut) const {
        // The `device` flag is part of each test, so an operation sent to the wrong service falls
        // through to the fault at the end. A branch that returns an empty body has to set
        // `faultOut`, because the caller takes emptiness as failure.
        const Options& o = ctx.options;
        if (device && operation == "GetSystemDateAndTime") {
            // The offset is added before the split into fields, so it carries over into minutes,
            // days and years. The same sum is used in checkToken; the two must agree or tokens
            // made from this reading would be refused.
            const std::time_t now = std::time(nullptr) + o.clockOffset;
            std::tm tm{};
            gmtime_r(&now, &tm);
            return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</"
                   "tt:DateTimeType>"
                   "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</"
                   "tt:TZ></tt:TimeZone>"
                   "<tt:UTCDateTime><tt:Date>" +
                   tag("tt:Year", std::to_string(tm.tm_year + 1900)) +
                   tag("tt:Month", std::to_string(tm.tm_mon + 1)) +
                   tag("tt:Day", std::to_string(tm.tm_mday)) + "</tt:Date><tt:Time>" +
                   tag("tt:Hour", std::to_string(tm.tm_hour)) +
                   tag("tt:Minute", std::to_string(tm.tm_min)) +
                   tag("tt:Second", std::to_string(tm.tm_sec)) +
                   "</tt:Time></tt:UTCDateTime></tds:SystemDateAndTime></"
                   "tds:GetSystemDateAndTimeResponse>";
        }
        // The three streaming flags are false because the addresses given out by GetStreamUri are
        // plain HTTP ones.
        if (device && operation == "GetCapabilities") {
            return "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device>" +
                   tag("tt:XAddr", base() + kDevicePath) + "</tt:Device><tt:Media>" +
                   tag("tt:XAddr", base() + kMediaPath) +
                   "<tt:StreamingCapabilities><tt:RTPMulticast>false</"
                   "tt:RTPMulticast><tt:RTP_TCP>false</tt:RTP_TCP>"
                   "<tt:RTP_RTSP_TCP>false</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
                   "</tds:Capabilities></tds:GetCapabilitiesResponse>";
        }
        if (device && operation == "GetServices") {
            auto service = [&](const char* ns, const char* path) {
                return std::string("<tds:Service>") + tag("tds:Namespace", ns) +
                       tag("tds:XAddr", base() + path) +
                       "<tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></"
                       "tds:Service>";
            };
            return "<tds:GetServicesResponse>" + service(soap::kDevice, kDevicePath) +
                   service(soap::kMedia, kMediaPath) + "</tds:GetServicesResponse>";
        }
        if (device && operation == "GetDeviceInformation") {
            // The serial number is the listening port, which tells apart several simulators
            // running at once on one host.
            return "<tds:GetDeviceInformationResponse>" + tag("tds:Manufacturer", "Halvue") +
                   tag("tds:Model", "camsim") + tag("tds:FirmwareVersion", "1.0") +
                   tag("tds:SerialNumber", std::to_string(ctx.port)) +
                   tag("tds:HardwareId", "camsim-fisheye") + "</tds:GetDeviceInformationResponse>";
        }
        if (device && operation == "GetScopes") {
            std::string items;
            for (const char* s : {"onvif://www.onvif.org/type/video_encoder",
                                  "onvif://www.onvif.org/Profile/Streaming",
                                  "onvif://www.onvif.org/name/halvue-camsim",
                                  "onvif://www.onvif.org/hardware/camsim"})
                items += std::string("<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>") +
                         tag("tt:ScopeItem", s) + "</tds:Scopes>";
            return "<tds:GetScopesResponse>" + items + "</tds:GetScopesResponse>";
        }
        if (!device && operation == "GetProfiles")
            return "<trt:GetProfilesResponse>" + profile(1) + profile(2) +
                   "</trt:GetProfilesResponse>";
        if (!device && operation == "GetVideoSources") {
            return "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"source1\">" +
                   tag("tt:Framerate", std::to_string(o.fps)) + "<tt:Resolution>" +
                   tag("tt:Width", std::to_string(o.width)) +
                   tag("tt:Height", std::to_string(o.height)) +
                   "</tt:Resolution></trt:VideoSources></trt:GetVideoSourcesResponse>";
        }
        // Both operations return the same Motion-JPEG address. The operation name is put into the
        // tags unescaped, which works because it can only be one of these two here.
        if (!device && (operation == "GetStreamUri" || operation == "GetSnapshotUri")) {
            const std::string token =
                soap::text(soap::child(request, soap::kMedia, "ProfileToken"));
            // Index 0 stands for an unknown or missing token and leads to the fault.
            const int index = token == "profile1" ? 1 : token == "profile2" ? 2 : 0;
            if (!index) {
                faultOut = soap::fault("Sender", "NoProfile", "no profile '" + token + "'");
                return {};
            }
            return "<trt:" + operation + "Response><trt:MediaUri>" +
                   tag("tt:Uri", base() + streamPath(index)) +
                   "<tt:InvalidAfterConnect>false</"
                   "tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
                   "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:" +
                   operation + "Response>";
        }
        // Also reached by known operations sent to the other service. The "Receiver" code makes
        // handleOnvif answer with status 500.
        faultOut = soap::fault("Receiver", "ActionNotSupported", operation + " is not supported");
        return {};
    }
};

// Logs the status, then sends head and message in one call. The length counts bytes of the UTF-8
// text, and every reply announces that the connection closes.
void sendSoap(Exchange& ex, int status, const std::string& message) {
    ex.logStatus(status);
    sendAll(ex.fd,
            statusLine(status) +
                "Server: halvue-camsim\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                "Connection: close\r\nContent-Length: " +
                std::to_string(message.size()) + "\r\n\r\n" + message);
}

}  // namespace

// Exact comparison: a longer path or a trailing slash does not count as ONVIF.
bool isOnvifPath(const std::string& path) {
    return path == kDevicePath || path == kMediaPath;
}

// Answers one request in a fixed order: parse the XML, check the envelope, find the operation,
// check the login, build the answer. Each failed step sends its own fault and returns, so exactly
// one reply goes out. The nodes used below are handles into `document`, which therefore has to
// live until the end.
void handleOnvif(Exchange& ex) {
    pugi::xml_document document;
    const std::string& body = ex.request.body;
    if (!document.load_buffer(body.data(), body.size()))
        return sendSoap(ex, 400,
                        soap::fault("Sender", "WellFormed", "the request is not well-formed XML"));
    const pugi::xml_node root = document.document_element();
    const pugi::xml_node soapBody = soap::child(root, soap::kEnv, "Body");
    if (!soap::is(root, soap::kEnv, "Envelope") || !soapBody)
        return sendSoap(ex, 400, soap::fault("Sender", "WellFormed", "not a SOAP 1.2 envelope"));
    const bool device = ex.request.path == kDevicePath;
    // Takes the first element in the body, stepping over white space and comments. With an empty
    // body the node is null and its name is "", which the check below catches.
    const pugi::xml_node request =
        soapBody.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    std::string operation = request.name();
    // Cuts the prefix the client chose: "tds:GetScopes" becomes "GetScopes". What the prefix
    // stands for is checked by namespace in the next test.
    if (const size_t colon = operation.find(':'); colon != std::string::npos)
        operation.erase(0, colon + 1);
    if (!request || !soap::is(request, device ? soap::kDevice : soap::kMedia, operation))
        return sendSoap(ex, 400,
                        soap::fault("Sender", "ActionNotSupported",
                                    "no operation of this service in the body"));

    const Options& o = ex.ctx.options;
    // An empty user switches the login off. The clock reading stays open because a client needs
    // the camera's time to date a token that falls inside the window.
    if (!o.user.empty() && !(device && operation == "GetSystemDateAndTime")) {
        const std::string refusal = checkToken(o, soap::child(root, soap::kEnv, "Header"));
        if (!refusal.empty()) {
            ex.ctx.log->write("onvif " + operation + " refused: " + refusal);
            return sendSoap(ex, 400,
                            soap::fault("Sender", "NotAuthorized", "Sender not authorized"));
        }
    }
    std::string faultMessage;
    const std::string answer = Service{ex.ctx}.answer(operation, device, request, faultMessage);
    // The status follows the fault text: one containing "s:Sender", a mistake of the client, gives
    // 400, and the others give 500.
    if (answer.empty())
        return sendSoap(ex, faultMessage.find("s:Sender") != std::string::npos ? 400 : 500,
                        faultMessage);
    sendSoap(ex, 200, soap::envelope(answer));
}

}  // namespace halvue::camsim
