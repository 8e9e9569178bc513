#include "ConfigurationStore.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/filename.h>

#include "MutexLock.h"

namespace {

std::uint64_t nextChangeStamp()
{
    static std::atomic<std::uint64_t> last { 0 };
    return ++last;
}

wxString absolutePath(const wxString& path)
{
    wxFileName name(path);
    name.MakeAbsolute();
    return name.GetFullPath();
}

} // namespace

ConfigurationStore::ConfigurationStore(const wxString& path)
    : path_(absolutePath(path))
    , config_(std::make_unique<wxFileConfig>(
          wxEmptyString, wxEmptyString, path_, wxEmptyString, wxCONFIG_USE_LOCAL_FILE, wxConvUTF8))
    , changeStamp_(nextChangeStamp())
{
}

ConfigurationStore::ConfigurationStore(const UserDefault& defaults)
    : path_(wxFileConfig::GetLocalFileName(defaults.applicationName))
    , config_(std::make_unique<wxFileConfig>(defaults.applicationName, wxEmptyString, wxEmptyString,
          wxEmptyString, wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvUTF8))
    , changeStamp_(nextChangeStamp())
{
}

ConfigurationStore::~ConfigurationStore() = default;

void ConfigurationStore::flushLocked()
{
    // The file holds saved passwords: it is made readable by its owner
    // only before anything is written to it. The toolkit replaces the file
    // on each flush with a copy that keeps the mode of the one it replaces.
    // A link is not followed; the toolkit then reports the failed write.
    // Tried before every flush, since the toolkit removes a file left
    // empty; on an existing file the exclusive create just fails.
    if (unflushedChanges_ && !path_.empty()) {
        const int fd = ::open(path_.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    config_->Flush();
    unflushedChanges_ = false;
}

bool ConfigurationStore::isSecretKey(const wxString& key)
{
    return key == "/General/PresavedPasswords";
}

bool ConfigurationStore::writeString(const wxString& key, const wxString& value)
{
    MutexLock lock(mutex_);
    const bool stored = config_->Write(key, value);
    unflushedChanges_ |= stored;
    changeStamp_ = nextChangeStamp();
    if (stored)
        flushLocked();
    return stored;
}

bool ConfigurationStore::writeBool(const wxString& key, bool value)
{
    MutexLock lock(mutex_);
    const bool stored = config_->Write(key, value ? 1L : 0L);
    unflushedChanges_ |= stored;
    changeStamp_ = nextChangeStamp();
    if (stored)
        flushLocked();
    return stored;
}

bool ConfigurationStore::writeInt(const wxString& key, std::int32_t value, bool flushNow)
{
    MutexLock lock(mutex_);
    const bool stored = config_->Write(key, static_cast<long>(value));
    unflushedChanges_ |= stored;
    changeStamp_ = nextChangeStamp();
    if (stored && flushNow)
        flushLocked();
    return stored;
}

bool ConfigurationStore::readStringLocked(const wxString& key, wxString* value)
{
    if (!isSecretKey(key))
        return config_->Read(key, value);
    const bool expanding = config_->IsExpandingEnvVars();
    config_->SetExpandEnvVars(false);
    const bool present = config_->Read(key, value);
    config_->SetExpandEnvVars(expanding);
    return present;
}

bool ConfigurationStore::readString(const wxString& key, wxString* value)
{
    MutexLock lock(mutex_);
    wxString stored;
    if (!readStringLocked(key, &stored))
        return false;
    *value = stored;
    return true;
}

bool ConfigurationStore::readString(const wxString& key, wxString* value, const wxString& defaultValue)
{
    MutexLock lock(mutex_);
    wxString stored;
    const bool present = readStringLocked(key, &stored);
    *value = present ? stored : defaultValue;
    return present;
}

wxString ConfigurationStore::readString(const wxString& key, const wxString& defaultValue)
{
    wxString value;
    readString(key, &value, defaultValue);
    return value;
}

bool ConfigurationStore::readLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue)
{
    MutexLock lock(mutex_);
    static_assert(sizeof(long) == sizeof(std::int64_t), "the toolkit reads numbers as long");
    // A null place reaches the toolkit, which reports it as an assertion.
    return config_->Read(key, reinterpret_cast<long*>(value), static_cast<long>(defaultValue));
}

std::int64_t ConfigurationStore::readLong(const wxString& key, std::int64_t defaultValue)
{
    std::int64_t value = defaultValue;
    readLong(key, &value, defaultValue);
    return value;
}

std::int32_t ConfigurationStore::readInt(const wxString& key, std::int32_t defaultValue)
{
    const std::int64_t value = readLong(key, defaultValue);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

bool ConfigurationStore::readBool(const wxString& key, bool defaultValue)
{
    MutexLock lock(mutex_);
    bool value = defaultValue;
    config_->Read(key, &value, defaultValue);
    return value;
}

std::vector<wxString> ConfigurationStore::keysWithValue(const wxString& group, const wxString& value)
{
    MutexLock lock(mutex_);
    std::vector<wxString> names;
    if (!config_->HasGroup(group))
        return names;
    // Enumeration walks the current group; every other operation names its
    // keys by their full path, so the path is only borrowed here.
    const wxString previous = config_->GetPath();
    config_->SetPath(group);
    std::vector<wxString> all;
    wxString name;
    long cookie = 0;
    for (bool more = config_->GetFirstEntry(name, cookie); more; more = config_->GetNextEntry(name, cookie))
        all.push_back(name);
    config_->SetPath(previous);
    const wxString prefix = group.EndsWith("/") ? group : group + "/";
    for (const wxString& entry : all) {
        wxString stored;
        if (readStringLocked(prefix + entry, &stored) && stored == value)
            names.push_back(entry);
    }
    return names;
}

std::uint64_t ConfigurationStore::changeStamp()
{
    MutexLock lock(mutex_);
    return changeStamp_;
}

void ConfigurationStore::flush()
{
    MutexLock lock(mutex_);
    flushLocked();
}

bool ConfigurationStore::deleteEntry(const wxString& key)
{
    MutexLock lock(mutex_);
    // A group left without keys goes too, so the file keeps no empty
    // section behind.
    const bool deleted = config_->DeleteEntry(key, /*bDeleteGroupIfEmpty=*/true);
    unflushedChanges_ |= deleted;
    changeStamp_ = nextChangeStamp();
    if (deleted)
        flushLocked();
    return deleted;
}

bool ConfigurationStore::deleteGroup(const wxString& group)
{
    MutexLock lock(mutex_);
    const bool deleted = config_->DeleteGroup(group);
    unflushedChanges_ |= deleted;
    changeStamp_ = nextChangeStamp();
    if (deleted)
        flushLocked();
    return deleted;
}

bool ConfigurationStore::deleteAll()
{
    MutexLock lock(mutex_);
    changeStamp_ = nextChangeStamp();
    return config_->DeleteAll();
}
