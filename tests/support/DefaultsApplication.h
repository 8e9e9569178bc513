#pragma once

#include "Application.h"

// An Application whose every configuration read gives its default and whose
// writes store nothing: transports built in a benchmark or a fuzz target run
// with the program's default settings.
class DefaultsApplication : public Application {
public:
    bool configWriteString(const wxString&, const wxString&) override { return false; }
    bool configWriteBool(const wxString&, bool) override { return false; }
    bool configWriteInt(const wxString&, std::int32_t, bool) override { return false; }
    bool configReadString(const wxString&, wxString*) override { return false; }
    bool configReadString(const wxString&, wxString* value, const wxString& defaultValue) override
    {
        *value = defaultValue;
        return false;
    }
    wxString configReadString(const wxString&, const wxString& defaultValue) override { return defaultValue; }
    bool configReadLong(const wxString&, std::int64_t* value, std::int64_t defaultValue) override
    {
        *value = defaultValue;
        return false;
    }
    std::int64_t configReadLong(const wxString&, std::int64_t defaultValue) override { return defaultValue; }
    std::int32_t configReadInt(const wxString&, std::int32_t defaultValue) override { return defaultValue; }
    bool configReadBool(const wxString&, bool defaultValue) override { return defaultValue; }
    wxString getConnectionIpAsString(std::uint16_t) override { return {}; }
    wxString getSSLPeerInfoString(std::uint16_t) override { return {}; }
    wxString getLogPath() override { return {}; }
    bool hasCmdLineArg(const wxString&) override { return false; }
};
