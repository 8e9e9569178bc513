#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "BusBindings.h"

class Application;
class ConnectionTreeItemData;
class wxCommandEvent;
class wxHyperlinkEvent;

// What the client knows about one server connection, with links to rename
// the server, switch its rendezvous listing, see its latency, manage its
// ignored devices and open its administration. While open it follows the
// server on the bus: a settings change refills the name and rendezvous
// rows, the connection's end closes it, and the connected time counts up.
//
// The main window's command constructs it on the stack for a copy of the
// selected server item's record; the constructor fills the dialog and runs it modally, and
// returns once it has closed.
class ServerPropertiesController : public wxObject {
public:
    // How long a rendezvous state may stay unconfirmed before the dialog
    // says the rendezvous is unavailable.
    static constexpr auto kSkylaneAnswerWait = std::chrono::milliseconds { 2500 };
    static constexpr int kConnectedForTimerId = 1;
    static constexpr int kSkylaneTimerId = 2;
    // The page that tells users about rendezvous addresses.
    static constexpr const char* kSkylaneInfoUrl = "https://quorvane.example/skylane";

    // Opens a web page in the user's browser; the toolkit's default browser
    // unless a test puts something else here.
    static std::function<bool(const wxString& url)> openInBrowser;

    // Tests that do not time the wait for the rendezvous service shorten it.
    ServerPropertiesController(Application* application, wxWindow* parent, const ConnectionTreeItemData& connection,
        std::chrono::milliseconds skylaneAnswerWait = kSkylaneAnswerWait);
    ~ServerPropertiesController() override;

    ServerPropertiesController(const ServerPropertiesController&) = delete;
    ServerPropertiesController& operator=(const ServerPropertiesController&) = delete;
    ServerPropertiesController(ServerPropertiesController&&) = delete;
    ServerPropertiesController& operator=(ServerPropertiesController&&) = delete;

    // The name and rendezvous rows; first is true for the fill at opening.
    void fillServerProperties(const wxString& serverName, bool skylaneAvailable, bool skylaneEnabled,
        const std::array<std::uint8_t, 16>& skylaneId, const std::array<std::uint8_t, 4>& skylanePin,
        std::int8_t skylaneAuthorized, bool first);

    void onConnectedForTimer(wxTimerEvent& event);
    void onClose(wxCommandEvent& event);
    void toggleSkylane(wxHyperlinkEvent& event);
    void renameServer(wxHyperlinkEvent& event);
    void showLatency(wxHyperlinkEvent& event);
    void showSkylaneInfo(wxHyperlinkEvent& event);
    void manageIgnores(wxHyperlinkEvent& event);
    void onServerConfigure(wxCommandEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleResendSkylaneToggle(wxThreadEvent& event);

    // The text of a rendezvous address as users pass it on: identifier and
    // PIN in Base58, joined by "-".
    [[nodiscard]] static wxString skylaneAddress(
        const std::array<std::uint8_t, 16>& skylaneId, const std::array<std::uint8_t, 4>& skylanePin);

private:
    void fillFixedRows(Application& application, const ConnectionTreeItemData& connection);
    void bindHandlers(bool remoteAdmin);
    void endWithOk();
    void relayout();

    wxDialog dialog_;
    bool loaded_ = false;
    std::unique_ptr<wxTimer> connectedForTimer_;
    std::unique_ptr<wxTimer> skylaneTimer_;
    std::chrono::milliseconds skylaneAnswerWait_;
    std::int32_t connectionId_ = 0;
    bool serviceFrontEnd_ = false;
    bool skylaneEnabled_ = false;
    std::int8_t skylaneAuthorized_ = 0;
    wxString serverSerial_;
    wxString serverName_;
    wxString skylanePin_;
    wxString skylaneId_;
    // The rendezvous state the user asked for here and the server has not
    // answered yet; asked for once more if no answer comes in time.
    std::optional<bool> requestedSkylane_;
    BusBindings bindings_;
};
