#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

class wxFileConfig;

// The configuration file of the process: one INI file read and written
// through the toolkit's file configuration, every operation atomic under one
// mutex. That mutex is always the innermost lock: no operation takes another
// lock or calls out while holding it, so callers may hold locks of their own.
//
// Stored forms: text unchanged, numbers in decimal, booleans as "1" and "0".
// A read of an absent key gives the default and writes nothing. Written
// values reach the disk when the configuration is flushed; the string and
// bool writes flush at once, number writes when asked to.
class ConfigurationStore {
public:
    // Reads the file at path, made absolute, if it exists. Nothing is
    // written until a change is flushed.
    explicit ConfigurationStore(const wxString& path);

    // The toolkit's default files of an application name: the per-user file
    // (in the home directory), which every write goes to, over the
    // system-wide one, which reads consult for keys the user's file lacks.
    struct UserDefault {
        wxString applicationName;
    };
    explicit ConfigurationStore(const UserDefault& defaults);
    ~ConfigurationStore();

    ConfigurationStore(const ConfigurationStore&) = delete;
    ConfigurationStore& operator=(const ConfigurationStore&) = delete;
    ConfigurationStore(ConfigurationStore&&) = delete;
    ConfigurationStore& operator=(ConfigurationStore&&) = delete;

    // The absolute path of the file; for the default files, of the
    // per-user one.
    [[nodiscard]] const wxString& path() const { return path_; }

    bool writeString(const wxString& key, const wxString& value);
    bool writeBool(const wxString& key, bool value);
    bool writeInt(const wxString& key, std::int32_t value, bool flushNow);

    // String reads expand environment variables ("$HOME", "${HOME}",
    // "$(HOME)"; "\$" keeps the dollar sign), except for keys that hold
    // secrets, which are returned exactly as stored.
    bool readString(const wxString& key, wxString* value);
    bool readString(const wxString& key, wxString* value, const wxString& defaultValue);
    wxString readString(const wxString& key, const wxString& defaultValue);
    // A value whose text is not a decimal number reads as absent.
    bool readLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue);
    std::int64_t readLong(const wxString& key, std::int64_t defaultValue);
    // The stored number's low 32 bits.
    std::int32_t readInt(const wxString& key, std::int32_t defaultValue);
    // 0 is false, any other number true.
    bool readBool(const wxString& key, bool defaultValue);

    // The names of the keys directly in group (not in its subgroups) whose
    // value, as readString gives it, is exactly value; in the file's order.
    [[nodiscard]] std::vector<wxString> keysWithValue(const wxString& group, const wxString& value);
    // A stamp that moves with every change (each write and deletion,
    // flushed or not), so a reader can tell that what it took from the file
    // may be out of date. Stamps are unique in the process, across stores:
    // a new store never repeats an earlier one's.
    [[nodiscard]] std::uint64_t changeStamp();

    // Writes the file when something changed since the last flush.
    void flush();
    // Removes one key (and its group when that is left empty), or a whole
    // group with its keys; flushes.
    bool deleteEntry(const wxString& key);
    bool deleteGroup(const wxString& group);
    // Removes every group and key, and with them the file itself; the
    // toolkit logs a file it cannot remove.
    bool deleteAll();

private:
    // Expansion is the toolkit's default for string reads; secrets must
    // come back exactly as stored.
    static bool isSecretKey(const wxString& key);
    bool readStringLocked(const wxString& key, wxString* value) QV_REQUIRES(mutex_);
    void flushLocked() QV_REQUIRES(mutex_);

    const wxString path_;
    Mutex mutex_; // innermost lock: nothing is called out while it is held
    std::unique_ptr<wxFileConfig> config_ QV_GUARDED_BY(mutex_);
    bool unflushedChanges_ QV_GUARDED_BY(mutex_) = false;
    std::uint64_t changeStamp_ QV_GUARDED_BY(mutex_);
};
