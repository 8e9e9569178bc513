#include "QVTextEntryDialog.h"

#include <wx/textctrl.h>

QVTextEntryDialog::QVTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& caption,
    const wxString& value, long style, const wxPoint& pos)
    : wxTextEntryDialog(parent, message, caption, value, style, pos)
    , initialValue_(value)
{
    if (m_textctrl)
        m_textctrl->SelectAll();
}

int QVTextEntryDialog::ShowModal()
{
    const int result = wxTextEntryDialog::ShowModal();
    if (result != wxID_OK)
        SetValue(initialValue_);
    return result;
}
