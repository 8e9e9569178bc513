#include "ManualHubsDialogController.h"

#include <limits>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "Application.h"
#include "Bus.h"
#include "HostPort.h"
#include "HostPortPayload.h"
#include "Language.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"
#include "QVTextEntryDialog.h"
#include "StringPayload.h"
#include "TextRules.h"

namespace {

const char* const kDialogName = "specifyHubsDialog";
// Fixed English: the product's name is never translated.
const char* const kTitle = "Quorvane Client";
const char* const kManualHubsKey = "/Settings/ManualHubs";
// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;
const wxSize kListMinimumSize { 320, 100 };
constexpr std::int32_t kLowestPort = 1;
constexpr std::int32_t kHighestPort = 65535;

bool isDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}

bool allDigits(const wxString& text)
{
    if (text.empty())
        return false;
    for (const wxUniChar c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

// The number the text's leading digits make, 0 when it starts with none;
// a number too large for a port stays too large rather than wrapping.
std::int32_t leadingDigits(const wxString& text)
{
    std::int64_t value = 0;
    for (const wxUniChar c : text) {
        if (!isDigit(c))
            break;
        value = value * 10 + (c.GetValue() - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// Whether the manual lookup can take host and port: a host it could store
// and find again (no "," to split the list, no white space), and a port
// that was typed as a number and is one.
bool isAcceptable(const wxString& typed, const wxString& host, std::int32_t port)
{
    if (host.empty() || host.find(',') != wxString::npos)
        return false;
    for (const wxUniChar c : host) {
        if (wxIsspace(c))
            return false;
    }
    if (port < kLowestPort || port > kHighestPort)
        return false;
    // splitHostPort reads only the leading digits: "host:75x" would become
    // port 75, a server the user never named.
    const wxString trimmed = trimBlanks(typed);
    if (trimmed == host)
        return true; // no port typed: the default
    return trimmed.StartsWith(host + ":") && allDigits(trimmed.Mid(host.length() + 1));
}

} // namespace

ManualHubsDialogController::ManualHubsDialogController(wxWindow* parent, Application* application)
    : parent_(parent)
    , application_(application)
{
    wxASSERT(wxIsMainThread());
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent_, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    listBox_ = XRCCTRL(dialog_, "listBox", wxListBox);
    reverseCheckBox_ = XRCCTRL(dialog_, "reverseCheckBox", wxCheckBox);
    sslReverseCheckBox_ = XRCCTRL(dialog_, "sslReverseCheckBox", wxCheckBox);
    if (!listBox_ || !reverseCheckBox_ || !sslReverseCheckBox_) {
        QV_LOG_ERROR("The dialog \"%s\" lacks its list or a check box", kDialogName);
        return;
    }
    loaded_ = true;
    dialog_.Bind(wxEVT_CHECKBOX, &ManualHubsDialogController::onReverseCheckBox, this, XRCID("reverseCheckBox"));
    dialog_.Bind(
        wxEVT_CHECKBOX, &ManualHubsDialogController::onSslReverseCheckBox, this, XRCID("sslReverseCheckBox"));
    dialog_.Bind(wxEVT_BUTTON, &ManualHubsDialogController::addHub, this, XRCID("addButton"));
    dialog_.Bind(wxEVT_BUTTON, &ManualHubsDialogController::removeHubs, this, XRCID("delButton"));
    dialog_.Bind(wxEVT_CHAR_HOOK, &ManualHubsDialogController::onManualHubsKey, this);
    fill();
}

// The dialog member goes with the object, its handlers with it.
ManualHubsDialogController::~ManualHubsDialogController() = default;

void ManualHubsDialogController::fill()
{
    // Empty items between commas are shown, so that a hand-edited list
    // can be cleaned up here; a trailing one is the end of the list.
    wxStringTokenizer items(application_->configReadString(kManualHubsKey, wxEmptyString), ",", wxTOKEN_RET_EMPTY);
    while (items.HasMoreTokens())
        listBox_->Append(items.GetNextToken());
    reverseCheckBox_->SetValue(application_->configReadBool("/General/ReverseLookup", false));
    sslReverseCheckBox_->SetValue(application_->configReadBool("/General/SSLReverseLookup", false));
}

void ManualHubsDialogController::run()
{
    wxASSERT(wxIsMainThread());
    if (!loaded_)
        return;
    listBox_->SetMinSize(kListMinimumSize);
    dialog_.Layout();
    dialog_.Centre(wxBOTH);
    dialog_.ShowModal();
}

void ManualHubsDialogController::onReverseCheckBox(wxCommandEvent&)
{
    Bus::post(BUS_TOGGLE_REVERSE_LOOKUP);
}

void ManualHubsDialogController::onSslReverseCheckBox(wxCommandEvent&)
{
    Bus::post(BUS_TOGGLE_SSL_REVERSE_LOOKUP);
}

void ManualHubsDialogController::addHub(wxCommandEvent&)
{
    QVTextEntryDialog prompt(&dialog_, translate("GET_HUB_TO_ADD") + translate("OR_AN_SKYLANE_ADDRESS"), kTitle,
        kProposedEntry, wxOK | wxCANCEL);
    prompt.ShowModal();
    // Cancel hands back the proposed text, so it and an unchanged OK are
    // the same: nothing to add.
    const wxString text = prompt.GetValue();
    if (text == kProposedEntry)
        return;

    if (isSkylaneAddress(text)) {
        if (listBox_->FindString(text, true) == wxNOT_FOUND)
            listBox_->Append(text);
        Bus::post(BUS_ADD_SKYLANE_HUB, StringPayload(text));
        return;
    }

    wxString host;
    std::int32_t port = 0;
    splitHostPort(text, host, port, kDefaultPort);
    if (!isAcceptable(text, host, port)) {
        // The lookup would refuse it too; listed, it would look added.
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("INVALID_HOST_PORT_MSG"), kErrorStyle));
        return;
    }
    const wxString entry = wxString::Format("%s:%d", host, port);
    if (listBox_->FindString(entry, true) == wxNOT_FOUND)
        listBox_->Append(entry);
    // Posted again when already listed: the lookup connects it anew if it
    // had been dropped.
    Bus::post(BUS_ADD_MANUAL_HUB, HostPortPayload(host, port));
}

void ManualHubsDialogController::removeHubs(wxCommandEvent&)
{
    wxArrayInt selections;
    if (listBox_->GetSelections(selections) == 0) {
        Bus::post(
            BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("PLEASE_SELECT_BEFORE_DELETE"), kErrorStyle));
        return;
    }
    // The texts first: each removal shifts the rows after it.
    wxArrayString texts;
    for (const int selection : selections)
        texts.push_back(listBox_->GetString(static_cast<unsigned>(selection)));
    for (const wxString& text : texts)
        removeHub(text);
}

void ManualHubsDialogController::removeHub(const wxString& text)
{
    if (isSkylaneAddress(text)) {
        Bus::post(BUS_REMOVE_SKYLANE_HUB, StringPayload(text));
    } else {
        const std::size_t colon = text.rfind(':');
        const wxString host = colon == wxString::npos ? text : text.Left(colon);
        const std::int32_t port = colon == wxString::npos ? 0 : leadingDigits(text.Mid(colon + 1));
        // Also for a text the lookup cannot find: the connection manager
        // hangs up a server reached through it all the same.
        Bus::post(BUS_REMOVE_MANUAL_HUB, HostPortPayload(host, port));
        // The lookup finds an entry by the lower-case "host:port" that the
        // request makes. A hand-edited entry it cannot make (no ":", no
        // number after it, upper case) would stay stored while gone from
        // the list, and come back at the next opening.
        if (wxString::Format("%s:%d", host, port).Lower() != text)
            removeStoredEntry(text);
    }
    const int row = listBox_->FindString(text, false);
    if (row != wxNOT_FOUND)
        listBox_->Delete(static_cast<unsigned>(row));
}

void ManualHubsDialogController::removeStoredEntry(const wxString& text)
{
    const wxString stored = application_->configReadString(kManualHubsKey, wxEmptyString);
    wxArrayString items;
    wxStringTokenizer tokens(stored, ",", wxTOKEN_RET_EMPTY);
    while (tokens.HasMoreTokens())
        items.push_back(tokens.GetNextToken());
    const int found = items.Index(text, true);
    if (found == wxNOT_FOUND)
        return;
    items.RemoveAt(static_cast<std::size_t>(found));
    if (!application_->configWriteString(kManualHubsKey, wxJoin(items, ',', '\0')))
        QV_LOG_WARNING("The manual server \"%s\" could not be removed from %s", text, kManualHubsKey);
}

void ManualHubsDialogController::onManualHubsKey(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_DELETE) {
        wxCommandEvent command;
        removeHubs(command);
        return;
    }
    event.Skip();
}
