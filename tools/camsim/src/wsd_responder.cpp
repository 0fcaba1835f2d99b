/*
 * Answers WS-Discovery probes over UDP so that clients can find the simulated camera's device
 * service. start binds a loopback socket and, on request, a multicast one, then launches a thread
 * that polls both until stop. Each datagram is parsed and checked, and a matching probe gets a
 * ProbeMatches reply from the socket it arrived on. The sockets are set up before the thread
 * starts and closed after it is joined, so the thread uses them without a lock.
 */
#include "wsd_responder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "server.h"
#include "soap.h"

namespace halvue::camsim {

// The endpoint identifier is made once per responder, so every answer carries the same one and a
// client can tell that repeated answers come from one device. The log is kept by reference and
// must outlive this object.
DiscoveryResponder::DiscoveryResponder(RequestLog& log, std::string deviceXaddr)
    : log_(log), deviceXaddr_(std::move(deviceXaddr)), endpoint_("urn:uuid:" + soap::newUuid()) {}

DiscoveryResponder::~DiscoveryResponder() {
    // The thread must be joined first; otherwise it could poll descriptors that are already
    // closed, or reused for something else.
    stop();
    if (unicastFd_ >= 0)
        close(unicastFd_);
    if (multicastFd_ >= 0)
        close(multicastFd_);
}

// The two sockets are treated differently: without the loopback one start fails, while trouble
// with multicast only sets warning and discovery goes on over loopback.
bool DiscoveryResponder::start(int port, bool multicast, std::string& error, std::string& warning) {
    unicastFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (unicastFd_ < 0 || bind(unicastFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind the discovery port 127.0.0.1:" + std::to_string(port) + ": " +
                std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    // Reads back the port actually bound, which matters when port 0 asked the kernel to choose
    // one.
    getsockname(unicastFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);

    if (multicast) {
        multicastFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Port 3702 is the standard WS-Discovery port, so another program on the machine may hold
        // it too; address reuse lets both bind when both ask for it.
        setsockopt(multicastFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(3702);
        int joined = 0;
        if (multicastFd_ >= 0 &&
            bind(multicastFd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
            ifaddrs* list = nullptr;
            if (getifaddrs(&list) == 0) {
                // Group membership belongs to an interface, so the group is joined separately on
                // each IPv4 interface that is up. Entries may come without an address, hence the
                // null test before the family is read.
                for (ifaddrs* i = list; i; i = i->ifa_next) {
                    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET ||
                        !(i->ifa_flags & IFF_UP))
                        continue;
                    ip_mreq request{};
                    inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
                    request.imr_interface = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
                    if (setsockopt(multicastFd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request,
                                   sizeof request) == 0)
                        ++joined;
                }
                freeifaddrs(list);
            }
        }
        // One successful join is enough to keep the socket. With none it is closed and set back to
        // -1, which is how run knows to poll only the loopback socket.
        if (joined == 0) {
            warning = std::string("multicast discovery unavailable: ") +
                      (errno ? std::strerror(errno) : "no interface");
            if (multicastFd_ >= 0)
                close(multicastFd_);
            multicastFd_ = -1;
        }
    }
    // Started last, because run reads the descriptors without a lock and they must not change from
    // here on.
    thread_ = std::thread([this] { run(); });
    return true;
}

// May be called repeatedly: the server calls it when shutting down and the destructor calls it
// again, and the second time there is no thread left to join. It can wait for up to one poll
// timeout, 200 ms, plus any answer in progress.
void DiscoveryResponder::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void DiscoveryResponder::run() {
    // Large enough for the biggest possible UDP datagram, so no probe is cut short.
    std::vector<char> buffer(65536);
    while (!stopping_) {
        pollfd fds[2] = {{unicastFd_, POLLIN, 0}, {multicastFd_, POLLIN, 0}};
        // The short timeout is what makes the thread notice stopping_, as nothing else wakes it.
        // Without multicast only the first entry is polled, and the descriptor test below skips
        // the second.
        if (poll(fds, multicastFd_ >= 0 ? 2 : 1, 200) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(p.fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 0)
                answer(p.fd, buffer.data(), static_cast<size_t>(n), &from, fromLength);
        }
    }
}

// Anything that is not a usable probe is dropped without a reply or a log line, since multicast
// also brings in traffic meant for others. from must point to an IPv4 address, as it is read as
// one for the log.
void DiscoveryResponder::answer(int fd, const char* data, size_t length, const void* from,
                                unsigned fromLength) {
    pugi::xml_document document;
    if (!document.load_buffer(data, length))
        return;
    const pugi::xml_node root = document.document_element();
    if (!soap::is(root, soap::kEnv, "Envelope"))
        return;
    const pugi::xml_node header = soap::child(root, soap::kEnv, "Header");
    // Missing elements need no separate checks: without a Body the inner call gives a null node,
    // and the outer one then gives a null probe.
    const pugi::xml_node probe =
        soap::child(soap::child(root, soap::kEnv, "Body"), soap::kDiscovery, "Probe");
    if (!probe)
        return;
    // A probe that names types matches only when it asks for video transmitters (or devices).
    const pugi::xml_node types = soap::child(probe, soap::kDiscovery, "Types");
    // A probe with no Types element, or an empty one, gives an empty string here and matches any
    // device. Otherwise the prefixes in the list are resolved from the Types element itself, so
    // the sender may name them freely.
    const std::string typeList = soap::text(types);
    if (!typeList.empty() &&
        !soap::qnameListHas(types, typeList, soap::kNetwork, "NetworkVideoTransmitter") &&
        !soap::qnameListHas(types, typeList, soap::kDevice, "Device"))
        return;
    const std::string messageId = soap::text(soap::child(header, soap::kAddressing, "MessageID"));
    // The reply must name the message it answers, so a probe without an identifier cannot be
    // answered. The cap of 256 characters limits how much sender text is echoed back.
    if (messageId.empty() || messageId.size() > 256)
        return;
    const std::string head =
        "<a:Action "
        "s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</"
        "a:Action>"
        "<a:MessageID>uuid:" +
        soap::newUuid() + "</a:MessageID><a:RelatesTo>" + soap::escape(messageId) +
        "</a:RelatesTo><a:To "
        "s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</"
        "a:To>";
    const std::string body =
        "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint_ +
        "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>"
        "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
        "onvif://www.onvif.org/name/halvue-camsim "
        "onvif://www.onvif.org/hardware/camsim</d:Scopes><d:XAddrs>" +
        soap::escape(deviceXaddr_) +
        "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>";
    const std::string message = soap::envelope(body, head);
    // Goes straight to the sender's address, even when the probe came in by multicast.
    sendto(fd, message.data(), message.size(), 0, static_cast<const sockaddr*>(from), fromLength);
    char peer[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(from)->sin_addr, peer, sizeof peer);
    log_.write(std::string(peer) + " ws-discovery probe answered");
}

}  // namespace halvue::camsim
