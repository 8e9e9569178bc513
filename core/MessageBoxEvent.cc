#include "MessageBoxEvent.h"

MessageBoxEvent::MessageBoxEvent(const wxString& message, std::int64_t style)
    : message(message)
    , style(style)
{
}
