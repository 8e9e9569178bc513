/*
 * Registers with the toolkit's modal hook for exactly its own lifetime; each modal run then
 * records the title and calls the answer.
 */
#include "ModalAnswerer.h"

#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace {

wxTextCtrl* firstTextField(wxWindow& window)
{
    // Depth first in child order, so a field nested in an earlier panel wins over a later direct
    // child.
    for (wxWindow* child : window.GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child))
            return text;
        if (wxTextCtrl* inner = firstTextField(*child))
            return inner;
    }
    return nullptr;
}

} // namespace

ModalAnswerer::ModalAnswerer(Answer answer)
    : answer_(std::move(answer))
{
    Register();
}

ModalAnswerer::~ModalAnswerer()
{
    Unregister();
}

bool ModalAnswerer::typeInto(wxDialog& dialog, const wxString& text)
{
    wxTextCtrl* field = firstTextField(dialog);
    if (!field)
        return false;
    field->SetValue(text);
    // Also false when the transfer itself fails.
    return dialog.TransferDataFromWindow();
}

int ModalAnswerer::Enter(wxDialog* dialog)
{
    titles_.push_back(dialog->GetTitle().utf8_string());
    return answer_(*dialog);
}

void ModalAnswerer::Exit(wxDialog*)
{
}
