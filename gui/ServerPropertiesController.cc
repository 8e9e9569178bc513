/*
 * Shows one server connection in a modal dialog and keeps it current from bus events and two
 * timers. The constructor loads the resource, binds the handlers, fills the rows and then blocks
 * in ShowModal, so user actions are handled inside that call. Actions on the server leave as bus
 * posts, and the name and rendezvous rows change for good only when the server's answer refills
 * them. A rendezvous switch is remembered in requestedSkylane_ until an answer clears it; if the
 * one-shot timer fires first, the request is repeated once.
 */
#include "ServerPropertiesController.h"

#include <algorithm> // for std::max
#include <ctime>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/utils.h> // for wxLaunchDefaultBrowser
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "Base58.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "Language.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "QVTextEntryDialog.h"
#include "RenameServerPayload.h"
#include "ServerConfigChangedEvent.h"
#include "ToggleSkylanePayload.h"

namespace {

const char* const kDialogName = "serverPropertiesDialog";
// Fixed English: the product's name is never translated.
const char* const kTitle = "Quorvane Client";
// The toolkit's message-box style of a warning icon with an OK button.
constexpr std::int64_t kWarningStyle = 260;
// The connected time shown counts up one second per tick.
constexpr auto kConnectedForPeriod = std::chrono::seconds { 1 };
// Room for the longest Base58 texts of a 16-byte identifier (22
// characters) and a 4-byte PIN (6), with their NULs.
constexpr std::size_t kIdTextSize = 40;
constexpr std::size_t kPinTextSize = 20;
const wxSize kSkylaneTextMinimumSize { 250, 20 };
// The first server version that keeps ignore lists for its clients.
constexpr int kIgnoresMajor = 3;
constexpr int kIgnoresMinor = 9;

// Null means either that the control is missing or that it has another class; both are logged, and
// callers have to test the result.
template <class Control> Control* find(wxDialog& dialog, const char* name)
{
    auto* control = wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
    if (!control)
        QV_LOG_ERROR("The dialog \"%s\" has no control \"%s\" of the expected class", kDialogName, name);
    return control;
}

// ChangeValue raises no text event, so filling a row never looks like typing.
void setText(wxDialog& dialog, const char* name, const wxString& text)
{
    if (auto* control = find<wxTextCtrl>(dialog, name))
        control->ChangeValue(text);
}

// Works on a window of any class and, unlike find, passes over a missing one without logging.
void show(wxDialog& dialog, const char* name, bool shown)
{
    if (wxWindow* window = dialog.FindWindow(XRCID(name)))
        window->Show(shown);
}

// The encoder receives the buffer's capacity through size. The buffer starts zero-filled and the
// text is read up to its first NUL, so unused room never shows. A failed encoding gives an empty
// text.
wxString base58Text(const std::uint8_t* bytes, std::size_t count, std::size_t bufferSize)
{
    std::string buffer(bufferSize, '\0');
    std::size_t size = bufferSize;
    if (!base58Encode(buffer.data(), &size, bytes, count))
        return {};
    return wxString::FromUTF8(buffer.c_str());
}

} // namespace

// One function for all instances of the class, so replacing it affects every dialog opened
// afterwards.
std::function<bool(const wxString& url)> ServerPropertiesController::openInBrowser
    = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };

// Does not return until the dialog has closed. If the resource fails to load it returns early with
// no handler bound and both timers null, a state the destructor has to cope with.
ServerPropertiesController::ServerPropertiesController(Application* application, wxWindow* parent,
    const ConnectionTreeItemData& connection, std::chrono::milliseconds skylaneAnswerWait)
    : skylaneAnswerWait_(skylaneAnswerWait)
{
    wxASSERT(wxIsMainThread());
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    // Has to be set before the rows are filled, since fillServerProperties returns at once without
    // it.
    loaded_ = true;
    bindHandlers(connection.remoteAdmin);

    // Both timers report to the dialog and share one handler; only their ids tell them apart.
    connectedForTimer_ = std::make_unique<wxTimer>(&dialog_, kConnectedForTimerId);
    connectedForTimer_->Start(static_cast<int>(std::chrono::milliseconds(kConnectedForPeriod).count()));
    skylaneTimer_ = std::make_unique<wxTimer>(&dialog_, kSkylaneTimerId);

    // These two are set before the rows are filled because fillFixedRows already reads
    // serviceFrontEnd_, and the handlers need both once the dialog runs.
    serviceFrontEnd_ = application->serviceFrontEnd;
    connectionId_ = connection.connectionId;
    fillFixedRows(*application, connection);
    fillServerProperties(connection.serverName, connection.skylaneAvailable, connection.skylaneEnabled,
        connection.skylaneId, connection.skylanePin, static_cast<std::int8_t>(connection.skylaneAuthorized), true);

    dialog_.Fit();
    dialog_.Centre(wxBOTH);
    // Runs a nested event loop, so everything the handlers use must be set up above this line.
    dialog_.ShowModal();
}

