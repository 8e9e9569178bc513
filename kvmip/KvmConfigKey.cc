/*
 * Escapes each serial before formatting, not the finished key, so the slashes of the format itself
 * stay whole and still separate the groups.
 */
#include "KvmConfigKey.h"

#include "ConfigKeyPart.h"

wxString KvmConfigKey::of(const char* format, const wxString& serverSerial, const wxString& deviceSerial)
{
    return wxString::Format(wxString::FromUTF8(format), ConfigKeyPart::escaped(serverSerial),
        ConfigKeyPart::escaped(deviceSerial));
}

wxString KvmConfigKey::ofDevice(const char* format, const wxString& deviceSerial)
{
    return wxString::Format(wxString::FromUTF8(format), ConfigKeyPart::escaped(deviceSerial));
}
