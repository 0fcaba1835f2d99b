// Namespace-aware reading of SOAP messages on top of pugixml, which itself only knows
// qualified names: elements are matched by local name and by the namespace their prefix is
// bound to, never by the prefix text.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace halvue::onvif {

inline constexpr const char* kNsSoap12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kNsSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kNsAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kNsDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr const char* kNsNetwork = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr const char* kNsDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kNsMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kNsSchema = "http://www.onvif.org/ver10/schema";
inline constexpr const char* kNsSecurity =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kNsUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr const char* kPasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordText";

std::string_view LocalName(const pugi::xml_node& node);
// The namespace the node's prefix (or the default namespace) is bound to; empty when unbound.
std::string NamespaceOf(const pugi::xml_node& node);
bool Is(const pugi::xml_node& node, const char* ns, std::string_view local);
// First child element with that namespace and local name; an empty node when none.
pugi::xml_node Child(const pugi::xml_node& parent, const char* ns, std::string_view local);
// Follows a path of children in one namespace.
pugi::xml_node Path(pugi::xml_node node, const char* ns,
                    std::initializer_list<std::string_view> locals);
// The element's text with surrounding white space removed.
std::string Text(const pugi::xml_node& node);
// Attribute by local name (any prefix, or none).
std::string Attribute(const pugi::xml_node& node, std::string_view local);

// Text escaped for element content and attribute values.
std::string Escape(std::string_view text);

// Parses a SOAP envelope (1.2 or 1.1) and finds its Body. On failure `error` holds a message
// for the user; a SOAP fault becomes "the camera answered with a fault: <reason>".
struct Envelope {
    pugi::xml_document document;
    pugi::xml_node header;
    pugi::xml_node body;
};
bool ParseEnvelope(const char* data, size_t length, Envelope& out, std::string& error);

}  // namespace halvue::onvif
