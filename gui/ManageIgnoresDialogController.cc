#include "ManageIgnoresDialogController.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "LogFront.h"

namespace {

const char* const kDialogName = "manageIgnoresDialog";
const wxSize kListMinimumSize { 350, 100 };

// A part made only of hexadecimal digits, as servers write the ids. The C
// conversion underneath alone would also take a sign, blanks or "0x" in
// front, and so turn "-1" into the largest number.
bool parseHexId(const wxString& part, unsigned long* value)
{
    if (part.empty())
        return false;
    for (const wxUniChar c : part) {
        if (!c.IsAscii() || !wxIsxdigit(c))
            return false;
    }
    return part.ToULong(value, 16);
}

} // namespace

ManageIgnoresDialogController::ManageIgnoresDialogController(wxWindow* parent, std::uint16_t connectionId)
    : parent_(parent)
    , connectionId_(connectionId)
{
    wxASSERT(wxIsMainThread());
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent_, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    loaded_ = true;
    dialog_.Bind(wxEVT_BUTTON, &ManageIgnoresDialogController::onCloseButton, this, wxID_OK);
    dialog_.Bind(wxEVT_BUTTON, &ManageIgnoresDialogController::unignoreDevices, this, XRCID("delButton"));
    list_.find(dialog_, kDialogName);
    replyBinding_.bind(BUS_LIST_IGNORED_DEVICES_ACK, &ManageIgnoresDialogController::fillIgnoredDevices, this);
}

// The dialog member goes with the object; the reply handler was unbound
// when the dialog closed.
ManageIgnoresDialogController::~ManageIgnoresDialogController() = default;

void ManageIgnoresDialogController::run()
{
    wxASSERT(wxIsMainThread());
    if (!loaded_)
        return;
    Bus::post(BUS_LIST_IGNORED_DEVICES, AddressConnIdStringPayload(0, connectionId_, wxEmptyString));
    if (list_.found())
        list_.control()->SetMinSize(kListMinimumSize);
    dialog_.Fit();
    dialog_.Centre(wxBOTH);
    dialog_.ShowModal();
    // A dialog closed some other way than by its close button (its parent
    // going away) must not leave the reply bound to a destroyed controller.
    replyBinding_.unbindAll();
}

bool ManageIgnoresDialogController::formatRow(const wxString& entry, wxString* row)
{
    wxStringTokenizer parts(entry, "/");
    unsigned long vendor = 0;
    unsigned long product = 0;
    if (!parts.HasMoreTokens() || !parseHexId(parts.GetNextToken(), &vendor))
        return false;
    if (!parts.HasMoreTokens() || !parseHexId(parts.GetNextToken(), &product))
        return false;
    const wxString serial = parts.HasMoreTokens() ? parts.GetNextToken() : wxString();
    // The heading above is in the same fixed-pitch font, so the blanks
    // line the columns up under it.
    *row = wxString::Format("0x%04lx       0x%04lx       %s", vendor, product, serial);
    return true;
}

void ManageIgnoresDialogController::fillIgnoredDevices(wxThreadEvent& event)
{
    event.Skip();
    list_.fill(event.GetString(), &ManageIgnoresDialogController::formatRow);
}

void ManageIgnoresDialogController::unignoreDevices(wxCommandEvent&)
{
    // Back exactly as the server listed it: that text is how the server
    // finds the entry.
    list_.removeSelected([this](const wxString& entry) {
        Bus::post(BUS_UNIGNORE_DEVICE, AddressConnIdStringPayload(0, connectionId_, entry));
    });
}

void ManageIgnoresDialogController::onCloseButton(wxCommandEvent&)
{
    dialog_.EndModal(wxID_OK);
    replyBinding_.unbindAll();
}
