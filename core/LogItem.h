#pragma once

#include <cstdint>

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

// One stored log record of the in-memory log target.
class LogItem : public wxObject {
public:
    LogItem() = default;
    LogItem(std::uint64_t level, const wxString& message, const wxLogRecordInfo& info)
        : level(level)
        , message(message)
        , info(info)
    {
    }

    std::uint64_t level = 0;
    wxString message; // formatted, without time or tag
    wxLogRecordInfo info;
};
