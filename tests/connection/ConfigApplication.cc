/*
 * Forwards the configuration calls of the Application interface to a ConfigurationStore over
 * client.ini in a temporary directory, and returns the store's results unchanged. Nothing is
 * cached or defaulted here, so a test sees the store's own behaviour.
 */
#include "ConfigApplication.h"

// Building store_ from dir_ relies on dir_ being declared first in the class. Members are
// destroyed in reverse order, so the store also goes before the directory does; swapping the two
// declarations would break both.
ConfigApplication::ConfigApplication()
    : store_(wxString((dir_ / "client.ini").string()))
{
}

bool ConfigApplication::configWriteString(const wxString& key, const wxString& value)
{
    return store_.writeString(key, value);
}

bool ConfigApplication::configWriteBool(const wxString& key, bool value)
{
    return store_.writeBool(key, value);
}

bool ConfigApplication::configWriteInt(const wxString& key, std::int32_t value, bool flushNow)
{
    return store_.writeInt(key, value, flushNow);
}

bool ConfigApplication::configReadString(const wxString& key, wxString* value)
{
    return store_.readString(key, value);
}

bool ConfigApplication::configReadString(const wxString& key, wxString* value, const wxString& defaultValue)
{
    return store_.readString(key, value, defaultValue);
}

wxString ConfigApplication::configReadString(const wxString& key, const wxString& defaultValue)
{
    return store_.readString(key, defaultValue);
}

bool ConfigApplication::configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue)
{
    return store_.readLong(key, value, defaultValue);
}

std::int64_t ConfigApplication::configReadLong(const wxString& key, std::int64_t defaultValue)
{
    return store_.readLong(key, defaultValue);
}

std::int32_t ConfigApplication::configReadInt(const wxString& key, std::int32_t defaultValue)
{
    return store_.readInt(key, defaultValue);
}

bool ConfigApplication::configReadBool(const wxString& key, bool defaultValue)
{
    return store_.readBool(key, defaultValue);
}
