#include "EmulatorIdentity.h"

#include <algorithm> // for std::copy, std::min

namespace {

template <std::size_t... Sizes> constexpr auto joined(const std::array<std::uint8_t, Sizes>&... parts)
{
    std::array<std::uint8_t, (Sizes + ...)> out {};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += Sizes),
        ...);
    return out;
}

// clang-format off

// Configuration, interface, HID and endpoint descriptors. Bus-powered with
// remote wake-up, 100 mA.
constexpr std::array<std::uint8_t, 34> kKeyboardOnlyConfiguration {
    0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32,
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00, // HID, boot keyboard
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x62, 0x00, // 98-byte report descriptor
    0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x0A,             // IN 1, interrupt, every 10 ms
};

constexpr std::array<std::uint8_t, 41> keyboardAndMouseConfiguration(std::uint8_t reportBytes)
{
    return {
        0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32,
        0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,        // HID, no boot protocol
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, reportBytes, 0x00,
        0x07, 0x05, 0x01, 0x03, 0x10, 0x00, 0x01,                    // OUT 1, every 1 ms
        0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x01,                    // IN 1, every 1 ms
    };
}

// Report id 1: eight modifier bits, a constant byte, five LED outputs and
// three constant output bits, six key usages.
constexpr std::array<std::uint8_t, 67> kKeyboardCollection {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
    0x25, 0x01, 0x95, 0x08, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x05, 0x08,
    0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
    0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x95, 0x06, 0x75, 0x08,
    0x81, 0x00, 0xC0,
};

// Report id 2: one 16-bit consumer usage, then 112 constant bits.
constexpr std::array<std::uint8_t, 31> kConsumerCollection {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A,
    0xFF, 0x03, 0x95, 0x01, 0x75, 0x10, 0x81, 0x00, 0x95, 0x01, 0x75, 0x70, 0x81, 0x01, 0xC0,
};

// Report id 3: five buttons, X and Y as 16-bit absolute values 0..32767,
// wheel and horizontal pan as 8-bit relative values.
constexpr std::array<std::uint8_t, 80> kAbsoluteMouseCollection {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
    0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03,
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95,
    0x02, 0x81, 0x02, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0x05,
    0x0C, 0x0A, 0x38, 0x02, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0xC0, 0xC0,
};

// The same with X and Y as 8-bit relative values -127..127.
constexpr std::array<std::uint8_t, 79> kRelativeMouseCollection {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
    0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03,
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x02, 0x75, 0x08,
    0x81, 0x06, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0x05, 0x0C,
    0x0A, 0x38, 0x02, 0x15, 0x81, 0x25, 0x7F, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0xC0, 0xC0,
};

// Report id 4, vendor page: 16 bytes in, 16 bytes out.
constexpr std::array<std::uint8_t, 36> kVendorCollection {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
    0x10, 0x91, 0x02, 0xC0,
};

// clang-format on

constexpr auto kKeyboardOnlyReport = joined(kKeyboardCollection, kConsumerCollection);
constexpr auto kAbsoluteReport
    = joined(kKeyboardCollection, kConsumerCollection, kAbsoluteMouseCollection, kVendorCollection);
constexpr auto kRelativeReport
    = joined(kKeyboardCollection, kConsumerCollection, kRelativeMouseCollection, kVendorCollection);

static_assert(kKeyboardOnlyReport.size() == 98 && kKeyboardOnlyConfiguration[25] == 98);
static_assert(kAbsoluteReport.size() == 214 && kRelativeReport.size() == 213);

constexpr auto kAbsoluteConfiguration = keyboardAndMouseConfiguration(kAbsoluteReport.size());
constexpr auto kRelativeConfiguration = keyboardAndMouseConfiguration(kRelativeReport.size());

constexpr std::uint8_t kStringDescriptorType = 0x03;
constexpr char16_t kManufacturer[] = u"Quorvane Devices Ltd.";
constexpr char16_t kProduct[] = u"KVM Peripheral Emulator";
constexpr std::uint16_t kLanguageUsEnglish = 0x0409;

// Appends one string descriptor of UTF-16LE code units; returns the next
// free position.
std::size_t putString(EmulatorIdentity::StringBlock& block, std::size_t at, std::span<const char16_t> units)
{
    block[at++] = static_cast<std::uint8_t>(2 + 2 * units.size());
    block[at++] = kStringDescriptorType;
    for (const char16_t unit : units) {
        block[at++] = static_cast<std::uint8_t>(unit);
        block[at++] = static_cast<std::uint8_t>(unit >> 8);
    }
    return at;
}

} // namespace

std::uint16_t EmulatorIdentity::bcdDevice(const std::array<std::uint8_t, 3>& firmwareVersion)
{
    constexpr unsigned kNibble = 0x0F;
    const unsigned minor = std::min<unsigned>(firmwareVersion[1], kNibble);
    const unsigned patch = std::min<unsigned>(firmwareVersion[2], kNibble);
    return static_cast<std::uint16_t>((unsigned { firmwareVersion[0] } << 8) | (minor << 4) | patch);
}

EmulatorIdentity::DeviceDescriptor EmulatorIdentity::deviceDescriptor(
    const std::array<std::uint8_t, 3>& firmwareVersion)
{
    const std::uint16_t bcd = bcdDevice(firmwareVersion);
    // USB 2.0, class per interface, 64-byte control endpoint, vendor
    // 0x366B product 0x0002, strings 1 to 3, one configuration.
    return { 0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x6B, 0x36, 0x02, 0x00,
        static_cast<std::uint8_t>(bcd), static_cast<std::uint8_t>(bcd >> 8), 0x01, 0x02, 0x03, 0x01 };
}

std::span<const std::uint8_t> EmulatorIdentity::configurationDescriptor(Form form)
{
    switch (form) {
    case Form::KeyboardOnly:
        return kKeyboardOnlyConfiguration;
    case Form::AbsoluteMouse:
        return kAbsoluteConfiguration;
    case Form::RelativeMouse:
        break;
    }
    return kRelativeConfiguration;
}

std::span<const std::uint8_t> EmulatorIdentity::reportDescriptor(Form form)
{
    switch (form) {
    case Form::KeyboardOnly:
        return kKeyboardOnlyReport;
    case Form::AbsoluteMouse:
        return kAbsoluteReport;
    case Form::RelativeMouse:
        break;
    }
    return kRelativeReport;
}

EmulatorIdentity::StringBlock EmulatorIdentity::stringDescriptors(const wxString& deviceSerial)
{
    StringBlock block {};
    const char16_t language[] = { kLanguageUsEnglish };
    std::size_t at = putString(block, 0, language);
    at = putString(block, at, { kManufacturer, std::size(kManufacturer) - 1 });
    at = putString(block, at, { kProduct, std::size(kProduct) - 1 });

    // The dongle takes one code unit a character and has room for 16.
    std::array<char16_t, kSerialCharacters> serial;
    serial.fill(u' ');
    std::size_t count = 0;
    for (auto it = deviceSerial.begin(); it != deviceSerial.end() && count < kSerialCharacters; ++it) {
        const auto code = static_cast<char32_t>((*it).GetValue());
        serial[count++] = code <= 0x7F ? static_cast<char16_t>(code) : u'?';
    }
    putString(block, at, serial);
    return block;
}
