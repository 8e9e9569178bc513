#pragma once

#include <functional>

// A loop of the program's own that dispatches its events before its caller
// returns, beside the dialogs' modal runs: a yield, a pop-up menu, a
// script that runs prompts one after another. Its caller returns into
// objects that the shut-down deletes, so while the guard lives the
// shut-down waits for it as for a modal run (see ModalDialogStack): it
// tells the guard that the program is quitting, once, as soon as it starts
// ending runs, and goes on once the guard is gone. Main thread.
class NestedLoopGuard {
public:
    // whenQuitting should make the loop return soon (dismiss what waits
    // for the user); it may be empty when the loop returns by itself.
    explicit NestedLoopGuard(std::function<void()> whenQuitting = {});
    ~NestedLoopGuard();

    NestedLoopGuard(const NestedLoopGuard&) = delete;
    NestedLoopGuard& operator=(const NestedLoopGuard&) = delete;
    NestedLoopGuard(NestedLoopGuard&&) = delete;
    NestedLoopGuard& operator=(NestedLoopGuard&&) = delete;

    // The program is quitting: open no further loop, return as soon as
    // possible.
    [[nodiscard]] bool quitting() const { return quitting_; }

    // Called by the shut-down's stack of runs.
    void tellQuitting();

private:
    std::function<void()> whenQuitting_;
    bool quitting_ = false;
};
