#pragma once

#include <cstdint>

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

// One log record on its way to the log viewer.
class LogItemEvent : public wxObject {
public:
    LogItemEvent() = default;
    LogItemEvent(std::uint64_t level, const wxString& message, const wxLogRecordInfo& info)
        : level(level)
        , message(message)
        , info(info)
    {
    }

    std::uint64_t level = 0;
    wxString message; // formatted, without time or tag
    wxLogRecordInfo info;
};
