// WS-Discovery: one Probe for network video transmitters, sent by multicast on every up IPv4
// interface or by unicast to one address, and the ProbeMatches collected until the time-out.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <unordered_map>

#include "halvue/onvif.h"
#include "halvue/platform/text.h"
#include "xml.h"

namespace halvue::onvif {
namespace {

// An IPv4 UDP payload cannot exceed 65507 bytes, so a buffer of this size receives any datagram
// whole and recvfrom never cuts one short.
constexpr size_t kMaxDatagram = 65536;

// Builds a random version 4 UUID with a "uuid:" prefix. Discover sends it in the probe and later
// compares it with each answer's RelatesTo, so every call has to give a fresh value.
std::string NewMessageId() {
    std::random_device device;
    std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
    unsigned char b[16];
    for (unsigned char& c : b) c = static_cast<unsigned char>(random() & 0xff);
    // The high four bits carry the version, 4: a random 0xab becomes 0x4b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The top two bits carry the RFC 4122 variant, binary 10: a random 0xff becomes 0xbf.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // The text takes 41 characters, 5 for the prefix and 36 for the UUID, plus the terminating
    // zero.
    char text[64];
    std::snprintf(text, sizeof text,
                  "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// Stream extraction skips runs of white space, line breaks included, so blank text gives an empty
// list and no word is ever empty. ParseProbeMatches uses it for the space-separated Scopes and
// XAddrs lists.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Returns -1 for a character that is no hex digit; NameFromScopes relies on that to leave a
// malformed percent sequence as it stands.
int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name scope, percent-decoded; control characters become spaces.
std::string NameFromScopes(const std::vector<std::string>& scopes) {
    constexpr std::string_view prefix = "onvif://www.onvif.org/name/";
    for (const std::string& s : scopes) {
        if (s.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string name;
        for (size_t i = prefix.size(); i < s.size(); ++i) {
            char c = s[i];
            if (c == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
                c = static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
                i += 2;
            } else if (c == '_') {
                c = ' ';
            }
            name += c;
        }
        return platform::ReplaceControlCharacters(name, ' ');
    }
    return {};
}

// "HOST" or "HOST:PORT" into an IPv4 socket address.
bool ResolveTarget(const std::string& target, sockaddr_in& out, std::string& error) {
    // Without a colon the whole text is the host and the discovery port applies; "cam:8000" gives
    // host "cam" and port 8000.
    std::string host = target;
    int port = kDiscoveryPort;
    if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
        host = target.substr(0, colon);
        const std::string p = target.substr(colon + 1);
        char* end = nullptr;
        const long v = p.empty() ? 0 : std::strtol(p.c_str(), &end, 10);
        // The empty test has to come first, because `end` is still null when strtol was not
        // called. A nonzero *end means characters followed the number, as in "80x".
        if (p.empty() || *end || v < 1 || v > 65535) {
            error = "'" + target + "' has no valid port";
            return false;
        }
        port = static_cast<int>(v);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    // The AF_INET hint limits the results to IPv4, which is what makes the cast to sockaddr_in
    // below valid.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) {
        error = "cannot resolve '" + host + "'";
        return false;
    }
    // Takes the first result, copied by value because the list is freed before returning. The
    // lookup was given no service, so the port is filled in separately.
    out = *reinterpret_cast<sockaddr_in*>(list->ai_addr);
    out.sin_port = htons(static_cast<uint16_t>(port));
    ::freeaddrinfo(list);
    return true;
}

// Sole owner of a descriptor, closed on destruction; -1 means it owns nothing. Discover keeps
// these in a vector, so each of its return paths closes the sockets.
struct Socket {
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    // The source gives up its descriptor; otherwise a vector that grows would close the sockets it
    // has just moved.
    Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Socket(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Anyone on the network may answer, as often as they like: what is kept is bounded, and an
// answer is merged by its key, not by a walk over every device found so far.
class DeviceSet {
public:
    explicit DeviceSet(std::vector<DiscoveredDevice>& devices) : devices_(devices) {}

    void merge(DiscoveredDevice found) {
        std::string key = !found.endpoint.empty() ? "e " + found.endpoint : "x";
        if (found.endpoint.empty())
            for (const std::string& x : found.xaddrs) key += " " + x;
        const auto known = index_.find(key);
        if (known == index_.end()) {
            if (devices_.size() >= kMaxDiscoveredDevices)
                return;
            if (found.xaddrs.size() > kMaxDeviceAddresses)
                found.xaddrs.resize(kMaxDeviceAddresses);
            index_.emplace(std::move(key), devices_.size());
            devices_.push_back(std::move(found));
            return;
        }
        std::vector<std::string>& xaddrs = devices_[known->second].xaddrs;
        for (std::string& x : found.xaddrs) {
            if (xaddrs.size() >= kMaxDeviceAddresses)
                break;
            if (std::find(xaddrs.begin(), xaddrs.end(), x) == xaddrs.end())
                xaddrs.push_back(std::move(x));
        }
    }

private:
    std::vector<DiscoveredDevice>& devices_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace

std::string BuildProbe(const std::string& messageId) {
    // No element uses the dn prefix, but the text of d:Types does, so its namespace declaration
    // must stay on the envelope for the receiver to resolve the type name.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"") +
           kNsSoap12 + "\" xmlns:a=\"" + kNsAddressing + "\" xmlns:d=\"" + kNsDiscovery +
           "\" xmlns:dn=\"" + kNsNetwork + "\"><s:Header><a:Action s:mustUnderstand=\"1\">" +
           kNsDiscovery + "/Probe</a:Action><a:MessageID>" + Escape(messageId) +
           "</a:MessageID><a:ReplyTo><a:Address>" + kNsAddressing +
           "/role/anonymous</a:Address></a:ReplyTo><a:To s:mustUnderstand=\"1\">"
           "urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header><s:Body><d:Probe>"
           "<d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></s:Envelope>";
}

// Appends the devices of one answer to `out`, leaving entries already there alone. An empty
// `messageId` turns off the check that the answer belongs to a certain probe. False means nothing
// was appended and `error` says why.
bool ParseProbeMatches(const char* data, size_t length, const std::string& messageId,
                       std::vector<DiscoveredDevice>& out, std::string& error) {
    Envelope envelope;
    if (!ParseEnvelope(data, length, envelope, error))
        return false;
    if (!messageId.empty() &&
        Text(Child(envelope.header, kNsAddressing, "RelatesTo")) != messageId) {
        error = "the answer does not relate to our probe";
        return false;
    }
    const pugi::xml_node matches = Child(envelope.body, kNsDiscovery, "ProbeMatches");
    if (!matches) {
        error = "the answer holds no ProbeMatches";
        return false;
    }
    // `out` may already hold devices, so success is judged by growth, not by whether it is empty.
    size_t before = out.size();
    for (pugi::xml_node m = matches.first_child(); m; m = m.next_sibling()) {
        if (!Is(m, kNsDiscovery, "ProbeMatch"))
            continue;
        DiscoveredDevice d;
        d.endpoint = Text(Path(m, kNsAddressing, {"EndpointReference", "Address"}));
        d.scopes = Words(Text(Child(m, kNsDiscovery, "Scopes")));
        // Words returns by value, so the loop keeps the temporary list alive and its strings can
        // be moved out. Addresses that ParseHttpAddress rejects, such as https ones, are left out
        // one by one.
        for (std::string& x : Words(Text(Child(m, kNsDiscovery, "XAddrs")))) {
            HttpAddress a;
            if (ParseHttpAddress(x, a))
                d.xaddrs.push_back(std::move(x));
        }
        // A device without a usable address is skipped, but the other matches in the same answer
        // still count.
        if (d.xaddrs.empty())
            continue;
        d.name = NameFromScopes(d.scopes);
        out.push_back(std::move(d));
    }
    if (out.size() == before) {
        error = "the answer names no usable service address";
        return false;
    }
    return true;
}

DiscoveryResult Discover(const DiscoveryOptions& options) {
    DiscoveryResult result;
    const std::string messageId = NewMessageId();
    const std::string probe = BuildProbe(messageId);
    std::vector<Socket> sockets;

    auto openSocket = [&](in_addr local) -> int {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        sockets.emplace_back(fd);
        sockaddr_in bindTo{};
        bindTo.sin_family = AF_INET;
        bindTo.sin_addr = local;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo) != 0)
            return -1;
        return fd;
    };

    int sent = 0;
    std::string lastError;
    if (!options.unicastTo.empty()) {
        sockaddr_in target{};
        if (!ResolveTarget(options.unicastTo, target, result.error))
            return result;
        const int fd = openSocket(in_addr{htonl(INADDR_ANY)});
        if (fd >= 0 &&
            ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target) == static_cast<ssize_t>(probe.size()))
            ++sent;
        else
            lastError = std::string("cannot send the probe to ") + options.unicastTo + ": " +
                        std::strerror(errno);
    } else {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            result.error =
                std::string("cannot list the network interfaces: ") + std::strerror(errno);
            return result;
        }
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kDiscoveryPort);
        ::inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST))
                continue;
            const in_addr local = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            const int fd = openSocket(local);
            if (fd < 0)
                continue;
            const unsigned char ttl = 1;
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
            if (::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group),
                         sizeof group) == static_cast<ssize_t>(probe.size()))
                ++sent;
            else
                lastError = std::string("cannot send the probe on ") + i->ifa_name + ": " +
                            std::strerror(errno);
        }
        ::freeifaddrs(list);
        if (sent == 0 && lastError.empty())
            lastError = "no network interface is up with multicast";
    }
    if (sent == 0) {
        result.error = lastError;
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::max(0, options.timeoutMs));
    // Checked for every datagram too: a peer that never stops sending must not hold us.
    const auto over = [&] {
        return (options.cancel && options.cancel->load()) ||
               std::chrono::steady_clock::now() >= deadline;
    };
    std::vector<pollfd> polls;
    for (const Socket& s : sockets) polls.push_back({s.fd, POLLIN, 0});
    std::vector<char> datagram(kMaxDatagram);
    DeviceSet devices(result.devices);
    while (!over()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(polls.data(), polls.size(),
                   static_cast<int>(std::clamp<long long>(left.count(), 1, 100))) <= 0)
            continue;
        for (pollfd& p : polls) {
            if (!(p.revents & POLLIN))
                continue;
            while (!over()) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(p.fd, datagram.data(), datagram.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0)
                    break;
                std::vector<DiscoveredDevice> found;
                std::string ignored;
                // Answers that are not ours or not well-formed are skipped: anyone on the
                // network can send a datagram to this port.
                if (!ParseProbeMatches(datagram.data(), static_cast<size_t>(n), messageId, found,
                                       ignored))
                    continue;
                char address[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
                for (DiscoveredDevice& d : found) {
                    d.address = address;
                    devices.merge(std::move(d));
                }
            }
        }
    }
    result.ok = true;
    return result;
}

}  // namespace halvue::onvif