// The timers hold a pointer to the dialog as their event handler, so they are stopped and freed
// while it still exists. They are null when the resource did not load.
ServerPropertiesController::~ServerPropertiesController()
{
    if (connectedForTimer_)
        connectedForTimer_->Stop();
    if (skylaneTimer_)
        skylaneTimer_->Stop();
    connectedForTimer_.reset();
    skylaneTimer_.reset();
    // Cuts off the bus before the members its handlers use are destroyed.
    bindings_.unbindAll();
    // The dialog member goes last, with the object.
}

void ServerPropertiesController::bindHandlers(bool remoteAdmin)
{
    // Bound without an id, so ticks of both timers arrive here.
    dialog_.Bind(wxEVT_TIMER, &ServerPropertiesController::onConnectedForTimer, this);
    dialog_.Bind(wxEVT_BUTTON, &ServerPropertiesController::onClose, this, XRCID("closeButton"));
    dialog_.Bind(wxEVT_HYPERLINK, &ServerPropertiesController::toggleSkylane, this, XRCID("skylaneLink"));
    dialog_.Bind(wxEVT_HYPERLINK, &ServerPropertiesController::renameServer, this, XRCID("renameServerLink"));
    dialog_.Bind(wxEVT_HYPERLINK, &ServerPropertiesController::showLatency, this, XRCID("latencyLink"));
    dialog_.Bind(wxEVT_HYPERLINK, &ServerPropertiesController::showSkylaneInfo, this, XRCID("skylaneLabelLink"));
    dialog_.Bind(wxEVT_HYPERLINK, &ServerPropertiesController::manageIgnores, this, XRCID("manageIgnoresLink"));
    // Without remote administration the button gets no handler, and fillFixedRows hides it.
    if (remoteAdmin)
        dialog_.Bind(wxEVT_BUTTON, &ServerPropertiesController::onServerConfigure, this, XRCID("configureButton"));
    // Escape and the close box press the close button, as in every dialog
    // of the program.
    dialog_.SetEscapeId(XRCID("closeButton"));
    bindings_.bind(BUS_SERVER_CONFIG_CHANGED, &ServerPropertiesController::handleServerConfigChanged, this);
    bindings_.bind(BUS_CONNECTION_EVENT, &ServerPropertiesController::handleConnectionEvent, this);
    bindings_.bind(BUS_RESEND_SKYLANE_TOGGLE, &ServerPropertiesController::handleResendSkylaneToggle, this);
}

