#pragma once

#include <cstdint>

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

class Application;
class wxCheckBox;
class wxCommandEvent;
class wxKeyEvent;
class wxListBox;

// The list of servers the client connects to by hand (host:port entries and
// rendezvous addresses) and the switches of the two kinds of reverse
// connection. It changes nothing itself: every addition, removal and switch
// goes out on the bus to the lookups and the application core, and the list
// on screen follows what was asked for at once. Made, run modally and
// destroyed by the main window's command; main thread only.
class ManualHubsDialogController : public wxObject {
public:
    static constexpr std::int32_t kDefaultPort = 7575;
    // What the add prompt proposes; left as it is, it adds nothing.
    static constexpr const char* kProposedEntry = "hostname:7575";

    // Loads "specifyHubsDialog" with parent as its parent, binds its
    // controls and fills them from the configuration.
    ManualHubsDialogController(wxWindow* parent, Application* application);
    ~ManualHubsDialogController() override;

    ManualHubsDialogController(const ManualHubsDialogController&) = delete;
    ManualHubsDialogController& operator=(const ManualHubsDialogController&) = delete;
    ManualHubsDialogController(ManualHubsDialogController&&) = delete;
    ManualHubsDialogController& operator=(ManualHubsDialogController&&) = delete;

    // Runs the dialog modally; returns once it has closed.
    void run();

    void onReverseCheckBox(wxCommandEvent& event);
    void onSslReverseCheckBox(wxCommandEvent& event);
    void addHub(wxCommandEvent& event);
    void removeHubs(wxCommandEvent& event);
    // Sees every key before the focused control does: Delete removes the
    // selected entries, everything else goes on to the control.
    void onManualHubsKey(wxKeyEvent& event);

    [[nodiscard]] wxDialog& dialog() { return dialog_; }

private:
    void fill();
    void removeHub(const wxString& text);
    // Drops one item of exactly this text from the stored list.
    void removeStoredEntry(const wxString& text);

    wxDialog dialog_;
    bool loaded_ = false;
    wxWindow* parent_; // the main frame, not owned
    Application* application_; // not owned
    wxListBox* listBox_ = nullptr; // owned by the dialog
    wxCheckBox* reverseCheckBox_ = nullptr; // owned by the dialog
    wxCheckBox* sslReverseCheckBox_ = nullptr; // owned by the dialog
};
