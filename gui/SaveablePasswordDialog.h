#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

class wxCommandEvent;

// The small modal dialog in which the user types a protected device's
// password, optionally a user name, and says whether to remember it. A
// holder only: the device password prompt loads the window into it,
// prepares the rows, binds the two buttons, runs it and reads the answer
// back; the holder itself only ends the run when a button is pressed.
class SaveablePasswordDialog : public wxEvtHandler {
public:
    SaveablePasswordDialog() = default;
    ~SaveablePasswordDialog() override = default;

    SaveablePasswordDialog(const SaveablePasswordDialog&) = delete;
    SaveablePasswordDialog& operator=(const SaveablePasswordDialog&) = delete;
    SaveablePasswordDialog(SaveablePasswordDialog&&) = delete;
    SaveablePasswordDialog& operator=(SaveablePasswordDialog&&) = delete;

    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);

    // The answer as the prompt builds it after OK; empty otherwise.
    wxString password;
    // Whether "Remember" was ticked, as the prompt read it after OK.
    bool save = false;
    // Created empty, loaded from the resources by the prompt.
    wxDialog dialog;
};