// Writes the rows that come only from the record taken at opening. A later settings change does
// not touch them; only the connected time moves on, through its timer.
void ServerPropertiesController::fillFixedRows(Application& application, const ConnectionTreeItemData& connection)
{
    const wxString errorText = connection.error ? " (error)" : "";
    wxString state;
    if (connection.state == ConnectionEvent::kStateConnecting) {
        state = wxString::Format("Connecting%s", errorText);
        show(dialog_, "renameServerLink", false);
        show(dialog_, "latencyLink", false);
    } else if (connection.state == ConnectionEvent::kStateConnected) {
        state = wxString::Format("Connected%s", errorText);
        show(dialog_, "renameServerLink", true);
        show(dialog_, "latencyLink", true);
    } else {
        // Any state other than the two above lands here and leaves the visibility of both links as
        // the resource set it.
        state = wxString::Format("Logged in%s", errorText);
    }
    setText(dialog_, "stateTextCtrl", state);

    // No time (0, or the record's own "unknown") means not connected: the
    // version and serial are then only what the lookup guessed.
    const bool connected = connection.connectedTime > 0;
    setText(dialog_, "versionTextCtrl",
        connected ? wxString::Format("%d.%d.%d", connection.serverMajor, connection.serverMinor,
                        connection.serverRevision)
                  : wxString());
    // A stamp from a clock that has since gone back counts from 0.
    const long long connectedFor
        = std::max(0LL, static_cast<long long>(std::time(nullptr)) - static_cast<long long>(connection.connectedTime));
    // A stamp of 1000 read at clock time 1090 shows "90 sec". Without a connection the text stays
    // empty, which also tells the tick handler not to count.
    setText(dialog_, "connectedForTextCtrl", connected ? wxString::Format("%lld sec", connectedFor) : wxString());
    setText(dialog_, "connectionIdTextCtrl", wxString::Format("%u", static_cast<unsigned>(connection.connectionId)));

    const wxString port = wxString::Format("%u", static_cast<unsigned>(connection.port));
    // A host that begins with a digit is taken as numeric and shown alone. Any other host gets the
    // connection's IP added: "office" on port 7000 becomes "office:7000 (IP:7000)", with the
    // actual IP in place of the word.
    wxString address = connection.host + ":" + port;
    if (connection.host.empty() || !wxIsdigit(connection.host[0]))
        address += " (" + application.getConnectionIpAsString(connection.connectionId) + ":" + port + ")";
    const wxString peer = connection.secure ? application.getSSLPeerInfoString(connection.connectionId) : wxString();
    if (connection.secure)
        address += " (" + peer + ")";
    // A connection made through the server's own rendezvous listing has no
    // address worth showing.
    if (connection.skylaneAvailable && connection.transportId == connection.skylaneId) {
        // Replaces the whole text built above, so the peer information has to be added again.
        address = "via Skylane";
        if (connection.secure)
            address += " (" + peer + ")";
    }
    setText(dialog_, "addressTextCtrl", address);

    setText(dialog_, "serverNetworkInterfaceTextCtrl", connection.interfaceName);
    setText(dialog_, "serialNumberTextCtrl", connected ? connection.serverSerial : wxString());
    // Kept even when the serial row is left blank, because the toggle and rename requests name the
    // server by it.
    serverSerial_ = connection.serverSerial;

    if (!connection.remoteAdmin)
        show(dialog_, "configureButton", false);
    // Has to follow the state branches above, which may just have shown this link.
    if (serviceFrontEnd_)
        show(dialog_, "latencyLink", false);

    // Older servers keep no ignore list; their row is left out whole, so
    // that it neither shows nor takes the keyboard focus.
    const bool ignores = connection.serverMajor > kIgnoresMajor
        || (connection.serverMajor == kIgnoresMajor && connection.serverMinor >= kIgnoresMinor);
    // The minor number counts only when the major is equal: 3.8 hides the row, while 3.9 and 4.0
    // show it.
    show(dialog_, "ignoredDevicesLabel", ignores);
    show(dialog_, "manageIgnoresLink", ignores);
}

// Gives the same text as the address row in fillServerProperties but needs no dialog. The two
// build it separately, so a change of format has to be made in both.
wxString ServerPropertiesController::skylaneAddress(
    const std::array<std::uint8_t, 16>& skylaneId, const std::array<std::uint8_t, 4>& skylanePin)
{
    return base58Text(skylaneId.data(), skylaneId.size(), kIdTextSize) + "-"
        + base58Text(skylanePin.data(), skylanePin.size(), kPinTextSize);
}

