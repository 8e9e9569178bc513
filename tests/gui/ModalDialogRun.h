#pragma once

#include <functional>
#include <memory>

#include "ModalAnswerer.h"

class wxDialog;

// Lets the next modal dialog run the way the program runs it, modally in
// its own event loop, and runs the test's steps inside that loop, as a
// user works in the dialog while it is up. The toolkit's modal-dialog hook
// notices the dialog and queues the steps; they may pump
// (GuiLoopTest::pumpUntil), which then dispatches within the modal loop.
// A dialog the steps left open is closed with the cancel code afterwards
// (a message box as its close box does), so a failed step cannot leave the
// test waiting. Modal dialogs opened
// while the steps run (a prompt) are left to the hooks the steps install.
//
//     ModalDialogRun run([&](wxDialog& dialog) { ... });
//     Bus::post(BUS_SHOW_MANAGE_IGNORES_DIALOG, ...);
//     ASSERT_TRUE(pumpUntil([&] { return run.finished(); }));
class ModalDialogRun {
public:
    using Steps = std::function<void(wxDialog& dialog)>;

    explicit ModalDialogRun(Steps steps);
    ~ModalDialogRun();

    ModalDialogRun(const ModalDialogRun&) = delete;
    ModalDialogRun& operator=(const ModalDialogRun&) = delete;
    ModalDialogRun(ModalDialogRun&&) = delete;
    ModalDialogRun& operator=(ModalDialogRun&&) = delete;

    // The dialog opened and the steps have ended.
    [[nodiscard]] bool finished() const { return finished_; }
    // The code the dialog's modal run ended with (wxID_NONE until then).
    [[nodiscard]] int returnCode() const { return returnCode_; }

private:
    int answer(wxDialog& dialog);
    void runSteps();

    Steps steps_;
    wxDialog* dialog_ = nullptr; // the first modal dialog, while its run lasts
    bool finished_ = false;
    int returnCode_ = 0;
    // Cleared when this object goes: the queued steps then do nothing (a
    // hook of the test answered the dialog before it ran).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ModalAnswerer hook_;
};
