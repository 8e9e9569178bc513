#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include "BusBindings.h"

class wxButton;
class wxDialog;
class wxTextCtrl;
class wxWindow;

// The "System Messages" window: the program's log lines as the in-memory
// log target forwards them, with buttons to clear the log and to copy it.
// Made once, hidden, with the main window, and only shown and hidden after
// that; with a log file or syslog it shows where the log went instead.
// Main thread only.
class CustomLogViewerController : public wxEvtHandler {
public:
    // logDestination: the "-l" option's value, empty when the log stays in
    // memory. Loads the window beside the parent, binds the four bus ids of
    // the log and leaves the window hidden.
    CustomLogViewerController(wxWindow* parent, const wxString& logDestination);
    ~CustomLogViewerController() override;

    CustomLogViewerController(const CustomLogViewerController&) = delete;
    CustomLogViewerController& operator=(const CustomLogViewerController&) = delete;
    CustomLogViewerController(CustomLogViewerController&&) = delete;
    CustomLogViewerController& operator=(CustomLogViewerController&&) = delete;

    // Bus handlers.
    void appendLogItem(wxThreadEvent& event);
    void clearLogText(wxThreadEvent& event);
    void onShowLogViewer(wxThreadEvent& event);
    void scrollLogToEnd(wxThreadEvent& event);

    // Window handlers.
    void clearSystemMessages(wxCommandEvent& event);
    void copyLogToClipboard(wxCommandEvent& event);
    void onCloseButton(wxCommandEvent& event);
    void onLogViewerClose(wxCloseEvent& event);

    // Shows the window and asks for the scroll to the end, which comes once
    // the window is shown.
    void showLogViewer();

    // Unbinds the bus ids and the window's handlers and lets the window go
    // with its parent: the main window's last step when it stops.
    void detach();

    // Null after detach.
    [[nodiscard]] wxDialog* window() const { return window_; }
    [[nodiscard]] wxTextCtrl* logText() const { return logText_; }
    [[nodiscard]] wxButton* clearButton() const { return clearButton_; }
    [[nodiscard]] wxButton* copyButton() const { return copyButton_; }
    [[nodiscard]] wxButton* closeButton() const { return closeButton_; }

    // The line of one record: local date and time, the level's tag, the
    // message, a line feed.
    [[nodiscard]] static wxString formatLine(
        unsigned long long level, const wxString& message, long long timestampMs);

private:
    void bindWindowEvents();
    void unbindWindowEvents();

    // Owned by the parent, as every child window is; null once detached.
    wxDialog* window_ = nullptr;
    wxTextCtrl* logText_ = nullptr;
    wxButton* clearButton_ = nullptr;
    wxButton* copyButton_ = nullptr;
    wxButton* closeButton_ = nullptr;
    BusBindings bindings_;
};