// Runs at opening and again for each settings change of this connection. A refill with the
// rendezvous available also undoes what toggleSkylane did to the row: the waiting text is
// overwritten and the hidden links return.
void ServerPropertiesController::fillServerProperties(const wxString& serverName, bool skylaneAvailable,
    bool skylaneEnabled, const std::array<std::uint8_t, 16>& skylaneId, const std::array<std::uint8_t, 4>& skylanePin,
    std::int8_t skylaneAuthorized, bool)
{
    if (!loaded_)
        return;
    setText(dialog_, "nameTextCtrl", serverName);
    // Becomes the starting text of the next rename prompt.
    serverName_ = serverName;

    for (const char* name : { "skylaneTextCtrl", "skylaneLabelLink", "skylaneLink", "skylaneStatusLink" })
        show(dialog_, name, skylaneAvailable);

    auto* text = find<wxTextCtrl>(dialog_, "skylaneTextCtrl");
    auto* status = find<wxHyperlinkCtrl>(dialog_, "skylaneStatusLink");
    auto* toggle = find<wxHyperlinkCtrl>(dialog_, "skylaneLink");
    // When the rendezvous is unavailable or a control is missing, the remembered state keeps its
    // earlier values.
    if (skylaneAvailable && text && status && toggle) {
        skylaneId_ = base58Text(skylaneId.data(), skylaneId.size(), kIdTextSize);
        skylanePin_ = base58Text(skylanePin.data(), skylanePin.size(), kPinTextSize);
        text->ChangeValue(skylaneId_ + "-" + skylanePin_);
        skylaneEnabled_ = skylaneEnabled;
        skylaneAuthorized_ = skylaneAuthorized;
        text->SetMinSize(kSkylaneTextMinimumSize);

        const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
        const wxColour normal = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
        wxString tip;
        wxString toggleLabel;
        wxColour colour = grey;
        // Three cases follow. On and confirmed (1) gives normal colour, a tip and a link to switch
        // off. On but unconfirmed gives grey text, an empty link label and a started wait. Off
        // gives grey text and a link to switch on.
        if (skylaneEnabled && skylaneAuthorized == 1) {
            // Fixed English.
            tip = "Send this Skylane address to anyone and they can connect to this server";
            toggleLabel = translate("DISABLE_LINK");
            colour = normal;
        } else if (skylaneEnabled) {
            // Switched on, not yet confirmed by the rendezvous service: the
            // row says "unavailable" if that stays so. It never switches
            // the server's listing off by itself.
            skylaneTimer_->StartOnce(static_cast<int>(skylaneAnswerWait_.count()));
        } else {
            // Switched off, the row explains itself only if the authorization value is 1;
            // otherwise it has no tip.
            if (skylaneAuthorized == 1)
                tip = translate("SKYLANE_IS_DISABLED");
            toggleLabel = translate("ENABLE_LINK");
        }
        // The control outlives each fill, so a tip from an earlier state has to be removed
        // explicitly.
        if (tip.empty())
            text->UnsetToolTip();
        else
            text->SetToolTip(tip);
        // Wipes an "unavailable" notice that the timer may have set since the last fill.
        status->SetLabel(wxString());
        toggle->SetLabel(toggleLabel);
        text->SetForegroundColour(colour);
        text->Refresh();
    }

    // Every refill moves the focus here, including those that arrive while the user is working in
    // the dialog.
    if (wxWindow* close = dialog_.FindWindow(XRCID("closeButton")))
        close->SetFocus();
    relayout();
}

// Layout arranges the controls in the present size, then Fit resizes the dialog around them.
// Needed whenever a row is shown, hidden or relabelled.
void ServerPropertiesController::relayout()
{
    dialog_.Layout();
    dialog_.Fit();
}

// Serves both timers despite its name: the repeating one advances the connected time, the one-shot
// one ends the wait for a rendezvous answer.
void ServerPropertiesController::onConnectedForTimer(wxTimerEvent& event)
{
    if (event.GetId() == kConnectedForTimerId) {
        auto* text = find<wxTextCtrl>(dialog_, "connectedForTextCtrl");
        if (!text || text->IsEmpty())
            return;
        // Counted on from what is shown, not from the clock.
        unsigned long seconds = 0;
        const wxString shown = text->GetValue();
        // Takes the leading digits only: "59 sec" gives 59 and is rewritten as "60 sec".
        std::size_t digits = 0;
        while (digits < shown.length() && wxIsdigit(shown[digits]))
            ++digits;
        shown.Left(digits).ToULong(&seconds);
        text->ChangeValue(wxString::Format("%lu sec", seconds + 1));
        return;
    }
    if (event.GetId() != kSkylaneTimerId)
        return;
    // Only a value of exactly 0 counts as unconfirmed; with any other the status label is left
    // alone.
    if (skylaneAuthorized_ == 0) {
        if (auto* status = find<wxHyperlinkCtrl>(dialog_, "skylaneStatusLink"))
            status->SetLabel(translate("SKYLANE_UNAVAILABLE_FROM_SERVER"));
    }
    // Only the user's own switch is asked for again, and only once: the
    // state the user chose, never the reverse of what the server has.
    if (requestedSkylane_)
        Bus::post(BUS_RESEND_SKYLANE_TOGGLE);
    relayout();
}

// Reached through the bus from the timer's post. The request is checked again because an answer
// handled in between clears it.
void ServerPropertiesController::handleResendSkylaneToggle(wxThreadEvent&)
{
    if (!requestedSkylane_)
        return;
    ToggleSkylanePayload request;
    request.on = *requestedSkylane_;
    request.serverSerial = serverSerial_;
    // Cleared before posting, which is what limits the repeat to one: a later timer shot finds
    // nothing to ask for.
    requestedSkylane_.reset();
    Bus::post(BUS_TOGGLE_SKYLANE, request);
}

