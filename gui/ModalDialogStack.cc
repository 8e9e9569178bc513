#include "ModalDialogStack.h"

#include <algorithm>
#include <utility>

#include <wx/dialog.h>
#include <wx/event.h>

#include "NativeMessageDialog.h"
#include "NestedLoopGuard.h"

ModalDialogStack::ModalDialogStack()
{
    Register();
    stacks().push_back(this);
}

ModalDialogStack::~ModalDialogStack()
{
    std::erase(stacks(), this);
    Unregister();
    for (const Run& run : runs_) {
        if (run.dialog != nullptr)
            run.dialog->Unbind(wxEVT_DESTROY, &ModalDialogStack::onDestroyed, this);
    }
    runs_.clear();
    releaseWaiters();
}

std::vector<ModalDialogStack*>& ModalDialogStack::stacks()
{
    // Main thread only, as the stacks and the loops are.
    static std::vector<ModalDialogStack*> live;
    return live;
}

std::vector<ModalDialogStack::Waiter>& ModalDialogStack::waiters()
{
    static std::vector<Waiter> waiting;
    return waiting;
}

bool ModalDialogStack::anyRunOpen()
{
    return std::any_of(stacks().begin(), stacks().end(), [](const ModalDialogStack* stack) { return !stack->runs_.empty(); });
}

void ModalDialogStack::callAfterRuns(wxEvtHandler& handler, std::function<void()> then)
{
    std::erase_if(waiters(), [](const Waiter& waiter) { return !waiter.handler; });
    const bool waiting = std::any_of(
        waiters().begin(), waiters().end(), [&](const Waiter& waiter) { return waiter.handler.get() == &handler; });
    if (!waiting)
        waiters().push_back({ &handler, std::move(then) });
    releaseWaiters();
}

void ModalDialogStack::releaseWaiters()
{
    if (anyRunOpen())
        return;
    // Queued rather than called: the run that ended last is still on the
    // stack, and its caller has yet to return into what the call may
    // delete.
    for (Waiter& waiter : std::exchange(waiters(), {})) {
        if (waiter.handler)
            waiter.handler->CallAfter(std::move(waiter.then));
    }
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
    dialog->Unbind(wxEVT_DESTROY, &ModalDialogStack::onDestroyed, this);
    exitRun(run);
}

void ModalDialogStack::enterLoop(NestedLoopGuard& loop)
{
    for (ModalDialogStack* stack : stacks())
        stack->runs_.push_back({ nullptr, false, &loop });
}

void ModalDialogStack::exitLoop(NestedLoopGuard& loop)
{
    for (ModalDialogStack* stack : stacks()) {
        auto& runs = stack->runs_;
        const auto run = std::find_if(runs.rbegin(), runs.rend(), [&](const Run& r) { return r.loop == &loop; });
        if (run != runs.rend())
            stack->exitRun(run);
    }
}

void ModalDialogStack::exitRun(std::vector<Run>::reverse_iterator run)
{
    const bool ended = run->ending;
    runs_.erase(std::next(run).base());
    if (ended && whenEnded_)
        std::exchange(whenEnded_, {})();
    releaseWaiters();
}

void ModalDialogStack::onDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    std::erase_if(runs_, [&](const Run& run) { return run.dialog != nullptr && run.dialog == event.GetEventObject(); });
    releaseWaiters();
}

bool ModalDialogStack::endInnermost(std::function<void()> whenEnded)
{
    // Every guarded loop hears it first, outer ones too: a loop that went
    // on opening dialogs once its inner one was ended would keep the
    // shut-down waiting for ever. Taken out first, since what a loop does
    // on hearing it may change the stack.
    std::vector<NestedLoopGuard*> loops;
    for (const Run& run : runs_) {
        if (run.loop != nullptr)
            loops.push_back(run.loop);
    }
    for (NestedLoopGuard* loop : loops) {
        const bool open = std::any_of(runs_.begin(), runs_.end(), [&](const Run& run) { return run.loop == loop; });
        if (open)
            loop->tellQuitting();
    }
    while (!runs_.empty()) {
        Run& run = runs_.back();
        if (!run.ending) {
            if (run.loop != nullptr) {
                // Told above; it returns by itself.
            } else if (run.dialog->IsModal()) {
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
