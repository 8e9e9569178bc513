/*
 * Builds the configuration key names of the auto-use rules and reads or writes the values under
 * them through Application. The empty key is turned away before the configuration is asked.
 */
#include "AutoUseRuleKeys.h"

#include "Application.h"

// For server key "srv", product 4660, vendor 1 and address 2 the keys are
// "/AutoShare/srv.4660.1.2", "/AutoShare/srv.4660.1", "/AutoShare/srv.2", "/AutoShare/srv" and
// "/AutoShare/All".
AutoUseRuleKeys::AutoUseRuleKeys(
    const wxString& serverKey, std::uint16_t productId, std::uint16_t vendorId, std::uint32_t address)
    : devicePort(wxString::Format("/AutoShare/%s.%d.%d.%u", serverKey, static_cast<int>(productId),
        static_cast<int>(vendorId), address))
    , device(wxString::Format(
          "/AutoShare/%s.%d.%d", serverKey, static_cast<int>(productId), static_cast<int>(vendorId)))
    , port(wxString::Format("/AutoShare/%s.%u", serverKey, address))
    , server(serverKeyFor(serverKey))
    , all(allKey())
{
}

const wxString& AutoUseRuleKeys::allKey()
{
    static const wxString key("/AutoShare/All");
    return key;
}

wxString AutoUseRuleKeys::serverKeyFor(const wxString& serverKey)
{
    return serverKey.empty() ? wxString() : "/AutoShare/" + serverKey;
}

bool AutoUseRuleKeys::isOn(Application& application, const wxString& key)
{
    wxString value;
    return !key.empty() && application.configReadString(key, &value) && value == "1";
}

bool AutoUseRuleKeys::write(Application& application, const wxString& key, const wxString& value)
{
    return !key.empty() && application.configWriteString(key, value);
}
