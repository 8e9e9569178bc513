#pragma once

#include <wx/string.h>

// A text from outside (a server's name or serial, a device's serial) made
// safe to stand as one part of a configuration key. Characters that would
// steer the key to another group or entry ("/", "\\", "..", control
// characters) are percent-encoded, and "%" itself too so that the encoding
// stays unambiguous. Every component that names a server or device in a
// key encodes it here, so all of them find the same entries.
class ConfigKeyPart {
public:
    ConfigKeyPart() = delete;

    [[nodiscard]] static wxString escaped(const wxString& text);
};
