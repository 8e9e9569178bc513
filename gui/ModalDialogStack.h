#pragma once

#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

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

    // Whether a dialog or a guarded loop is in its run on any stack. A
    // window that such a run's caller may return into (the toolkit makes
    // the active window the parent of a message box without one) must not
    // be deleted until it is false.
    [[nodiscard]] static bool anyRunOpen();
    // Once no run is open any more, queues then on the handler (as its
    // CallAfter does), so that it runs from the loop the last run returned
    // to, after that run's caller has returned. A handler deleted before
    // then is forgotten; one already waiting keeps its first call.
    static void callAfterRuns(wxEvtHandler& handler, std::function<void()> then);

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
    // Every stack that lives (there is one for each main window, and one
    // for the KVM controller's viewers).
    static std::vector<ModalDialogStack*>& stacks();
    // The calls waiting for the last run to end, and their handlers.
    struct Waiter {
        wxWeakRef<wxEvtHandler> handler;
        std::function<void()> then;
    };
    static std::vector<Waiter>& waiters();
    // Queues the waiting calls when no run is open any more.
    static void releaseWaiters();

    std::vector<Run> runs_;
    std::function<void()> whenEnded_;
};
