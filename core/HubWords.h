#pragma once

#include <optional>

#include <wx/string.h>

#include "BusEventId.h"

// The custom-event words that make the hub manager act on one of the
// maker's hubs: switch its port 1 to the alternate host and back, its HFC
// on or off, boot it from its ROM or reboot it. Kept in one place because
// two sides must agree on them: the hub manager, which acts on them, and
// the local interface's access rule, which keeps them for administrators
// since they act on a server's hardware.
class HubWords {
public:
    HubWords() = delete;

    // The hub request a custom-event text names: the whole text equal to
    // one of the words, ignoring case ("FLEX" is "flex", "flex " is
    // nothing); none for any other text.
    [[nodiscard]] static std::optional<BusEventId> requestFor(const wxString& text);
};
