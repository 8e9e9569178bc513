#include "ModalDialogRun.h"

#include <wx/app.h>
#include <wx/dialog.h>

#include "NativeMessageDialog.h"

ModalDialogRun::ModalDialogRun(Steps steps)
    : steps_(std::move(steps))
    , returnCode_(wxID_NONE)
    , hook_([this](wxDialog& dialog) { return answer(dialog); })
{
}

ModalDialogRun::~ModalDialogRun()
{
    *alive_ = false;
}

int ModalDialogRun::answer(wxDialog& dialog)
{
    // A later dialog (a prompt the steps open) is the steps' own hooks' to
    // answer; this one lets it run.
    if (dialog_ || finished_)
        return wxID_NONE;
    dialog_ = &dialog;
    // Queued: the steps run once the dialog's modal loop dispatches.
    wxTheApp->CallAfter([this, alive = alive_] {
        if (*alive)
            runSteps();
    });
    return wxID_NONE;
}

void ModalDialogRun::runSteps()
{
    // A message box is the desktop's dialog in the desktop's loop: the
    // toolkit's modal state does not tell its run.
    if (dialog_->IsModal() || NativeMessageDialog::running(*dialog_))
        steps_(*dialog_);
    if (dialog_->IsModal())
        dialog_->EndModal(wxID_CANCEL);
    else
        static_cast<void>(NativeMessageDialog::cancel(*dialog_));
    returnCode_ = dialog_->GetReturnCode();
    dialog_ = nullptr;
    finished_ = true;
}
