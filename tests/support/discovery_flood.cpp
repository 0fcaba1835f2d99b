/*
 * Plays a discovery peer on a loopback UDP socket. The constructor binds the socket and starts a
 * thread; run() waits there for a datagram with a MessageID, then keeps sending answers that
 * relate to that id back to its sender until stop_ is set. If the socket cannot be set up, no
 * thread starts and port_ stays 0. The atomics are what the thread shares with the test while it
 * runs.
 */
#include "support/discovery_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace halvue::test {
namespace {

// The text between <tag...> and </tag>, where tag may carry any namespace prefix.
std::string Element(const std::string& xml, const std::string& local) {
    // A hit counts only right after ':' or '<', so "MessageID" is found in "<a:MessageID>" but not
    // inside a longer word that ends in it. Closing tags are passed over, and attributes are
    // skipped by searching for the next '>'. The text ends at the first "</", so this suits
    // elements without children. Returns an empty string when nothing is found.
    for (size_t at = xml.find(local); at != std::string::npos; at = xml.find(local, at + 1)) {
        if (at == 0 || (xml[at - 1] != ':' && xml[at - 1] != '<'))
            continue;
        const size_t open = xml.rfind('<', at);
        if (open == std::string::npos || xml[open + 1] == '/')
            continue;
        const size_t start = xml.find('>', at);
        const size_t end = xml.find("</", start);
        if (start == std::string::npos || end == std::string::npos)
            return {};
        return xml.substr(start + 1, end - start - 1);
    }
    return {};
}

// `next` belongs to the caller and runs on from answer to answer: with 8 matches the first answer
// uses ids 0 to 7 and the second 8 to 15. With oneDevice the endpoint address stays flood-0, while
// scopes and service addresses still change with the id.
std::string Answer(const std::string& relatesTo, std::uint64_t& next, int matches, int addresses,
                   bool oneDevice) {
    std::string body;
    for (int m = 0; m < matches; ++m, ++next) {
        const std::string id = std::to_string(next);
        body += "<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:flood-" +
                (oneDevice ? std::string("0") : id) +
                "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
                "<d:Scopes>onvif://www.onvif.org/name/flood" +
                id + "</d:Scopes><d:XAddrs>";
        // Four addresses give ports 1000 to 1003, separated by spaces; the id in the path makes
        // them differ between matches.
        for (int a = 0; a < addresses; ++a)
            body += "http://127.0.0.1:" + std::to_string(1000 + a) + "/onvif/" + id + " ";
        body += "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
           "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header>"
           "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>"
           "<a:RelatesTo>" +
           relatesTo + "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches>" + body +
           "</d:ProbeMatches></s:Body></s:Envelope>";
}

}  // namespace

DiscoveryFlood::DiscoveryFlood(int matchesPerAnswer, int addressesPerMatch, bool oneDevice)
    : matches_(matchesPerAnswer), addresses_(addressesPerMatch), oneDevice_(oneDevice) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    // sin_port stays 0, so the kernel picks a free port, and getsockname reads it back.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
}

DiscoveryFlood::~DiscoveryFlood() {
    // The thread must be joined before the descriptor is closed, because run() still polls and
    // sends on it.
    stop();
    if (fd_ >= 0)
        ::close(fd_);
}

void DiscoveryFlood::stop() {
    stop_ = true;
    // run() notices stop_ within about 50 ms, its poll timeout. A second call finds nothing to
    // join.
    if (thread_.joinable())
        thread_.join();
}

void DiscoveryFlood::run() {
    std::vector<char> buffer(65536);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    std::string relatesTo;
    while (!stop_ && relatesTo.empty()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // recvfrom overwrites the length with the sender's size, so it is reset for each call.
        fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n > 0)
            relatesTo = Element(std::string(buffer.data(), static_cast<size_t>(n)), "MessageID");
    }
    probed_ = true;
    std::uint64_t next = 0;
    while (!stop_) {
        const std::string answer = Answer(relatesTo, next, matches_, addresses_, oneDevice_);
        // A full socket buffer on the other side only drops datagrams; keep sending.
        ::sendto(fd_, answer.data(), answer.size(), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), fromLength);
        // Counts attempts, including datagrams that sendto could not queue.
        sent_.fetch_add(1);
    }
}

}  // namespace halvue::test
