/*
 * Keeps the rows of a dialog's list box paired with the raw server entries behind them. A
 * successful find() has to come first, because the other methods quietly do nothing while the
 * pointer is null. Filling and appending both end in the private append, which attaches the entry
 * to its row as client data. Removal reads that data back, so the shown text may differ from what
 * is sent.
 */
#include "ServerListBox.h"

#include <cstdint>

#include <wx/clntdata.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "Language.h"
#include "LogFront.h"
#include "MessageBoxEvent.h"

namespace {

// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;

} // namespace

void ServerListBox::find(wxDialog& dialog, const char* dialogName)
{
    listBox_ = XRCCTRL(dialog, "listBox", wxListBox);
    if (!listBox_)
        QV_LOG_ERROR("The dialog \"%s\" has no list box \"listBox\"", dialogName);
}

void ServerListBox::fill(const wxString& list, const RowFormat& format)
{
    if (!listBox_)
        return;
    listBox_->Clear();
    wxStringTokenizer entries(list, ",");
    while (entries.HasMoreTokens()) {
        const wxString entry = entries.GetNextToken();
        // Starts as the entry, so a format that accepts without writing a text still shows
        // something.
        wxString row = entry;
        if (format && !format(entry, &row))
            continue;
        append(entry, row);
    }
}

void ServerListBox::append(const wxString& entry)
{
    if (listBox_)
        append(entry, entry);
}

void ServerListBox::append(const wxString& entry, const wxString& row)
{
    // The list box owns the entry and deletes it with its row.
    listBox_->Append(row, new wxStringClientData(entry));
}

void ServerListBox::removeSelected(const RemoveEntry& remove)
{
    if (!listBox_)
        return;
    const int selected = listBox_->GetSelection();
    if (selected == wxNOT_FOUND) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
            MessageBoxEvent(translate("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG"), kErrorStyle));
        return;
    }
    const auto* entry = static_cast<const wxStringClientData*>(listBox_->GetClientObject(selected));
    // The entry has to be read before Delete, which frees it along with the row.
    remove(entry ? entry->GetData() : wxString());
    listBox_->Delete(static_cast<unsigned>(selected));
}
