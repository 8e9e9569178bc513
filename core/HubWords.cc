/*
 * Finds a text in a fixed table by linear scan and returns the bus event paired with it, so a new
 * word needs only a new row.
 */
#include "HubWords.h"

#include <utility>

namespace {

constexpr std::pair<const char*, BusEventId> kHubWords[] = {
    { "flex", BUS_HUB_FLEX_CONNECT },
    { "unflex", BUS_HUB_FLEX_DISCONNECT },
    { "hfc=on", BUS_HUB_HFC_ON },
    { "hfc=off", BUS_HUB_HFC_OFF },
    { "boot_rom", BUS_HUB_BOOT_ROM },
    { "reboot_hub", BUS_HUB_REBOOT },
};

} // namespace

std::optional<BusEventId> HubWords::requestFor(const wxString& text)
{
    for (const auto& [word, request] : kHubWords) {
        if (text.IsSameAs(word, false))
            return request;
    }
    return std::nullopt;
}
