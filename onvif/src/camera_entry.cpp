// From a camera's answers to a generic entry of the camera list.
#include <cctype>
#include <iterator>
#include <utility>

#include "halvue/config/models.h"
#include "halvue/onvif.h"
#include "halvue/platform/text.h"

namespace halvue::onvif {
namespace {

struct StreamAddress {
    std::string scheme;  // lower case
    std::string host;
    int port = 0;  // 0: the scheme's default
};

bool SplitStreamAddress(const std::string& uri, StreamAddress& out) {
    const size_t colon = uri.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i)
        out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(uri[i])));
    // Without a path find_first_of returns npos; the count is then still larger than the text, and
    // substr stops at the end.
    std::string authority =
        uri.substr(colon + 3, uri.find_first_of("/?#", colon + 3) - (colon + 3));
    // The last '@' is used, so a password holding an unencoded '@' does not leak into the host.
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string portText;
    // An IPv6 host contains colons itself, so its port is looked for only after the closing
    // bracket.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t c = authority.find(':');
        out.host = authority.substr(0, c);
        if (c != std::string::npos)
            portText = authority.substr(c + 1);
    }
    if (out.host.empty())
        return false;
    // "cam:" is accepted and leaves the port at 0, the default.
    if (!portText.empty()) {
        // Five digits keep the sum at 99999 or less, so it cannot overflow before the range check.
        if (portText.size() > 5)
            return false;
        int port = 0;
        for (char ch : portText) {
            if (ch < '0' || ch > '9')
                return false;
            port = port * 10 + (ch - '0');
        }
        if (port < 1 || port > 65535)
            return false;
        out.port = port;
    }
    return true;
}

}  // namespace

std::string LoginRefusal(const std::string& user, const std::string& password) {
    const struct {
        const char* label;
        const std::string& text;
        TextField field;
    } fields[] = {{"user ID", user, TextField::kUserId},
                  {"password", password, TextField::kPassword}};
    for (const auto& f : fields) {
        if (!FitsField(f.text, f.field))
            return std::string("the ") + f.label + " is longer than " +
                   std::to_string(FieldUnits(f.field)) + " characters";
    }
    return {};
}

bool ReadCameraStream(Client& client, const std::string& profileToken, CameraStream& out,
                      std::string& error) {
    out = CameraStream{};
    if (!client.Connect(error))
        return false;
    out.name = client.name();
    if (!client.GetProfiles(out.profiles, error))
        return false;
    out.profileToken = profileToken.empty() ? out.profiles.front().token : profileToken;
    bool known = false;
    for (const Profile& p : out.profiles) known = known || p.token == out.profileToken;
    if (!known) {
        error = "the camera has no profile '" + out.profileToken + "'";
        return false;
    }
    if (!client.GetStreamUri(out.profileToken, out.uri, error))
        return false;
    out.subProfileToken = SmallestOtherProfile(out.profiles, out.profileToken);
    if (!out.subProfileToken.empty()) {
        std::string ignored;
        if (!client.GetStreamUri(out.subProfileToken, out.subUri, ignored)) {
            out.subProfileToken.clear();
            out.subUri.clear();
        }
    }
    return true;
}

std::string SmallestOtherProfile(const std::vector<Profile>& profiles,
                                 const std::string& mainToken) {
    auto pixels = [](const Profile& p) {
        return p.width > 0 && p.height > 0 ? static_cast<int64_t>(p.width) * p.height : 0;
    };
    int64_t mainPixels = 0;
    for (const Profile& p : profiles)
        if (p.token == mainToken)
            mainPixels = pixels(p);
    const Profile* best = nullptr;
    for (const Profile& p : profiles) {
        const int64_t n = pixels(p);
        if (p.token == mainToken || n == 0 || (mainPixels > 0 && n >= mainPixels))
            continue;
        if (best == nullptr || n < pixels(*best))
            best = &p;
    }
    return best != nullptr ? best->token : std::string();
}

void ApplySubStream(const CameraStream& stream, CameraExtra& extra) {
    extra.subStream = SubStream();
    StreamAddress main;
    StreamAddress sub;
    if (stream.subUri.empty() || stream.subUri.size() > kStreamAddressLimit ||
        !SplitStreamAddress(stream.uri, main) || !SplitStreamAddress(stream.subUri, sub) ||
        main.scheme != sub.scheme)
        return;
    extra.subStream.address = stream.subUri;
    for (const Profile& p : stream.profiles) {
        if (p.token == stream.subProfileToken) {
            extra.subStream.width = p.width;
            extra.subStream.height = p.height;
        } else if (p.token == stream.profileToken) {
            extra.subStream.mainWidth = p.width;
            extra.subStream.mainHeight = p.height;
        }
    }
    extra = SanitizedCameraExtra(extra);
}

bool MakeGenericEntry(const std::string& name, const std::string& uri, const std::string& user,
                      const std::string& password, Camera& entry, CameraExtra& extra,
                      std::string& error) {
    StreamAddress a;
    if (!SplitStreamAddress(uri, a) || (a.scheme != "rtsp" && a.scheme != "http")) {
        error = "the stream address '" + uri + "' is neither rtsp:// nor http://";
        return false;
    }
    if (uri.size() > kStreamAddressLimit) {
        error =
            "the stream address is longer than " + std::to_string(kStreamAddressLimit) + " bytes";
        return false;
    }
    if (std::string refusal = LoginRefusal(user, password); !refusal.empty()) {
        error = std::move(refusal);
        return false;
    }
    Camera e = entry;
    ApplyModelName(e, a.scheme == "rtsp" ? "Generic RTSP" : "Generic HTTP");
    // A device's own name is shown in lists and makes file names: no line breaks in it.
    e.name = FitToField(platform::ReplaceControlCharacters(name.empty() ? a.host : name, ' '),
                        TextField::kCameraName);
    e.address = FitToField(a.host, TextField::kAddress);
    e.userId = user;
    e.password = password;
    e.type = 0;
    if (a.scheme == "rtsp")
        e.streamPort = a.port ? a.port : 554;
    else
        e.httpPort = a.port ? a.port : 80;
    e.defined = 1;
    e.enabled = 1;
    entry = e;
    extra = CameraExtra{};
    extra.streamAddress = uri;
    return true;
}

}  // namespace halvue::onvif
