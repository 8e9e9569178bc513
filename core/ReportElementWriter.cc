#include "ReportElementWriter.h"

#include <ctime>

#include <tinyxml2.h>
#include <wx/base64.h>

ReportElementWriter::ReportElementWriter(tinyxml2::XMLElement& element)
    : element_(element)
{
}

ReportElementWriter& ReportElementWriter::text(const char* name, const wxString& value)
{
    element_.SetAttribute(name, value.utf8_str().data());
    return *this;
}

ReportElementWriter& ReportElementWriter::flag(const char* name, bool value)
{
    element_.SetAttribute(name, value ? "true" : "false");
    return *this;
}

ReportElementWriter& ReportElementWriter::unsignedNumber(const char* name, std::uint64_t value)
{
    element_.SetAttribute(name, wxString::Format("%llu", static_cast<unsigned long long>(value)).utf8_str().data());
    return *this;
}

ReportElementWriter& ReportElementWriter::signedNumber(const char* name, std::int64_t value)
{
    element_.SetAttribute(name, wxString::Format("%lld", static_cast<long long>(value)).utf8_str().data());
    return *this;
}

ReportElementWriter& ReportElementWriter::bytes(const char* name, std::span<const std::uint8_t> value)
{
    element_.SetAttribute(name, wxBase64Encode(value.data(), value.size()).utf8_str().data());
    return *this;
}

ReportElementWriter& ReportElementWriter::localTime(const char* name, std::int64_t seconds)
{
    // Negative times are the "no time" mark; the readers want "T" for them.
    char date[32] = {};
    char time[32] = {};
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (seconds >= 0 && localtime_r(&when, &local)) {
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
    }
    element_.SetAttribute(name, (std::string(date) + "T" + time).c_str());
    return *this;
}
