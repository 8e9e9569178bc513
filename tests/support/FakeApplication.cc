#include "FakeApplication.h"

FakeApplication::FakeApplication(Writes writes)
    : writes_(writes)
{
}

void FakeApplication::set(const wxString& key, const wxString& value)
{
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void FakeApplication::remove(const wxString& key)
{
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

bool FakeApplication::write(const wxString& key, const wxString& value)
{
    {
        std::lock_guard lock(mutex_);
        ++writeCount_;
    }
    if (writes_ == Writes::Ignored)
        return false;
    set(key, value);
    return true;
}

bool FakeApplication::configWriteString(const wxString& key, const wxString& value)
{
    return write(key, value);
}

bool FakeApplication::configWriteBool(const wxString& key, bool value)
{
    return write(key, value ? "1" : "0");
}

std::size_t FakeApplication::readCount(const wxString& key) const
{
    std::lock_guard lock(mutex_);
    const auto found = readCounts_.find(key);
    return found == readCounts_.end() ? 0 : found->second;
}

bool FakeApplication::configWriteInt(const wxString& key, std::int32_t value, bool /*flushNow*/)
{
    return write(key, wxString::Format("%d", value));
}

bool FakeApplication::configReadString(const wxString& key, wxString* value)
{
    std::lock_guard lock(mutex_);
    ++readCounts_[key];
    const auto found = values_.find(key);
    if (found == values_.end())
        return false;
    *value = found->second;
    return true;
}

bool FakeApplication::configReadString(const wxString& key, wxString* value, const wxString& defaultValue)
{
    *value = defaultValue;
    return configReadString(key, value);
}

wxString FakeApplication::configReadString(const wxString& key, const wxString& defaultValue)
{
    wxString value = defaultValue;
    configReadString(key, &value);
    return value;
}

bool FakeApplication::configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue)
{
    *value = defaultValue;
    wxString text;
    long long number = 0;
    if (!configReadString(key, &text) || !text.ToLongLong(&number))
        return false;
    *value = number;
    return true;
}

std::int64_t FakeApplication::configReadLong(const wxString& key, std::int64_t defaultValue)
{
    std::int64_t value = defaultValue;
    configReadLong(key, &value, defaultValue);
    return value;
}

std::int32_t FakeApplication::configReadInt(const wxString& key, std::int32_t defaultValue)
{
    return static_cast<std::int32_t>(configReadLong(key, defaultValue));
}

bool FakeApplication::configReadBool(const wxString& key, bool defaultValue)
{
    return configReadLong(key, defaultValue ? 1 : 0) != 0;
}

wxString FakeApplication::getConnectionIpAsString(std::uint16_t /*connectionId*/)
{
    return {};
}

wxString FakeApplication::getSSLPeerInfoString(std::uint16_t /*connectionId*/)
{
    return {};
}

wxString FakeApplication::getLogPath()
{
    return {};
}

bool FakeApplication::hasCmdLineArg(const wxString& /*name*/)
{
    return false;
}

std::vector<wxString> FakeApplication::keys() const
{
    std::lock_guard lock(mutex_);
    std::vector<wxString> stored;
    for (const auto& [key, value] : values_)
        stored.push_back(key);
    return stored;
}

std::size_t FakeApplication::size() const
{
    std::lock_guard lock(mutex_);
    return values_.size();
}

std::size_t FakeApplication::writeCount() const
{
    std::lock_guard lock(mutex_);
    return writeCount_;
}
