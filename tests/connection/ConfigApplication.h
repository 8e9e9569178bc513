#pragma once

#include <cstdint>

#include <wx/string.h>

#include "Application.h"
#include "ConfigurationStore.h"
#include "TempDir.h"

// The Application of the connection tests: configuration reads and writes go
// to a real configuration file in a directory of its own, removed with it.
// Status operations answer nothing.
class ConfigApplication : public Application {
public:
    ConfigApplication();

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
    wxString getConnectionIpAsString(std::uint16_t connectionId) override { return {}; }
    wxString getSSLPeerInfoString(std::uint16_t connectionId) override { return {}; }
    wxString getLogPath() override { return {}; }
    bool hasCmdLineArg(const wxString& name) override { return false; }

private:
    TempDir dir_;
    ConfigurationStore store_;
};
