#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include <wx/string.h>

#include "Application.h"

// An Application whose configuration is an in-memory map of key to text,
// for tests of components that read and write settings. Numbers are stored
// as decimal text and booleans as "1" and "0", as in the configuration
// file; a text that is not a number reads as the default. Safe from any
// thread.
class FakeApplication : public Application {
public:
    FakeApplication() = default;

    // Test set-up: stores a value as the file would hold it.
    void set(const wxString& key, const wxString& value);
    void remove(const wxString& key);
    // How many keys are stored.
    [[nodiscard]] std::size_t size() const;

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

private:
    mutable std::mutex mutex_;
    std::map<wxString, wxString> values_;
};
