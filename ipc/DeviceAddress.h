#pragma once

#include <cstdint>
#include <optional>

#include <wx/string.h>

class ClientRegistry;
class DeviceEvent;

// The text by which local-interface commands name a device, in two forms:
// the host name a server reports, a dot and the device address ("pi.114";
// the last dot separates, so host names may hold dots), or one number that
// packs the connection id above the 32-bit address (12884902002 is device
// 114 on connection 3), for servers that report no host name.
class DeviceAddress {
public:
    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;

    // The device the text names, or nothing when it names none. The host
    // name form is looked up in the registry (case kept, first match in the
    // registry's order); without a registry only the number form is read.
    [[nodiscard]] static std::optional<DeviceAddress> parse(const wxString& text, ClientRegistry* registry);

    // The text "LIST" and "DEVICE INFO" print, which parse reads back: the
    // host name form when the server reports a host name, else the number.
    [[nodiscard]] static wxString format(
        const wxString& hostname, std::uint32_t address, std::uint16_t connectionId);

    // The address of the client that uses a device, as the platform writes
    // it: IPv4 unless those bytes are all zero, else IPv6.
    [[nodiscard]] static wxString userAddress(const DeviceEvent& device);

    // A whole decimal number of at most 64 bits: digits only, at least
    // one, no sign, no blanks.
    [[nodiscard]] static std::optional<std::uint64_t> parseNumber(const wxString& text);
};
