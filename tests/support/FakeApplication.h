#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <wx/string.h>

#include "Application.h"

// The Application of the tests and benchmarks. Its configuration is an
// in-memory map of key to text: numbers are stored as decimal text and
// booleans as "1" and "0", as in the configuration file, and a text that is
// not a number reads as the default. Status operations answer nothing. Safe
// from any thread.
//
// By default the component's own writes are stored and read back. A
// benchmark or fuzz target that runs the same code many times over one
// application passes Writes::Ignored instead: its writes then store nothing
// and report failure, so each run reads the defaults (and whatever was set)
// rather than what an earlier run left behind.
class FakeApplication : public Application {
public:
    enum class Writes {
        Stored,
        Ignored,
    };

    explicit FakeApplication(Writes writes = Writes::Stored);

    // Test set-up: stores a value as the file would hold it, whatever the
    // writes do.
    void set(const wxString& key, const wxString& value);
    void remove(const wxString& key);
    // How many keys are stored.
    [[nodiscard]] std::size_t size() const;
    // The keys stored, in order.
    [[nodiscard]] std::vector<wxString> keys() const;
    // How many writes the component made (set and remove not counted).
    [[nodiscard]] std::size_t writeCount() const;
    // How many times the component read key, by any of the reads.
    [[nodiscard]] std::size_t readCount(const wxString& key) const;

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
    [[nodiscard]] bool write(const wxString& key, const wxString& value);

    const Writes writes_;
    mutable std::mutex mutex_;
    std::map<wxString, wxString> values_; // guarded by mutex_
    std::size_t writeCount_ = 0; // guarded by mutex_
    std::map<wxString, std::size_t> readCounts_; // guarded by mutex_
};
