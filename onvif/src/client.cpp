// Device and media service calls over the program's HTTP client: SOAP 1.2 with a
// WS-UsernameToken (password digest); a 401 challenge is answered with HTTP Digest by the
// HTTP client itself.
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

#include "halvue/net/http_client.h"
#include "halvue/onvif.h"
#include "xml.h"

namespace halvue::onvif {
namespace {

using Clock = std::chrono::steady_clock;
// A reply that trickles in is given up after this long, whatever its size.
constexpr auto kReplyTimeLimit = std::chrono::seconds(30);

// The request result and the service it came from: "connection refused (10.0.0.5:80)".
std::string ResultAt(int code, const HttpAddress& a) {
    return HttpResultText(code) + " (" + a.host + ":" + std::to_string(a.port) + ")";
}

// "2026-12-15T11:44:21Z" for a time in seconds since 1970.
std::string IsoTime(std::time_t t) {
    std::tm tm{};
    // gmtime_r fills the caller's struct, so clients on different threads share no static buffer.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Returns -1 for anything but one to nine decimal digits, so "07" gives 7 while "", "-5" and "1.5"
// give -1. Nine digits are at most 999999999, which fits an int.
int IntText(const pugi::xml_node& node) {
    const std::string text = Text(node);
    if (text.empty() || text.size() > 9)
        return -1;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool UsableStreamUri(const std::string& uri) {
    if (uri.empty() || uri.size() > 255)
        return false;
    for (unsigned char c : uri)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    auto startsNoCase = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (uri.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i])
                return false;
        return true;
    };
    return startsNoCase("rtsp://") || startsNoCase("http://");
}

}  // namespace

struct Client::Impl {
    std::string deviceXaddr;
    std::string user;
    std::string password;
    // Stays 0 until Connect has read a plausible camera time. A camera running 100 seconds ahead
    // gives 100, and SecurityHeader adds that to our time.
    std::time_t clockOffset = 0;  // camera clock minus ours, seconds
    std::atomic<bool> cancelled{false};
    HttpClient http;
    std::mt19937_64 random{std::random_device{}()};

