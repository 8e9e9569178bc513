/*
 * Builds the key from one server part, adding the interface part only when it is asked for and not
 * empty.
 */
#include "ServerKey.h"

#include "ConfigKeyPart.h"

wxString ServerKey::qualified(bool byName, bool byInterface, const wxString& serverName,
    const wxString& serverSerial, const wxString& interfaceName)
{
    wxString key = ConfigKeyPart::escaped(byName ? serverName : serverSerial);
    if (byInterface && !interfaceName.empty())
        key << "|" << ConfigKeyPart::escaped(interfaceName);
    return key;
}
