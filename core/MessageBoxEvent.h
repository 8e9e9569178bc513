#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A message for the user: a dialog in the windowed application, a log line in the console.
class MessageBoxEvent : public wxObject {
public:
    MessageBoxEvent() = default;
    MessageBoxEvent(const wxString& message, std::int64_t style);

    wxString message; // the finished text
    std::int64_t style = 0; // the toolkit's message-box style: 516 error, 2052 information, 260 warning
};
