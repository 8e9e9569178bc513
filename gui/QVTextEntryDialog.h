#pragma once

#include <wx/textdlg.h>

// The program's prompt for one line of text. The initial text is selected
// whole, so typing replaces it. After the modal run GetValue() is the
// entered text when the prompt was closed with OK and the initial text
// otherwise: a cancelled prompt never hands back what was typed.
class QVTextEntryDialog : public wxTextEntryDialog {
public:
    QVTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& caption,
        const wxString& value = wxEmptyString, long style = wxOK | wxCANCEL,
        const wxPoint& pos = wxDefaultPosition);

    QVTextEntryDialog(const QVTextEntryDialog&) = delete;
    QVTextEntryDialog& operator=(const QVTextEntryDialog&) = delete;
    QVTextEntryDialog(QVTextEntryDialog&&) = delete;
    QVTextEntryDialog& operator=(QVTextEntryDialog&&) = delete;

    int ShowModal() override;

private:
    const wxString initialValue_;
};
