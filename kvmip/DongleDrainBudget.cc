#include "DongleDrainBudget.h"

#include <optional>

#include <wx/app.h>
#include <wx/thread.h> // for wxIsMainThread

namespace {

// The deadline of the current turn's destructions; cleared by the next turn.
std::optional<std::chrono::steady_clock::time_point> turnDeadline;

} // namespace

std::chrono::steady_clock::time_point DongleDrainBudget::deadline(std::chrono::milliseconds limit)
{
    wxASSERT(wxIsMainThread());
    if (turnDeadline)
        return *turnDeadline;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Without an application there is no loop to tell one turn from the
    // next: each drain has its own limit. With one whose loop has ended
    // (the program is closing), the deadline stays and every later drain
    // is as short as it can be.
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return deadline;
    turnDeadline = deadline;
    app->CallAfter([] { turnDeadline.reset(); });
    return deadline;
}
