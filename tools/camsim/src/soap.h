// Small helpers for the simulator's SOAP services: namespace-aware element lookup on pugixml
// documents, envelopes and faults.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace halvue::camsim::soap {

inline constexpr const char* kEnv = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr const char* kNetwork = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";
inline constexpr const char* kError = "http://www.onvif.org/ver10/error";
inline constexpr const char* kSecurity =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// The namespace bound to a prefix ("" for the default) in scope at `node`.
std::string resolvePrefix(const pugi::xml_node& node, std::string_view prefix);
bool is(const pugi::xml_node& node, const char* ns, std::string_view local);
pugi::xml_node child(const pugi::xml_node& parent, const char* ns, std::string_view local);
std::string text(const pugi::xml_node& node);
std::string attribute(const pugi::xml_node& node, std::string_view local);
// True when a QName list such as "dn:NetworkVideoTransmitter tds:Device" names (ns, local).
bool qnameListHas(const pugi::xml_node& scope, const std::string& list, const char* ns,
                  std::string_view local);

std::string escape(std::string_view text);
std::string newUuid();

// A SOAP 1.2 envelope around `body`, declaring the prefixes the services use.
std::string envelope(const std::string& body, const std::string& header = {});
// A fault envelope: code "Sender" or "Receiver", subcode a ter: name.
std::string fault(const char* code, const char* subcode, const std::string& reason);

}  // namespace halvue::camsim::soap
