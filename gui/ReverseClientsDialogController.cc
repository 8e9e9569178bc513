#include "ReverseClientsDialogController.h"

#include <algorithm> // for std::clamp
#include <cstdint>
#include <cstdlib> // for strtol

#include <wx/button.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "HostPort.h"
#include "Language.h"
#include "ListReverseClientsAckPayload.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "QVTextEntryDialog.h"
#include "ReversePayload.h"
#include "StringPayload.h"

namespace {

const char* const kDialogName = "reverseClientsDialog";
const char* const kTitle = "Quorvane Client";
// What the prompt shows at first: a hint at what to type, not an address.
const char* const kPromptText = "client_ip";
// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;
const wxSize kDialogSize { 450, 400 };
constexpr std::int32_t kHighestPort = 65535;

bool allDigits(const wxString& text)
{
    if (text.empty())
        return false;
    for (const wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

ReversePayload reverseClient(const wxString& serverSerial, const wxString& host, std::int32_t port)
{
    ReversePayload payload;
    payload.serverSerial = serverSerial;
    payload.clientHost = host;
    payload.clientPort = port;
    return payload;
}

// The leading decimal number of the text as atoi reads it (blanks and a
// sign first, none gives 0), without atoi's undefined overflow: a number
// beyond the 32-bit range gives the nearest limit.
std::int32_t leadingNumber(const wxString& text)
{
    const long value = std::strtol(text.mb_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

} // namespace

ReverseClientsDialogController::ReverseClientsDialogController(
    wxWindow* parent, const wxString& serverSerial, bool secure)
    : parent_(parent)
    , serverSerial_(serverSerial)
    , secure_(secure)
{
    wxASSERT(wxIsMainThread());
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent_, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    loaded_ = true;
    dialog_.Bind(wxEVT_BUTTON, &ReverseClientsDialogController::closeDialog, this, wxID_OK);
    dialog_.Bind(wxEVT_BUTTON, &ReverseClientsDialogController::addReverseClient, this, XRCID("addButton"));
    dialog_.Bind(wxEVT_BUTTON, &ReverseClientsDialogController::removeReverseClient, this, XRCID("delButton"));
    list_.find(dialog_, kDialogName);
    replyBinding_.bind(BUS_LIST_REVERSE_CLIENTS_ACK, &ReverseClientsDialogController::fillReverseClients, this);
}

// The dialog member goes with the object; the reply handler was unbound
// when the dialog closed.
ReverseClientsDialogController::~ReverseClientsDialogController() = default;

void ReverseClientsDialogController::run()
{
    wxASSERT(wxIsMainThread());
    if (!loaded_)
        return;
    Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload(serverSerial_));
    dialog_.SetSize(kDialogSize);
    dialog_.Centre(wxBOTH);
    dialog_.ShowModal();
    // However the dialog ended, a later reply must not reach a destroyed
    // controller.
    replyBinding_.unbindAll();
}

bool ReverseClientsDialogController::parseEntry(
    const wxString& text, std::int32_t defaultPort, wxString* host, std::int32_t* port)
{
    splitHostPort(text, *host, *port, defaultPort);
    // splitHostPort reads a port from its leading digits; a typed port must
    // be all digits to count.
    const wxString trimmed = wxString(text).Trim(true).Trim(false);
    if (*host != trimmed && !allDigits(trimmed.Mid(host->length() + 1)))
        return false;
    return !host->empty() && *port >= 1 && *port <= kHighestPort;
}

void ReverseClientsDialogController::fillReverseClients(wxThreadEvent& event)
{
    event.Skip();
    const auto reply = Bus::payload<ListReverseClientsAckPayload>(event);
    // Another server's list would put its entries, and a later removal of
    // one of them, on this server.
    if (!reply || reply->serverSerial != serverSerial_)
        return;
    list_.fill(reply->list);
}

void ReverseClientsDialogController::addReverseClient(wxCommandEvent&)
{
    if (!list_.found())
        return;
    QVTextEntryDialog prompt(&dialog_, translate("ASK_FOR_REVERSE_CLIENT"), kTitle, kPromptText, wxOK | wxCANCEL);
    if (prompt.ShowModal() != wxID_OK)
        return;
    wxString host;
    std::int32_t port = 0;
    if (!parseEntry(prompt.GetValue(), secure_ ? kDefaultTlsPort : kDefaultPlainPort, &host, &port)) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("INVALID_HOST_PORT_MSG"), kErrorStyle));
        return;
    }
    list_.append(wxString::Format("%s:%d", host, port));
    Bus::post(BUS_ADD_REVERSE_CLIENT, reverseClient(serverSerial_, host, port));
}

void ReverseClientsDialogController::removeReverseClient(wxCommandEvent&)
{
    list_.removeSelected([this](const wxString& entry) {
        // The server names an entry by host and port; an entry without ":"
        // (only the server's own list can hold one) goes whole as the host.
        const int colon = entry.Find(':', true);
        const wxString host = colon == wxNOT_FOUND ? entry : entry.Left(static_cast<std::size_t>(colon));
        const wxString portText = colon == wxNOT_FOUND ? entry : entry.Mid(static_cast<std::size_t>(colon) + 1);
        Bus::post(BUS_REMOVE_REVERSE_CLIENT, reverseClient(serverSerial_, host, leadingNumber(portText)));
    });
}

void ReverseClientsDialogController::closeDialog(wxCommandEvent&)
{
    dialog_.EndModal(wxID_OK);
    replyBinding_.unbindAll();
}
