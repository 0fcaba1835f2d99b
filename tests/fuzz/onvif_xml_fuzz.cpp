// Feeds arbitrary bytes as a camera's SOAP reply or a discovery answer to the XML layer: the
// envelope parser, the namespace-aware lookups over whatever it accepted, and the probe-match
// parser. Escaped text placed in an attribute must read back as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "halvue/onvif.h"
#include "xml.h"

namespace {

using namespace halvue::onvif;

// Every lookup the clients make, over the whole tree (bounded, the tree may be deep).
void walk(const pugi::xml_node& node, int depth, std::size_t& visited) {
    if (depth > 64 || ++visited > 4096)
        return;
    (void)LocalName(node);
    (void)NamespaceOf(node);
    (void)Text(node);
    (void)Attribute(node, "Name");
    (void)Child(node, kNsSchema, "Uri");
    (void)Path(node, kNsMedia, {"Profiles", "VideoEncoderConfiguration"});
    for (const pugi::xml_node& child : node.children()) walk(child, depth + 1, visited);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    std::string error;
    if (data[0] % 2 == 0) {
        Envelope envelope;
        if (ParseEnvelope(text, length, envelope, error)) {
            std::size_t visited = 0;
            walk(envelope.document.document_element(), 0, visited);
        } else if (error.empty()) {
            std::abort();  // a refusal always says why
        }
    } else {
        std::vector<DiscoveredDevice> devices;
        if (!ParseProbeMatches(text, length, data[0] & 2 ? "" : "uuid:fuzz", devices, error) &&
            error.empty())
            std::abort();
    }

    // Printable text survives Escape inside an attribute, whatever quotes or markup it holds.
    std::string plain;
    for (size_t i = 0; i < length && plain.size() < 256; ++i)
        if (text[i] >= 0x20 && text[i] < 0x7f)
            plain += text[i];
    const std::string document = "<a x=\"" + Escape(plain) + "\"/>";
    pugi::xml_document parsed;
    if (!parsed.load_buffer(document.data(), document.size()) ||
        Attribute(parsed.document_element(), "x") != plain)
        std::abort();
    return 0;
}
