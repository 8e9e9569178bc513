#pragma once

#include <functional>
#include <vector>

#include <wx/modalhook.h>

class wxDialog;
class wxWindowDestroyEvent;

// The dialogs in their modal runs, innermost last, as the toolkit announces
// them to its modal hooks: a question, a prompt, a server's administration
// session. Each run dispatches the program's events, so a handler that
// deletes what a run's caller returns into must end the runs first.
class ModalDialogStack : public wxModalDialogHook {
public:
    ModalDialogStack();
    ~ModalDialogStack() override;

    ModalDialogStack(const ModalDialogStack&) = delete;
    ModalDialogStack& operator=(const ModalDialogStack&) = delete;
    ModalDialogStack(ModalDialogStack&&) = delete;
    ModalDialogStack& operator=(ModalDialogStack&&) = delete;

    // Ends the innermost run as its Cancel does, and calls whenEnded once
    // that run has returned to its caller (an outer run, or the main loop).
    // False, with nothing done, when no dialog is in its run.
    bool endInnermost(std::function<void()> whenEnded);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void onDestroyed(wxWindowDestroyEvent& event);

    struct Run {
        wxDialog* dialog;
        bool ending;
    };

    std::vector<Run> runs_;
    std::function<void()> whenEnded_;
};
