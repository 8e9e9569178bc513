/*
 * Turns both kinds of message-box event into a log line: the constructor binds two handlers that
 * share logMessageBox, and they stay bound until stop.
 */
#include "ConsoleController.h"

#include <wx/log.h>

#include "Bus.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"

ConsoleController::ConsoleController(const wxString& logPath, Application* application, bool adminMode)
    : Controller(logPath, application, adminMode)
{
    bindings_.bind(BUS_DISPLAY_SINGLE_MESSAGE_BOX, &ConsoleController::handleDisplaySingleMessageBox, this);
    bindings_.bind(
        BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, &ConsoleController::handleDisplayCoalescableMessageBox, this);
}

// Nothing is left to start: the handlers are bound since construction, so events are logged even
// before this call.
void ConsoleController::start()
{
}

void ConsoleController::stop()
{
    bindings_.unbindAll();
}

void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event)
{
    logMessageBox(event);
}

void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event)
{
    logMessageBox(event);
}

void ConsoleController::logMessageBox(const wxThreadEvent& event)
{
    const auto box = Bus::payload<MessageBoxEvent>(event);
    // An event without a MessageBoxEvent payload logs nothing.
    if (!box)
        return;
    // The text may hold "%" from a server; it is data, never a format.
    QV_LOG_INFO("%s", box->message);
}
