#pragma once

#include <cstdint>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "ServerListBox.h"

class wxCommandEvent;

// The clients one server connects back to ("host:port" entries), with
// buttons to add and remove one. Made, run modally and destroyed by the
// main window's command; while the dialog is open the server's list
// arrives on the bus and replaces the entries. Changes are shown at once
// and sent; nothing waits for the server.
class ReverseClientsDialogController : public wxObject {
public:
    // The defaults of the reverse lookup listeners, for an entry that
    // names no port.
    static constexpr std::int32_t kDefaultTlsPort = 7572;
    static constexpr std::int32_t kDefaultPlainPort = 7573;

    // Loads "reverseClientsDialog" with parent as its parent and binds its
    // buttons and the list reply.
    ReverseClientsDialogController(wxWindow* parent, const wxString& serverSerial, bool secure);
    ~ReverseClientsDialogController() override;

    ReverseClientsDialogController(const ReverseClientsDialogController&) = delete;
    ReverseClientsDialogController& operator=(const ReverseClientsDialogController&) = delete;
    ReverseClientsDialogController(ReverseClientsDialogController&&) = delete;
    ReverseClientsDialogController& operator=(ReverseClientsDialogController&&) = delete;

    // Asks the server for its list and runs the dialog modally; returns once
    // it has closed, its reply handler unbound.
    void run();

    // BUS_LIST_REVERSE_CLIENTS_ACK: the entries from this server's list
    // text; another server's list is left alone.
    void fillReverseClients(wxThreadEvent& event);
    // The Add button: asks for "host[:port]".
    void addReverseClient(wxCommandEvent& event);
    // The Remove button: the selected entry.
    void removeReverseClient(wxCommandEvent& event);
    // The close button, which Escape and the close box also press.
    void closeDialog(wxCommandEvent& event);

    [[nodiscard]] wxDialog& dialog() { return dialog_; }

    // The entry the user typed as host and port, the port defaulted; false
    // for an empty host or a port that is not a number from 1 to 65535.
    [[nodiscard]] static bool parseEntry(
        const wxString& text, std::int32_t defaultPort, wxString* host, std::int32_t* port);

private:
    wxDialog dialog_;
    bool loaded_ = false;
    wxWindow* parent_; // the main frame, not owned
    ServerListBox list_;
    wxString serverSerial_;
    bool secure_;
    // The list reply, bound only while the dialog is open.
    BusBindings replyBinding_;
};
