/*
 * Keeps settings as texts in one map that the tests can also fill or inspect directly. Writers
 * turn a value into text and replace what the key held. Readers build on one another: integers and
 * booleans go through the pointer form of configReadLong, and the text forms end in the
 * two-argument configReadString.
 */
#include "InMemoryApplication.h"

bool InMemoryApplication::configWriteString(const wxString& key, const wxString& value)
{
    values[key] = value;
    return true;
}

bool InMemoryApplication::configWriteBool(const wxString& key, bool value)
{
    values[key] = value ? "1" : "0";
    return true;
}

bool InMemoryApplication::configWriteInt(const wxString& key, std::int32_t value, bool flushNow)
{
    // There is no file behind the map, so flushNow changes nothing.
    values[key] = wxString::Format("%d", value);
    return true;
}

bool InMemoryApplication::configReadString(const wxString& key, wxString* value)
{
    const auto found = values.find(key);
    // An absent key leaves *value untouched; the forms with a default set it beforehand and rely
    // on this.
    if (found == values.end())
        return false;
    *value = found->second;
    return true;
}

bool InMemoryApplication::configReadString(const wxString& key, wxString* value, const wxString& defaultValue)
{
    *value = defaultValue;
    return configReadString(key, value);
}

wxString InMemoryApplication::configReadString(const wxString& key, const wxString& defaultValue)
{
    wxString value = defaultValue;
    configReadString(key, &value);
    return value;
}

bool InMemoryApplication::configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue)
{
    *value = defaultValue;
    const auto found = values.find(key);
    // Parsed into a local, so a text such as "abc" leaves the default in *value and returns false.
    long long parsed = 0;
    if (found == values.end() || !found->second.ToLongLong(&parsed))
        return false;
    *value = parsed;
    return true;
}

std::int64_t InMemoryApplication::configReadLong(const wxString& key, std::int64_t defaultValue)
{
    std::int64_t value = defaultValue;
    configReadLong(key, &value, defaultValue);
    return value;
}

std::int32_t InMemoryApplication::configReadInt(const wxString& key, std::int32_t defaultValue)
{
    // Narrowed to 32 bits: a stored 4294967297 reads as 1.
    return static_cast<std::int32_t>(configReadLong(key, defaultValue));
}

bool InMemoryApplication::configReadBool(const wxString& key, bool defaultValue)
{
    std::int64_t value = 0;
    // The 0 is only a filler, as a missing or non-numeric text returns defaultValue. "2" counts as
    // true.
    if (!configReadLong(key, &value, 0))
        return defaultValue;
    return value != 0;
}

wxString InMemoryApplication::getConnectionIpAsString(std::uint16_t connectionId)
{
    return {};
}

wxString InMemoryApplication::getSSLPeerInfoString(std::uint16_t connectionId)
{
    return {};
}

wxString InMemoryApplication::getLogPath()
{
    return {};
}

bool InMemoryApplication::hasCmdLineArg(const wxString& name)
{
    return false;
}
