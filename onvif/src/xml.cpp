/*
 * Reads SOAP replies by namespace and builds safe XML text. ParseEnvelope loads the bytes, finds
 * the Envelope, Header and Body, and turns a fault into an error message; callers then walk down
 * from the body with Child and Path and read values with Text. These rest on Is, which compares
 * the local name and the namespace that NamespaceOf looks up through the ancestors. A missing
 * element travels on as an empty node and ends as empty text, so lookups can be chained without
 * checks in between.
 */
#include "xml.h"

#include <cstring>

namespace halvue::onvif {

// The view points into the node's own name, so it is valid only while the document lives and the
// node keeps that name.
std::string_view LocalName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string NamespaceOf(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    const std::string attribute = colon == std::string_view::npos
                                      ? std::string("xmlns")
                                      : "xmlns:" + std::string(name.substr(0, colon));
    // Walks from the node outwards, so the nearest declaration wins, as XML scoping requires. It
    // stops at the document node, which is not an element. An empty xmlns="" also ends the search
    // and yields no namespace.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        if (const pugi::xml_attribute a = n.attribute(attribute.c_str()))
            return a.value();
    }
    return {};
}

bool Is(const pugi::xml_node& node, const char* ns, std::string_view local) {
    // The cheap name comparison comes first, so the walk through the ancestors runs only for
    // elements whose local name fits.
    return node.type() == pugi::node_element && LocalName(node) == local && NamespaceOf(node) == ns;
}

pugi::xml_node Child(const pugi::xml_node& parent, const char* ns, std::string_view local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (Is(c, ns, local))
            return c;
    return {};
}

pugi::xml_node Path(pugi::xml_node node, const char* ns,
                    std::initializer_list<std::string_view> locals) {
    for (std::string_view local : locals) {
        // The first match is taken at each level without backtracking: if the first "Code" lacks a
        // "Subcode", a second "Code" is not tried.
        node = Child(node, ns, local);
        if (!node)
            break;
    }
    return node;
}

std::string Text(const pugi::xml_node& node) {
    // child_value gives the first text or CDATA child only; text inside nested elements or after
    // them is not joined.
    std::string text = node.child_value();
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string Attribute(const pugi::xml_node& node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        const size_t colon = name.find(':');
        if (colon != std::string_view::npos) {
            // Namespace declarations are not data: without this, xmlns:Name="..." would be taken
            // for an attribute called "Name".
            if (name.substr(0, colon) == "xmlns")
                continue;
            name = name.substr(colon + 1);
        }
        if (name == local)
            return a.value();
    }
    return {};
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // Works character by character on the input, so the ampersand of an entity just
            // written is never escaped again: "a<b" becomes "a&lt;b".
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
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// The fault's reason in SOAP 1.2 (Reason/Text) or 1.1 (faultstring), and its subcode.
std::string FaultReason(const pugi::xml_node& fault, const char* ns) {
    std::string reason;
    if (std::strcmp(ns, kNsSoap12) == 0) {
        reason = Text(Path(fault, ns, {"Reason", "Text"}));
        std::string code = Text(Path(fault, ns, {"Code", "Subcode", "Value"}));
        // The subcode is the more specific one, so the general code is used only when there is
        // none. A reason "Denied" with code "ter:NotAuthorized" reads "Denied
        // (ter:NotAuthorized)".
        if (code.empty())
            code = Text(Path(fault, ns, {"Code", "Value"}));
        if (!code.empty())
            reason = reason.empty() ? code : reason + " (" + code + ")";
    } else {
        // SOAP 1.1 leaves the children of a fault without a namespace, so Path with the envelope's
        // namespace would not find them; the local name alone decides.
        for (pugi::xml_node c = fault.first_child(); c; c = c.next_sibling())
            if (LocalName(c) == "faultstring")
                reason = Text(c);
    }
    return reason.empty() ? "no reason given" : reason;
}

}  // namespace

bool ParseEnvelope(const char* data, size_t length, Envelope& out, std::string& error) {
    // No DOCTYPE processing: pugixml never expands external or user-defined entities.
    const pugi::xml_parse_result parsed =
        out.document.load_buffer(data, length, pugi::parse_default & ~pugi::parse_doctype);
    if (!parsed) {
        error = std::string("the reply is not well-formed XML (") + parsed.description() +
                " at byte " + std::to_string(parsed.offset) + ")";
        return false;
    }
    // The header and body stored below are handles into `out.document`, so they are valid only as
    // long as the Envelope holds that document.
    const pugi::xml_node root = out.document.document_element();
    const char* ns = nullptr;
    // The version found here fixes the namespace for Header, Body and Fault, so parts of the two
    // SOAP versions are not mixed.
    if (Is(root, kNsSoap12, "Envelope"))
        ns = kNsSoap12;
    else if (Is(root, kNsSoap11, "Envelope"))
        ns = kNsSoap11;
    if (!ns) {
        error = "the reply is not a SOAP envelope";
        return false;
    }
    // A header is optional: when absent the node is empty and reading from it gives empty text.
    // Only a missing body is an error.
    out.header = Child(root, ns, "Header");
    out.body = Child(root, ns, "Body");
    if (!out.body) {
        error = "the reply has no SOAP body";
        return false;
    }
    // A fault is well-formed SOAP but still makes the call fail, so callers that get true never
    // have to look for one.
    if (const pugi::xml_node fault = Child(out.body, ns, "Fault")) {
        error = "the camera answered with a fault: " + FaultReason(fault, ns);
        return false;
    }
    return true;
}

}  // namespace halvue::onvif
