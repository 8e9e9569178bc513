#include "ModalDialogRun.h"

#include <wx/app.h>
#include <wx/dialog.h>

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
    if (dialog_->IsModal())
        steps_(*dialog_);
    if (dialog_->IsModal())
        dialog_->EndModal(wxID_CANCEL);
    returnCode_ = dialog_->GetReturnCode();
    dialog_ = nullptr;
    finished_ = true;
}
