#pragma once

#include <cstdint>
#include <map>

#include <wx/string.h>

#include "Application.h"

// An Application whose configuration is a map in memory, for tests of code
// that reads or writes settings through the application object. Values are
// kept as the configuration file keeps them: texts as given, numbers in
// decimal, booleans as "1" and "0". Not thread-safe; the process status
// queries answer empty or false.
class InMemoryApplication : public Application {
public:
    InMemoryApplication() = default;

    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, std::int32_t value, bool flushNow) override;

    bool configReadString(const wxString& key, wxString* value) override;
    bool configReadString(const wxString& key, wxString* value, const wxString& defaultValue) override;
    wxString configReadString(const wxString& key, const wxString& defaultValue) override;
    bool configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue) override;
    std::int64_t configReadLong(const wxString& key, std::int64_t defaultValue) override;
    std::int32_t configReadInt(const wxString& key, std::int32_t defaultValue) override;
    bool configReadBool(const wxString& key, bool defaultValue) override;

    wxString getConnectionIpAsString(std::uint16_t connectionId) override;
    wxString getSSLPeerInfoString(std::uint16_t connectionId) override;
    wxString getLogPath() override;
    bool hasCmdLineArg(const wxString& name) override;

    // Every key and its stored text.
    std::map<wxString, wxString> values;
};
