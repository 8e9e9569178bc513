#pragma once

#include <cstdint>

#include <wx/string.h>

class Application;

// The configuration keys of the five auto-use rules that can cover one
// device, under "/AutoShare". A rule is on when its key holds exactly "1";
// a missing key or any other text ("0", "true", " 1") is off, and no rule
// overrides another.
//
// The server key is LocalApplication::qualifiedServerKey, already escaped
// for use inside a key. The device keys name the product id before the
// vendor id, both in decimal, as stored files have them. A server whose key
// is empty has no server rule: "/AutoShare/" would name the group itself,
// which holds no value, so its key is empty and is never on or written.
class AutoUseRuleKeys {
public:
    AutoUseRuleKeys(
        const wxString& serverKey, std::uint16_t productId, std::uint16_t vendorId, std::uint32_t address);

    // The rule of every device, and the rule of one server (empty when the
    // server key is).
    static const wxString& allKey();
    [[nodiscard]] static wxString serverKeyFor(const wxString& serverKey);

    // Whether the rule under key is on.
    [[nodiscard]] static bool isOn(Application& application, const wxString& key);
    // Stores value under key; false, storing nothing, for the empty key.
    static bool write(Application& application, const wxString& key, const wxString& value);

    const wxString devicePort; // this kind of device at this address
    const wxString device; // this kind of device on the server
    const wxString port; // whatever is at this address
    const wxString server; // everything on the server; empty when there is no server key
    const wxString all; // everything everywhere
};
