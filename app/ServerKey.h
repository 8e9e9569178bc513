#pragma once

#include <wx/string.h>

// The text by which configuration keys of hooks, auto-use rules and saved
// passwords name a server: its name or its serial, then "|" and the
// interface when asked for, each part escaped as ConfigKeyPart does, since
// the name and serial come from the server. The core and the main window
// form it alike, so both find the same entries.
class ServerKey {
public:
    ServerKey() = delete;

    [[nodiscard]] static wxString qualified(bool byName, bool byInterface, const wxString& serverName,
        const wxString& serverSerial, const wxString& interfaceName);
};
