#pragma once

#include <array>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <span>

#include <wx/string.h>

// The USB identity the HID emulator dongle presents to its target machine,
// byte for byte: the device descriptor, the configuration descriptor, the
// HID report descriptor and the string descriptors. The dongle asks for
// each and presents whatever it gets, so a wrong byte here is a keyboard
// the target does not accept.
class EmulatorIdentity {
public:
    // Keyboard only, or keyboard and mouse with an absolute or a relative
    // pointer.
    enum class Form {
        KeyboardOnly,
        AbsoluteMouse,
        RelativeMouse,
    };

    static constexpr std::size_t kDeviceDescriptorBytes = 18;
    static constexpr std::size_t kSerialCharacters = 16;
    static constexpr std::size_t kStringBlockBytes = 130;

    using DeviceDescriptor = std::array<std::uint8_t, kDeviceDescriptorBytes>;
    using StringBlock = std::array<std::uint8_t, kStringBlockBytes>;

    EmulatorIdentity() = delete;

    // From the firmware version the dongle reported (major, minor, patch).
    [[nodiscard]] static DeviceDescriptor deviceDescriptor(
        const std::array<std::uint8_t, 3>& firmwareVersion);
    // bcdDevice: major.minor.patch as BCD-like nibbles; minor and patch
    // are held to one nibble each so they never spill into the major.
    [[nodiscard]] static std::uint16_t bcdDevice(const std::array<std::uint8_t, 3>& firmwareVersion);
    [[nodiscard]] static std::span<const std::uint8_t> configurationDescriptor(Form form);
    [[nodiscard]] static std::span<const std::uint8_t> reportDescriptor(Form form);
    // The language, manufacturer, product and serial-number descriptors
    // back to back. The serial number is the first 16 characters of the
    // device serial, padded with spaces; a character outside ASCII becomes
    // "?".
    [[nodiscard]] static StringBlock stringDescriptors(const wxString& deviceSerial);
};
