#pragma once

#include <wx/string.h>

// The per-target configuration keys under "/KVM": a key's format with the
// serials of the device filled in, each escaped as ConfigKeyPart does, since
// both come from the server. Every "/KVM/...%s.%s" key is built here, so a
// serial holding "/" or ".." can never name another group.
class KvmConfigKey {
public:
    KvmConfigKey() = delete;

    // Formats with "%s.%s": the server serial, then the device serial.
    static constexpr const char* kEmulatorMouseMode = "/KVM/Emulator_MouseMode.%s.%s";

    [[nodiscard]] static wxString of(
        const char* format, const wxString& serverSerial, const wxString& deviceSerial);
    // A format with one "%s": the device serial alone.
    [[nodiscard]] static wxString ofDevice(const char* format, const wxString& deviceSerial);
};
