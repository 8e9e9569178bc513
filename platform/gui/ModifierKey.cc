#include "ModifierKey.h"

#include <cstdint>

#include <wx/event.h>

namespace {

// The X key symbols of the modifier keys, left and right.
constexpr std::uint32_t kShiftLeftSymbol = 0xFFE1;
constexpr std::uint32_t kShiftRightSymbol = 0xFFE2;
constexpr std::uint32_t kControlLeftSymbol = 0xFFE3;
constexpr std::uint32_t kControlRightSymbol = 0xFFE4;
constexpr std::uint32_t kMetaLeftSymbol = 0xFFE7;
constexpr std::uint32_t kMetaRightSymbol = 0xFFE8;
constexpr std::uint32_t kAltLeftSymbol = 0xFFE9;
constexpr std::uint32_t kAltRightSymbol = 0xFFEA;
constexpr std::uint32_t kSuperLeftSymbol = 0xFFEB;
constexpr std::uint32_t kSuperRightSymbol = 0xFFEC;

} // namespace

ModifierKey::Kind ModifierKey::of(const wxKeyEvent& event)
{
    // The toolkit here gives the display's key symbol as the raw key code.
    switch (event.GetRawKeyCode()) {
    case kControlLeftSymbol:
    case kControlRightSymbol:
        return Kind::Control;
    case kShiftLeftSymbol:
    case kShiftRightSymbol:
        return Kind::Shift;
    case kAltLeftSymbol:
    case kAltRightSymbol:
    case kMetaLeftSymbol:
    case kMetaRightSymbol:
        return Kind::Alt;
    case kSuperLeftSymbol:
    case kSuperRightSymbol:
        return Kind::Super;
    default:
        return Kind::None;
    }
}