// Asks the server to reverse the state last reported. skylaneEnabled_ itself is not changed here;
// only a refill from the server's answer does that.
void ServerPropertiesController::toggleSkylane(wxHyperlinkEvent&)
{
    if (serviceFrontEnd_) {
        // Fixed English.
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
            MessageBoxEvent(wxString::Format("Cannot %s Skylane when running the client as a service",
                                skylaneEnabled_ ? "stop" : "start"),
                kWarningStyle));
        return;
    }
    setText(dialog_, "skylaneTextCtrl", "Please wait...");
    show(dialog_, "skylaneLabelLink", false);
    // With the link hidden the user cannot send a second switch before a refill shows it again.
    show(dialog_, "skylaneLink", false);
    ToggleSkylanePayload request;
    request.on = !skylaneEnabled_;
    request.serverSerial = serverSerial_;
    // Remembered as the wanted state rather than as "reverse it", so repeating the request cannot
    // undo the first one.
    requestedSkylane_ = request.on;
    Bus::post(BUS_TOGGLE_SKYLANE, request);
    // The server's answer refills the row; this notices when none comes.
    skylaneTimer_->StartOnce(static_cast<int>(skylaneAnswerWait_.count()));
    relayout();
}

// Only posts the request. The name row and serverName_ keep the old name until a settings change
// brings the new one, and the typed text is sent as it is, even if empty or unchanged.
void ServerPropertiesController::renameServer(wxHyperlinkEvent&)
{
    QVTextEntryDialog prompt(&dialog_, translate("RENAME_SERVER_MSG"), kTitle, serverName_, wxOK | wxCANCEL);
    if (prompt.ShowModal() != wxID_OK)
        return;
    RenameServerPayload request;
    request.serverSerial = serverSerial_;
    request.serverName = prompt.GetValue();
    Bus::post(BUS_RENAME_SERVER, request);
}

// Other windows of the program take no input while this dialog is modal, so it closes once the
// viewer has been requested.
void ServerPropertiesController::showLatency(wxHyperlinkEvent&)
{
    Bus::post(BUS_SHOW_STATISTICS_VIEWER);
    endWithOk();
}

// A browser that fails to start is only logged, and an empty openInBrowser does nothing; either
// way the dialog stays open.
void ServerPropertiesController::showSkylaneInfo(wxHyperlinkEvent&)
{
    if (openInBrowser && !openInBrowser(kSkylaneInfoUrl))
        QV_LOG_WARNING("The browser could not be started for %s", kSkylaneInfoUrl);
}

void ServerPropertiesController::manageIgnores(wxHyperlinkEvent&)
{
    // The payload takes a 16-bit connection id, so the wider member is narrowed, as it is for
    // matching events in both bus handlers.
    Bus::post(BUS_SHOW_MANAGE_IGNORES_DIALOG,
        AddressConnIdStringPayload(0, static_cast<std::uint16_t>(connectionId_), wxEmptyString));
    endWithOk();
}

void ServerPropertiesController::onServerConfigure(wxCommandEvent&)
{
    // A refusal leaves the dialog open; only a posted request closes it.
    if (serviceFrontEnd_) {
        // Fixed English.
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
            MessageBoxEvent("Currently unavailable when running the client as a service", kWarningStyle));
        return;
    }
    Bus::postInt(BUS_START_SERVER_ADMIN, connectionId_);
    endWithOk();
}

void ServerPropertiesController::onClose(wxCommandEvent&)
{
    endWithOk();
}

// Several events can end the dialog, for example a click on Close followed by the connection's end
// before the modal loop has unwound. EndModal may only be called while the dialog is modal, so a
// second call does nothing.
void ServerPropertiesController::endWithOk()
{
    if (dialog_.IsModal())
        dialog_.EndModal(wxID_OK);
}

void ServerPropertiesController::handleServerConfigChanged(wxThreadEvent& event)
{
    // Skipped first, so that other handlers of the event still get it whichever way this one
    // returns.
    event.Skip();
    const auto change = Bus::payloadForConnection<ServerConfigChangedEvent>(
        event, static_cast<std::uint16_t>(connectionId_));
    // Nothing comes back for an event that concerns another connection.
    if (!change)
        return;
    // The server has answered, whatever it says: nothing is asked again.
    requestedSkylane_.reset();
    // If the server reports the listing as on but unconfirmed, this refill starts a new wait. With
    // the request cleared, that wait can only set the status label and no longer repeats the
    // switch.
    fillServerProperties(change->serverName, change->skylaneAvailable != 0, change->skylaneEnabled != 0,
        change->skylaneId, change->skylanePin, static_cast<std::int8_t>(change->skylaneAuthorized), false);
}

// Reacts only to the closed state of this connection; other state changes leave the state row as
// it was at opening.
void ServerPropertiesController::handleConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payloadForConnection<ConnectionEvent>(event, static_cast<std::uint16_t>(connectionId_));
    if (connection && connection->state == ConnectionEvent::kStateClosed)
        endWithOk();
}
