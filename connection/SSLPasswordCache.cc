/*
 * Shares one mutex-guarded map between threads: lookup hands out copies, and store and the
 * destructor zero old password bytes before their memory is released.
 */
#include "SSLPasswordCache.h"

#include <mbedtls/platform_util.h> // for mbedtls_platform_zeroize

#include "MutexLock.h"

namespace {

void wipe(std::string& secret)
{
    mbedtls_platform_zeroize(secret.data(), secret.size());
}

} // namespace

SSLPasswordCache sslPasswordCache;

SSLPasswordCache::~SSLPasswordCache()
{
    for (auto& entry : passwords_)
        wipe(entry.second);
}

std::optional<std::string> SSLPasswordCache::lookup(const wxString& path) const
{
    MutexLock lock(mutex_);
    const auto found = passwords_.find(path);
    if (found == passwords_.end())
        return std::nullopt;
    return found->second;
}

void SSLPasswordCache::store(const wxString& path, const std::string& password)
{
    MutexLock lock(mutex_);
    std::string& slot = passwords_[path];
    // Assigning may free the old buffer, so it is zeroed first; a new path's slot is empty.
    wipe(slot);
    slot = password;
}
