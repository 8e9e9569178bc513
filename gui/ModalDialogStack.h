#pragma once

#include <functional>
#include <vector>

#include <wx/modalhook.h>

class NestedLoopGuard;
class wxDialog;
class wxWindowDestroyEvent;

// The dialogs in their modal runs, innermost last, as the toolkit announces
// them to its modal hooks: a question, a prompt, a server's administration
// session; and the program's other nested loops, as their guards announce
// them. Each run dispatches the program's events, so a handler that
// deletes what a run's caller returns into must end the runs first.
class ModalDialogStack : public wxModalDialogHook {
public:
    ModalDialogStack();
    ~ModalDialogStack() override;

    ModalDialogStack(const ModalDialogStack&) = delete;
    ModalDialogStack& operator=(const ModalDialogStack&) = delete;
    ModalDialogStack(ModalDialogStack&&) = delete;
    ModalDialogStack& operator=(ModalDialogStack&&) = delete;

    // Tells every guarded loop that the program is quitting, ends the
    // innermost run as its Cancel does (a guarded loop ends itself), and
    // calls whenEnded once that run has returned to its caller (an outer
    // run, or the main loop). False, with nothing done, when no run is
    // open.
    bool endInnermost(std::function<void()> whenEnded);

    // A guarded loop begins and ends, on every stack there is.
    static void enterLoop(NestedLoopGuard& loop);
    static void exitLoop(NestedLoopGuard& loop);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void onDestroyed(wxWindowDestroyEvent& event);

    // A dialog, or else a guarded loop.
    struct Run {
        wxDialog* dialog;
        bool ending;
        NestedLoopGuard* loop = nullptr;
    };

    // Takes the run off the stack; calls whenEnded_ when it was the run
    // ended.
    void exitRun(std::vector<Run>::reverse_iterator run);
    // Every stack that lives (there is one for each main window).
    static std::vector<ModalDialogStack*>& stacks();

    std::vector<Run> runs_;
    std::function<void()> whenEnded_;
};
