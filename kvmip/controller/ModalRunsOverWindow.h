#pragma once

#include <functional>
#include <vector>

#include <wx/modalhook.h>

class wxDialog;
class wxWindow;
class wxWindowDestroyEvent;

// The modal runs over one window: the dialogs in a modal run whose parent
// is the window or one of its children, as the toolkit announces them to
// its modal hooks. A message box or a question without parent counts when
// the window was the active one, as the toolkit then makes it the box's
// parent. The caller of such a run returns into what the window's
// deletion would take away; runs over other windows do not. Main thread.
class ModalRunsOverWindow : public wxModalDialogHook {
public:
    // whenEnded is called as each run over the window ends (from the
    // run's end, with the run's caller still to return).
    ModalRunsOverWindow(wxWindow& window, std::function<void()> whenEnded);
    ~ModalRunsOverWindow() override;

    ModalRunsOverWindow(const ModalRunsOverWindow&) = delete;
    ModalRunsOverWindow& operator=(const ModalRunsOverWindow&) = delete;
    ModalRunsOverWindow(ModalRunsOverWindow&&) = delete;
    ModalRunsOverWindow& operator=(ModalRunsOverWindow&&) = delete;

    [[nodiscard]] bool any() const { return !dialogs_.empty(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void onDestroyed(wxWindowDestroyEvent& event);
    void forget(wxDialog* dialog);

    wxWindow& window_;
    const std::function<void()> whenEnded_;
    std::vector<wxDialog*> dialogs_;
};