    // Builds a new token for each request, or nothing without a user. The camera recomputes the
    // digest from the nonce and creation time it receives, so both must be exactly the values
    // hashed here; the nonce is hashed raw but sent as Base64.
    std::string SecurityHeader() {
        if (user.empty())
            return {};
        std::string nonce(16, '\0');
        for (char& c : nonce) c = static_cast<char>(random() & 0xff);
        const std::string created = IsoTime(std::time(nullptr) + clockOffset);
        return std::string("<s:Header><wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"") +
               kNsSecurity + "\" xmlns:wsu=\"" + kNsUtility +
               "\"><wsse:UsernameToken><wsse:Username>" + Escape(user) +
               "</wsse:Username><wsse:Password Type=\"" + kPasswordDigestType + "\">" +
               PasswordDigest(nonce, created, password) +
               "</wsse:Password><wsse:Nonce EncodingType=\"" +
               "http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
               Base64Encode(nonce) + "</wsse:Nonce><wsu:Created>" + created +
               "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
    }

    // Reads the rest of the reply body, at most kMaxReplyBytes.
    bool ReadBody(std::string& body, std::string& error) {
        // Collects the body in bulk: bytes that arrived together with the head are taken first,
        // then ReadByte waits for more and whatever else it buffered is appended. Every path out
        // of here closes the connection.
        const auto start = Clock::now();
        body.assign(http.readPos, http.readEnd);
        // Marks the buffered bytes as consumed, so they are not taken a second time.
        http.readPos = http.readEnd;
        while (http.connected.load()) {
            // Stops a reply that never ends. The body may pass the limit by what one read
            // buffered; the check after the loop then rejects it.
            if (body.size() > kMaxReplyBytes)
                break;
            // Tested between reads only, so a read that is blocking is not cut short by this
            // limit.
            if (Clock::now() - start > kReplyTimeLimit) {
                http.Close();
                error = "the camera took too long to send its reply";
                return false;
            }
            const int b = http.ReadByte();
            // -1 ends the body normally; lower values are errors, and a cancelled request is told
            // apart by the flag.
            if (b == -1)
                break;
            if (b < 0) {
                http.Close();
                error = cancelled ? "cancelled"
                                  : "the camera stopped answering in the middle of its reply";
                return false;
            }
            body += static_cast<char>(b);
            body.append(http.readPos, http.readEnd);
            http.readPos = http.readEnd;
        }
        http.Close();
        if (body.size() > kMaxReplyBytes) {
            error = "the camera's reply is larger than " + std::to_string(kMaxReplyBytes / 1024) +
                    " KiB";
            return false;
        }
        return true;
    }

    // Sends one request to `xaddr` and parses the reply envelope; finds the element
    // (ns, response) in its body.
    bool Call(const std::string& xaddr, const char* ns, const char* operation,
              const std::string& inner, bool authenticate, Envelope& envelope,
              pugi::xml_node& response, std::string& error) {
        if (cancelled) {
            error = "cancelled";
            return false;
        }
        HttpAddress a;
        if (!ParseHttpAddress(xaddr, a)) {
            error = "the service address '" + xaddr + "' is not a usable http:// address";
            return false;
        }
        const std::string message =
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"") +
            kNsSoap12 + "\" xmlns:tds=\"" + kNsDevice + "\" xmlns:trt=\"" + kNsMedia +
            "\" xmlns:tt=\"" + kNsSchema + "\">" + (authenticate ? SecurityHeader() : "") +
            "<s:Body>" + inner + "</s:Body></s:Envelope>";
        const std::string contentType =
            std::string("application/soap+xml; charset=utf-8; action=\"") + ns + "/" + operation +
            "\"";
        const bool login = authenticate && !user.empty();
        http.Reset();
        http.UseOwnCancelFlag();
        const int r =
            http.Post(a.port, a.host.c_str(), login ? user.c_str() : nullptr,
                      login ? password.c_str() : nullptr, a.path.c_str(), contentType.c_str(),
                      message.data(), static_cast<int>(message.size()));
        if (cancelled) {
            http.Close();
            error = "cancelled";
            return false;
        }
        if (r != HttpClient::kOk && r != 400 && r != 500) {
            const bool nothing = r == HttpClient::kHeadUnterminated && http.readEnd == http.buffer;
            http.Close();
            error = operation + std::string(": ") +
                    ResultAt(nothing ? HttpClient::kReceiveFailed : r, a);
            return false;
        }
        std::string body;
        if (!ReadBody(body, error)) {
            error = operation + std::string(": ") + error;
            return false;
        }
        if (!ParseEnvelope(body.data(), body.size(), envelope, error)) {
            // A fault explains itself; anything else on an error status is named by the status.
            if (r != HttpClient::kOk && error.find("fault") == std::string::npos)
                error = ResultAt(r, a);
            error = operation + std::string(": ") + error;
            return false;
        }
        if (r != HttpClient::kOk) {
            error = operation + std::string(": ") + ResultAt(r, a);
            return false;
        }
        response = Child(envelope.body, ns, std::string(operation) + "Response");
        if (!response) {
            error = operation + std::string(": the reply holds no ") + operation + "Response";
            return false;
        }
        return true;
    }
};

Client::Client(std::string deviceXaddr, std::string user, std::string password) : impl_(new Impl) {
    impl_->deviceXaddr = std::move(deviceXaddr);
    impl_->user = std::move(user);
    impl_->password = std::move(password);
}

// No other call, Cancel included, may still be running, since they all go through impl_.
Client::~Client() {
    delete impl_;
}

// Two flags are needed: `cancelled` is what Call and ReadBody test, and the other one is the HTTP
// client's own. `cancelled` is set first, so that a request broken off by the second is already
// seen as cancelled.
void Client::Cancel() {
    impl_->cancelled = true;
    impl_->http.cancelStorage.store(1);
}

bool Client::Connect(std::string& error) {
    Envelope envelope;
    pugi::xml_node response;
    // The token's creation time must be on the camera's clock; a camera that will not tell
    // is assumed to agree with ours.
    if (impl_->Call(impl_->deviceXaddr, kNsDevice, "GetSystemDateAndTime",
                    "<tds:GetSystemDateAndTime/>", false, envelope, response, error)) {
        // The reading is a device element holding schema elements.
        const pugi::xml_node utc =
            Child(Child(response, kNsDevice, "SystemDateAndTime"), kNsSchema, "UTCDateTime");
        const pugi::xml_node date = Child(utc, kNsSchema, "Date");
        const pugi::xml_node time = Child(utc, kNsSchema, "Time");
        std::tm tm{};
        tm.tm_year = IntText(Child(date, kNsSchema, "Year")) - 1900;
        tm.tm_mon = IntText(Child(date, kNsSchema, "Month")) - 1;
        tm.tm_mday = IntText(Child(date, kNsSchema, "Day"));
        tm.tm_hour = IntText(Child(time, kNsSchema, "Hour"));
        tm.tm_min = IntText(Child(time, kNsSchema, "Minute"));
        tm.tm_sec = IntText(Child(time, kNsSchema, "Second"));
        if (tm.tm_year > 70 && tm.tm_mon >= 0 && tm.tm_mday > 0 && tm.tm_hour >= 0 &&
            tm.tm_min >= 0 && tm.tm_sec >= 0) {
            const std::time_t camera = timegm(&tm);
            if (camera > 0)
                impl_->clockOffset = camera - std::time(nullptr);
        }
    } else if (impl_->cancelled) {
        return false;
    }

    error.clear();
    std::string firstError;
    if (impl_->Call(impl_->deviceXaddr, kNsDevice, "GetCapabilities",
                    "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>",
                    true, envelope, response, error)) {
        const pugi::xml_node media =
            Child(Child(response, kNsDevice, "Capabilities"), kNsSchema, "Media");
        mediaXaddr_ = Text(Child(media, kNsSchema, "XAddr"));
    } else {
        firstError = error;
    }
    if (mediaXaddr_.empty() && !impl_->cancelled) {
        if (impl_->Call(impl_->deviceXaddr, kNsDevice, "GetServices",
                        "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></"
                        "tds:GetServices>",
                        true, envelope, response, error)) {
            for (pugi::xml_node s = response.first_child(); s; s = s.next_sibling())
                if (Is(s, kNsDevice, "Service") &&
                    Text(Child(s, kNsDevice, "Namespace")) == kNsMedia)
                    mediaXaddr_ = Text(Child(s, kNsDevice, "XAddr"));
        } else if (firstError.empty()) {
            firstError = "the camera names no media service (" + error + ")";
        }
    }
    if (mediaXaddr_.empty()) {
        error = firstError.empty() ? "the camera names no media service" : firstError;
        return false;
    }

    if (!impl_->Call(impl_->deviceXaddr, kNsDevice, "GetDeviceInformation",
                     "<tds:GetDeviceInformation/>", true, envelope, response, error))
        return false;
    const std::string maker = Text(Child(response, kNsDevice, "Manufacturer"));
    const std::string model = Text(Child(response, kNsDevice, "Model"));
    name_ = maker.empty() ? model : model.empty() ? maker : maker + " " + model;
    error.clear();
    return true;
}

// Needs a media address from Connect. Success means at least one profile, which ReadCameraStream
// relies on when it takes the first.
bool Client::GetProfiles(std::vector<Profile>& profiles, std::string& error) {
    profiles.clear();
    if (mediaXaddr_.empty()) {
        error = "not connected to the camera";
        return false;
    }
    Envelope envelope;
    pugi::xml_node response;
    if (!impl_->Call(mediaXaddr_, kNsMedia, "GetProfiles", "<trt:GetProfiles/>", true, envelope,
                     response, error))
        return false;
    for (pugi::xml_node p = response.first_child(); p; p = p.next_sibling()) {
        if (!Is(p, kNsMedia, "Profiles"))
            continue;
        Profile profile;
        profile.token = Attribute(p, "token");
        // The token is the key for GetStreamUri, so a profile without one cannot be used and is
        // left out of the list.
        if (profile.token.empty() || profile.token.size() > 64)
            continue;
        profile.name = Text(Child(p, kNsSchema, "Name"));
        const pugi::xml_node encoder = Child(p, kNsSchema, "VideoEncoderConfiguration");
        profile.encoding = Text(Child(encoder, kNsSchema, "Encoding"));
        const pugi::xml_node resolution = Child(encoder, kNsSchema, "Resolution");
        // IntText's -1 for a missing or malformed size becomes 0.
        profile.width = std::max(0, IntText(Child(resolution, kNsSchema, "Width")));
        profile.height = std::max(0, IntText(Child(resolution, kNsSchema, "Height")));
        profiles.push_back(std::move(profile));
    }
    if (profiles.empty()) {
        error = "GetProfiles: the camera lists no media profile";
        return false;
    }
    return true;
}

// `uri` is cleared first and set last, so it stays empty on every failure.
bool Client::GetStreamUri(const std::string& profileToken, std::string& uri, std::string& error) {
    uri.clear();
    if (mediaXaddr_.empty()) {
        error = "not connected to the camera";
        return false;
    }
    Envelope envelope;
    pugi::xml_node response;
    // The token may hold characters such as '&' that would break the XML, hence the Escape.
    const std::string request =
        "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</"
        "tt:Stream><tt:Transport><tt:Protocol>RTSP"
        "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
        Escape(profileToken) + "</trt:ProfileToken></trt:GetStreamUri>";
    if (!impl_->Call(mediaXaddr_, kNsMedia, "GetStreamUri", request, true, envelope, response,
                     error))
        return false;
    const pugi::xml_node media = Child(response, kNsMedia, "MediaUri");
    if (!media) {
        error = "GetStreamUri: the reply holds no MediaUri";
        return false;
    }
    const std::string found = Text(Child(media, kNsSchema, "Uri"));
    // The address is the camera's own text, so it is checked before any caller stores or opens it.
    if (!UsableStreamUri(found)) {
        error = found.empty() ? "GetStreamUri: the reply holds no stream address"
                              : "GetStreamUri: the camera gave an unusable stream address";
        return false;
    }
    uri = found;
    return true;
}

}  // namespace halvue::onvif
