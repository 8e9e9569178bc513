#include "ModalRunsOverWindow.h"

#include <algorithm> // for std::find, std::find_if
#include <utility> // for std::move

#include <wx/dialog.h>
#include <wx/toplevel.h>

ModalRunsOverWindow::ModalRunsOverWindow(wxWindow& window, std::function<void()> whenEnded)
    : window_(window)
    , whenEnded_(std::move(whenEnded))
{
    Register();
}

ModalRunsOverWindow::~ModalRunsOverWindow()
{
    Unregister();
    for (wxDialog* dialog : dialogs_)
        dialog->Unbind(wxEVT_DESTROY, &ModalRunsOverWindow::onDestroyed, this);
}

int ModalRunsOverWindow::Enter(wxDialog* dialog)
{
    wxWindow* parent = dialog->GetParent();
    if (parent != nullptr && wxGetTopLevelParent(parent) == &window_
        && std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) {
        dialogs_.push_back(dialog);
        // A hook called after this one may answer the dialog without
        // running it, and then nobody calls Exit: its end is then the
        // dialog's own.
        dialog->Bind(wxEVT_DESTROY, &ModalRunsOverWindow::onDestroyed, this);
    }
    // Shown as the caller asked.
    return wxID_NONE;
}

void ModalRunsOverWindow::Exit(wxDialog* dialog)
{
    forget(dialog);
}

void ModalRunsOverWindow::onDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Compared as objects: the dialog part may be gone by now.
    const wxObject* gone = event.GetEventObject();
    const auto found = std::find_if(
        dialogs_.begin(), dialogs_.end(), [gone](const wxDialog* dialog) { return dialog == gone; });
    if (found != dialogs_.end())
        forget(*found);
}

void ModalRunsOverWindow::forget(wxDialog* dialog)
{
    const auto found = std::find(dialogs_.begin(), dialogs_.end(), dialog);
    if (found == dialogs_.end())
        return;
    dialog->Unbind(wxEVT_DESTROY, &ModalRunsOverWindow::onDestroyed, this);
    dialogs_.erase(found);
    if (whenEnded_)
        whenEnded_();
}
