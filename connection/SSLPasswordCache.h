#pragma once

#include <map>
#include <optional>
#include <string>

#include <wx/string.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The passwords that last opened the private keys of client certificate
// files, by file path, so that the user is asked once per process and not at
// every reconnect. Several connections set up TLS at the same time on their
// own threads, so every look-up and store is serialised. Entries live until
// the process ends; a replaced password is wiped from memory first.
class SSLPasswordCache {
public:
    SSLPasswordCache() = default;
    ~SSLPasswordCache();

    SSLPasswordCache(const SSLPasswordCache&) = delete;
    SSLPasswordCache& operator=(const SSLPasswordCache&) = delete;
    SSLPasswordCache(SSLPasswordCache&&) = delete;
    SSLPasswordCache& operator=(SSLPasswordCache&&) = delete;

    // The password bytes as the key parser takes them (the locale's
    // multibyte form).
    [[nodiscard]] std::optional<std::string> lookup(const wxString& path) const;
    void store(const wxString& path, const std::string& password);

private:
    mutable Mutex mutex_; // innermost: nothing is called out while it is held
    std::map<wxString, std::string> passwords_ QV_GUARDED_BY(mutex_);
};

// The one cache of the process.
extern SSLPasswordCache sslPasswordCache;
