/*
 * Looks up XML elements by namespace and local name, and builds the envelopes and faults sent
 * back. Lookups resolve the prefix a sender chose by climbing the tree to its declaration, so any
 * prefix works. Outgoing messages instead use fixed prefixes that envelope declares at the root,
 * and body text must rely on those. Apart from the generator behind newUuid, the functions keep no
 * state.
 */
#include "soap.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>

namespace halvue::camsim::soap {
namespace {

std::string_view localOf(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

// Starts at the node itself and climbs, so the nearest declaration wins, as XML scoping demands.
// An undeclared prefix gives an empty string.
std::string resolvePrefix(const pugi::xml_node& node, std::string_view prefix) {
    const std::string key = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
        if (const auto a = n.attribute(key.c_str()))
            return a.value();
    return {};
}

bool is(const pugi::xml_node& node, const char* ns, std::string_view local) {
    if (node.type() != pugi::node_element)
        return false;
    // The name is split at the colon: in s:Body the prefix s is resolved and Body is compared. A
    // name without a colon uses the default namespace.
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    return localOf(name) == local && resolvePrefix(node, prefix) == ns;
}

// Searches direct children only and returns the first match, or a null node. A null parent has no
// children in pugixml, so calls can be nested without checking each level.
pugi::xml_node child(const pugi::xml_node& parent, const char* ns, std::string_view local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (is(c, ns, local))
            return c;
    return {};
}

// Trims XML whitespace around the node's own first text; a null node or blank text gives an empty
// string. For two spaces, then ab, then a newline, the first index is 2 and the last is 3, so two
// characters are kept.
std::string text(const pugi::xml_node& node) {
    std::string t = node.child_value();
    const size_t first = t.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
}

std::string attribute(const pugi::xml_node& node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        // Namespace declarations are skipped, or xmlns:Type would be taken for an attribute with
        // the local name Type.
        if (name.substr(0, 6) == "xmlns:" || name == "xmlns")
            continue;
        if (localOf(name) == local)
            return a.value();
    }
    return {};
}

// The prefixes sit inside text, where the parser does not resolve them, so scope must be the
// element that held the list, or one with the same declarations in force.
bool qnameListHas(const pugi::xml_node& scope, const std::string& list, const char* ns,
                  std::string_view local) {
    std::istringstream in(list);
    for (std::string word; in >> word;) {
        const size_t colon = word.find(':');
        const std::string prefix =
            colon == std::string::npos ? std::string() : word.substr(0, colon);
        if (localOf(word) == local && resolvePrefix(scope, prefix) == ns)
            return true;
    }
    return false;
}

// Works character by character, so an ampersand it has just written is not escaped again.
// Apostrophes pass unchanged; an attribute holding the result must therefore use double quotes.
std::string escape(std::string_view t) {
    std::string out;
    for (char c : t) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string newUuid() {
    // The generator is shared by all threads and is not safe for concurrent use, hence the lock
    // around drawing the bytes.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    unsigned char b[16];
    {
        std::lock_guard lock(mutex);
        for (unsigned char& c : b) c = static_cast<unsigned char>(random() & 0xff);
    }
    // These two bytes carry the version (4, random) and the variant of the UUID: 0xAB in byte 6
    // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char out[40];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// Body and header go in as ready-made XML, so callers must escape any outside text first. An empty
// header leaves out the Header element altogether.
std::string envelope(const std::string& body, const std::string& header) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Envelope xmlns:s=\"") +
           kEnv + "\" xmlns:a=\"" + kAddressing + "\" xmlns:d=\"" + kDiscovery + "\" xmlns:dn=\"" +
           kNetwork + "\" xmlns:tds=\"" + kDevice + "\" xmlns:trt=\"" + kMedia + "\" xmlns:tt=\"" +
           kSchema + "\" xmlns:ter=\"" + kError + "\">" +
           (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
           "</s:Body></s:Envelope>\n";
}

// Only the reason is escaped; code and subcode are placed directly after their prefixes and must
// be plain names.
std::string fault(const char* code, const char* subcode, const std::string& reason) {
    return envelope(std::string("<s:Fault><s:Code><s:Value>s:") + code +
                    "</s:Value><s:Subcode><s:Value>ter:" + subcode +
                    "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" +
                    escape(reason) + "</s:Text></s:Reason></s:Fault>");
}

}  // namespace halvue::camsim::soap
