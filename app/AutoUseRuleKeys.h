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
// vendor id, both in decimal, as stored files have them.
class AutoUseRuleKeys {
public:
    AutoUseRuleKeys(
        const wxString& serverKey, std::uint16_t productId, std::uint16_t vendorId, std::uint32_t address);

    // The rule of every device, and the rule of one server.
    static const wxString& allKey();
    [[nodiscard]] static wxString serverKeyFor(const wxString& serverKey);

    // Whether the rule under key is on.
    [[nodiscard]] static bool isOn(Application& application, const wxString& key);

    const wxString devicePort; // this kind of device at this address
    const wxString device; // this kind of device on the server
    const wxString port; // whatever is at this address
    const wxString server; // everything on the server
    const wxString all; // everything everywhere
};
