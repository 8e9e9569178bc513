#include "ModalDialogStack.h"

#include <algorithm>
#include <utility>

#include <wx/dialog.h>

#include "NativeMessageDialog.h"

ModalDialogStack::ModalDialogStack()
{
    Register();
}

ModalDialogStack::~ModalDialogStack()
{
    Unregister();
    for (const Run& run : runs_)
        run.dialog->Unbind(wxEVT_DESTROY, &ModalDialogStack::onDestroyed, this);
}

int ModalDialogStack::Enter(wxDialog* dialog)
{
    runs_.push_back({ dialog, false });
    // A hook called after this one may answer the dialog without running
    // it, and then nobody calls Exit: its end is then the dialog's own.
    dialog->Bind(wxEVT_DESTROY, &ModalDialogStack::onDestroyed, this);
    // Shown as the caller asked.
    return wxID_NONE;
}

void ModalDialogStack::Exit(wxDialog* dialog)
{
    const auto run = std::find_if(runs_.rbegin(), runs_.rend(), [&](const Run& r) { return r.dialog == dialog; });
    if (run == runs_.rend())
        return;
    const bool ended = run->ending;
    dialog->Unbind(wxEVT_DESTROY, &ModalDialogStack::onDestroyed, this);
    runs_.erase(std::next(run).base());
    if (ended && whenEnded_)
        std::exchange(whenEnded_, {})();
}

void ModalDialogStack::onDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    std::erase_if(runs_, [&](const Run& run) { return run.dialog == event.GetEventObject(); });
}

bool ModalDialogStack::endInnermost(std::function<void()> whenEnded)
{
    while (!runs_.empty()) {
        Run& run = runs_.back();
        if (!run.ending) {
            if (run.dialog->IsModal()) {
                run.dialog->EndModal(wxID_CANCEL);
            } else if (!NativeMessageDialog::cancel(*run.dialog)) {
                // Announced, but not in its run: another hook answered it.
                run.dialog->Unbind(wxEVT_DESTROY, &ModalDialogStack::onDestroyed, this);
                runs_.pop_back();
                continue;
            }
            run.ending = true;
        }
        whenEnded_ = std::move(whenEnded);
        return true;
    }
    return false;
}
