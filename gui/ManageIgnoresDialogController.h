#pragma once

#include <cstdint>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "ServerListBox.h"

class wxCommandEvent;

// The list of devices one server hides from this client, with a button to
// stop hiding the selected one. Made, run modally and destroyed by the main
// window's command; while the dialog is open the server's list arrives on
// the bus and replaces the rows.
class ManageIgnoresDialogController : public wxObject {
public:
    // Loads "manageIgnoresDialog" with parent as its parent and binds its
    // buttons and the list reply.
    ManageIgnoresDialogController(wxWindow* parent, std::uint16_t connectionId);
    ~ManageIgnoresDialogController() override;

    ManageIgnoresDialogController(const ManageIgnoresDialogController&) = delete;
    ManageIgnoresDialogController& operator=(const ManageIgnoresDialogController&) = delete;
    ManageIgnoresDialogController(ManageIgnoresDialogController&&) = delete;
    ManageIgnoresDialogController& operator=(ManageIgnoresDialogController&&) = delete;

    // Asks the server for its list and runs the dialog modally; returns once
    // it has closed, its reply handler unbound.
    void run();

    // BUS_LIST_IGNORED_DEVICES_ACK: the rows from the list text, whichever
    // server sent it (the reply names none).
    void fillIgnoredDevices(wxThreadEvent& event);
    // The Unignore button.
    void unignoreDevices(wxCommandEvent& event);
    // The close button, which Escape and the close box also press.
    void onCloseButton(wxCommandEvent& event);

    [[nodiscard]] wxDialog& dialog() { return dialog_; }

    // One row's text for an entry of the server's list; false for an entry
    // without two hexadecimal ids, which is not shown.
    [[nodiscard]] static bool formatRow(const wxString& entry, wxString* row);

private:
    wxDialog dialog_;
    bool loaded_ = false;
    wxWindow* parent_; // the main frame, not owned
    ServerListBox list_;
    std::uint16_t connectionId_;
    // The list reply, bound only while the dialog is open.
    BusBindings replyBinding_;
};
