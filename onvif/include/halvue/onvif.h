// ONVIF: WS-Discovery of network video transmitters, and the device and media services that
// name a camera, list its profiles and give the stream address of one.
//
// Threading: every call blocks on the network for up to its time limits; run it off the GUI
// thread. Distinct objects may be used from distinct threads; one Client is used by one thread
// at a time, except Cancel(), which is safe from any thread. Nothing is thrown.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "halvue/config/camera_extra.h"
#include "halvue/config/records.h"

namespace halvue::onvif {

// ---- Discovery ------------------------------------------------------------------------------

inline constexpr int kDiscoveryPort = 3702;
inline constexpr const char* kDiscoveryGroup = "239.255.255.250";

// One camera that answered a probe. Plain value.
struct DiscoveredDevice {
    std::string endpoint;  // its WS-Addressing endpoint, e.g. "urn:uuid:..."
    std::string name;      // from its "onvif://www.onvif.org/name/..." scope; may be empty
    std::string address;   // IP address the answer came from
    std::vector<std::string> xaddrs;  // device service addresses it announced
    std::vector<std::string> scopes;
};

struct DiscoveryOptions {
    int timeoutMs = 3000;  // how long answers are collected after the probe goes out
    // Empty: multicast on every up IPv4 interface. Otherwise "HOST" or "HOST:PORT" (port 3702
    // when absent), probed by unicast.
    std::string unicastTo;
    // Checked with every answer and at least every 100 ms; may be null.
    const std::atomic<bool>* cancel = nullptr;
};

struct DiscoveryResult {
    bool ok = false;  // false: nothing could be sent; `error` says why
    std::string error;
    std::vector<DiscoveredDevice> devices;  // one per endpoint, in order of first answer
};

// What one discovery keeps at most: devices (further ones are left out), and service
// addresses per device.
inline constexpr size_t kMaxDiscoveredDevices = 256;
inline constexpr size_t kMaxDeviceAddresses = 8;

// Sends one Probe for NetworkVideoTransmitter and collects the matches until the time-out, or
// until `cancel` is set, however fast answers arrive.
DiscoveryResult Discover(const DiscoveryOptions& options);

// The Probe message with the given message id ("uuid:..."). Exposed for the simulator's tests.
std::string BuildProbe(const std::string& messageId);

// Parses one ProbeMatches datagram answering `messageId` (any id when empty). False with
// `error` set when it is not such an answer.
bool ParseProbeMatches(const char* data, size_t length, const std::string& messageId,
                       std::vector<DiscoveredDevice>& out, std::string& error);

// ---- Device and media services ----------------------------------------------------------------

struct Profile {
    std::string token;
    std::string name;
    std::string encoding;  // video encoder, e.g. "H264", "JPEG"; empty when not configured
    int width = 0;
    int height = 0;
};

// Largest SOAP reply accepted, in bytes.
inline constexpr size_t kMaxReplyBytes = 1 << 20;

// Talks to one camera's device service. Holds the media service address and the clock offset
// found by Connect(). Not copyable.
class Client {
public:
    // `deviceXaddr`: "http://host[:port]/path" of the device service. The user may be empty
    // (then no credentials are sent).
    Client(std::string deviceXaddr, std::string user, std::string password);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Reads the camera's clock, finds the media service and the camera's name. False with a
    // message for the user in `error`.
    bool Connect(std::string& error);
    const std::string& name() const { return name_; }
    const std::string& mediaXaddr() const { return mediaXaddr_; }

    bool GetProfiles(std::vector<Profile>& profiles, std::string& error);
    // The RTSP (RTP-Unicast) stream address of a profile, as the camera gives it.
    bool GetStreamUri(const std::string& profileToken, std::string& uri, std::string& error);

    // Makes the running and every later request give up soon. Safe from any thread.
    void Cancel();

private:
    struct Impl;
    Impl* impl_;
    std::string name_;
    std::string mediaXaddr_;
};

// ---- Adding a found camera ----------------------------------------------------------------------

// What a camera offers for one entry. Plain value.
struct CameraStream {
    std::string name;               // from the device information; may be empty
    std::vector<Profile> profiles;  // as listed
    std::string profileToken;       // the profile chosen
    std::string uri;                // its stream address
    // The smallest other profile with fewer pixels than the chosen one, for small panels;
    // empty when there is none or the camera gave no address for it.
    std::string subProfileToken;
    std::string subUri;
};

// The token of the profile with the fewest pixels among those other than `mainToken` that are
// smaller than it (any sized one when the main profile's size is unknown); empty for none.
// Thread-safe.
std::string SmallestOtherProfile(const std::vector<Profile>& profiles,
                                 const std::string& mainToken);

// Connect, GetProfiles and GetStreamUri for `profileToken` (the first profile when empty),
// then for the smallest other profile, whose failure only leaves the sub-stream out.
// False with a message for the user in `error`.
bool ReadCameraStream(Client& client, const std::string& profileToken, CameraStream& out,
                      std::string& error);

// Why `user` or `password` cannot be kept in a camera entry (more UTF-16 units than its field
// holds), or empty when both fit. Callers check before asking the camera, so a login the list
// would have to cut is never tried or stored. Thread-safe.
std::string LoginRefusal(const std::string& user, const std::string& password);

// Turns a stream address into a generic entry: "Generic RTSP" for rtsp://, "Generic HTTP"
// (Motion-JPEG) for http://, with the host, port, credentials and name filled in and the
// address stored whole. `name` falls back to the host when empty; control characters in it
// become spaces. A login LoginRefusal refuses fails with its text. The entry's other fields
// are kept; `extra`'s lens and circle start afresh, since the slot now holds another camera.
bool MakeGenericEntry(const std::string& name, const std::string& uri, const std::string& user,
                      const std::string& password, Camera& entry, CameraExtra& extra,
                      std::string& error);

// Puts the sub-stream of `stream` (address and both picture sizes) into `extra`, when it has
// one of the main stream's scheme that fits the entry; clears it otherwise. Thread-safe.
void ApplySubStream(const CameraStream& stream, CameraExtra& extra);

// ---- Helpers shared with the simulator and the tests -----------------------------------------

// Base64(SHA-1(nonce + created + password)) as WS-UsernameToken's PasswordDigest wants it.
// `nonce` is the raw (decoded) nonce.
std::string PasswordDigest(const std::string& nonce, const std::string& created,
                           const std::string& password);
std::string Base64Encode(const std::string& bytes);
// False when `text` is not valid Base64.
bool Base64Decode(const std::string& text, std::string& bytes);

// Splits "http://host[:port]/path"; false for another scheme or a malformed address.
struct HttpAddress {
    std::string host;  // without brackets for IPv6
    int port = 80;
    std::string path;  // starts with '/'
};
bool ParseHttpAddress(const std::string& url, HttpAddress& out);

}  // namespace halvue::onvif
