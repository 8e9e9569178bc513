#include "CustomLogViewerController.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "Language.h"
#include "LogFront.h"
#include "LogItemEvent.h"
#include "LogLevelTag.h"
#include "MessageBoxEvent.h"

namespace {

// The "-l" value that sends the log to the system log.
const char* const kSystemLogDestination = "OSEventLog";
// Fixed English, as the system gives it.
const char* const kSystemLogNotice = "The log has been redirected to syslog - viewable in MacOS Console";
const char* const kClipboardFailure = "Failed to open the clipboard";

constexpr int kWidth = 550;
constexpr int kHeight = 250;
// Above the main frame's top edge: the two windows overlap as little as
// their sizes allow.
constexpr int kRaise = 30;
// The toolkit's message-box style of an OK button with an error icon.
constexpr std::int64_t kErrorStyle = 516;
// Fatal, error and warning records bring the window up.
constexpr unsigned long long kHighestShownLevel = 2;

// A control of the window, looked up once; a missing or mistyped one is a
// fault of the resource, said loudly.
template <class Control> Control* controlOf(wxWindow& window, const char* name)
{
    auto* control = dynamic_cast<Control*>(window.FindWindow(XRCID(name)));
    if (!control)
        QV_LOG_ERROR("The log viewer's control \"%s\" is missing from its resource", name);
    return control;
}

} // namespace

CustomLogViewerController::CustomLogViewerController(wxWindow* parent, const wxString& logDestination)
{
    wxASSERT(wxIsMainThread());
    window_ = wxXmlResource::Get()->LoadDialog(parent, "customLogViewer");
    if (!window_) {
        QV_LOG_ERROR("The log viewer's resource \"customLogViewer\" could not be loaded");
        return;
    }
    logText_ = controlOf<wxTextCtrl>(*window_, "logTextCtrl");
    clearButton_ = controlOf<wxButton>(*window_, "clearButton");
    copyButton_ = controlOf<wxButton>(*window_, "copyButton");
    closeButton_ = controlOf<wxButton>(*window_, "closeButton");

    if (!logDestination.empty()) {
        // No records come then: the in-memory target is not the active one.
        if (logText_) {
            if (logDestination == kSystemLogDestination)
                logText_->AppendText(kSystemLogNotice);
            else
                logText_->AppendText(wxString::Format(translate("LOG_REDIRECTED_MSG"), logDestination));
        }
        if (clearButton_)
            clearButton_->Disable();
        if (copyButton_)
            copyButton_->Disable();
    }

    bindings_.bind(BUS_LOG_ITEM, &CustomLogViewerController::appendLogItem, this);
    bindings_.bind(BUS_LOG_CLEARED, &CustomLogViewerController::clearLogText, this);
    bindings_.bind(BUS_SHOW_LOG_VIEWER, &CustomLogViewerController::onShowLogViewer, this);
    bindings_.bind(BUS_LOG_SCROLL_TO_END, &CustomLogViewerController::scrollLogToEnd, this);
    bindWindowEvents();

    window_->SetSize(kWidth, kHeight);
    if (parent) {
        const wxRect frame = parent->GetRect();
        window_->Move(frame.x + frame.width / 2, frame.y - kRaise);
    }
}

CustomLogViewerController::~CustomLogViewerController()
{
    detach();
}

void CustomLogViewerController::bindWindowEvents()
{
    window_->Bind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::onLogViewerClose, this);
    if (clearButton_)
        clearButton_->Bind(wxEVT_BUTTON, &CustomLogViewerController::clearSystemMessages, this);
    if (copyButton_)
        copyButton_->Bind(wxEVT_BUTTON, &CustomLogViewerController::copyLogToClipboard, this);
    if (closeButton_)
        closeButton_->Bind(wxEVT_BUTTON, &CustomLogViewerController::onCloseButton, this);
}

void CustomLogViewerController::unbindWindowEvents()
{
    window_->Unbind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::onLogViewerClose, this);
    if (clearButton_)
        clearButton_->Unbind(wxEVT_BUTTON, &CustomLogViewerController::clearSystemMessages, this);
    if (copyButton_)
        copyButton_->Unbind(wxEVT_BUTTON, &CustomLogViewerController::copyLogToClipboard, this);
    if (closeButton_)
        closeButton_->Unbind(wxEVT_BUTTON, &CustomLogViewerController::onCloseButton, this);
}

void CustomLogViewerController::detach()
{
    bindings_.unbindAll();
    if (!window_)
        return;
    unbindWindowEvents();
    // Gone with the main frame, which the toolkit deletes when it is next
    // idle: this controller may be gone by then.
    window_->Hide();
    window_ = nullptr;
    logText_ = nullptr;
    clearButton_ = nullptr;
    copyButton_ = nullptr;
    closeButton_ = nullptr;
}

wxString CustomLogViewerController::formatLine(
    unsigned long long level, const wxString& message, long long timestampMs)
{
    const wxDateTime when(static_cast<time_t>(timestampMs / 1000));
    return wxString::Format("%s %s%s\n", when.Format("%Y-%m-%d %H:%M:%S"), logLevelTag(level), message);
}

void CustomLogViewerController::appendLogItem(wxThreadEvent& event)
{
    const auto item = Bus::payload<LogItemEvent>(event);
    if (!item || !logText_)
        return;
    logText_->AppendText(formatLine(item->level, item->message, item->info.timestampMS));
    if (item->level <= kHighestShownLevel)
        showLogViewer();
}

void CustomLogViewerController::clearLogText(wxThreadEvent&)
{
    if (logText_)
        logText_->Clear();
}

void CustomLogViewerController::onShowLogViewer(wxThreadEvent&)
{
    showLogViewer();
}

void CustomLogViewerController::showLogViewer()
{
    if (!window_)
        return;
    window_->Show();
    // The scroll waits for the show to be carried out.
    Bus::post(BUS_LOG_SCROLL_TO_END);
}

void CustomLogViewerController::scrollLogToEnd(wxThreadEvent&)
{
    if (logText_)
        logText_->ShowPosition(logText_->GetLastPosition());
}

void CustomLogViewerController::clearSystemMessages(wxCommandEvent&)
{
    // The text goes when the log target says the log is empty.
    Bus::post(BUS_CLEAR_LOG);
}

void CustomLogViewerController::copyLogToClipboard(wxCommandEvent&)
{
    if (!logText_)
        return;
    if (!wxTheClipboard->Open()) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(kClipboardFailure, kErrorStyle));
        return;
    }
    wxTheClipboard->SetData(new wxTextDataObject(logText_->GetValue()));
    wxTheClipboard->Close();
}

void CustomLogViewerController::onCloseButton(wxCommandEvent&)
{
    if (window_)
        window_->Hide();
}

void CustomLogViewerController::onLogViewerClose(wxCloseEvent& event)
{
    // The window lives as long as the main window; the user only hides it.
    if (window_)
        window_->Hide();
    if (event.CanVeto())
        event.Veto();
}
