#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/modalhook.h>

class wxDialog;

// Answers the program's modal dialogs as a user would, through the
// toolkit's modal-dialog hook: while it lives, every modal run hands its
// dialog to the answer, whose result is the run's result; the dialog is
// never shown, so nothing waits for a person. The answer may fill the
// dialog's fields first (typeInto). Main thread only.
class ModalAnswerer : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxDialog& dialog)>;

    explicit ModalAnswerer(Answer answer);
    ~ModalAnswerer() override;

    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;
    ModalAnswerer(ModalAnswerer&&) = delete;
    ModalAnswerer& operator=(ModalAnswerer&&) = delete;

    // The titles of the dialogs answered, in order.
    [[nodiscard]] const std::vector<std::string>& titles() const { return titles_; }

    // Types the text into the dialog's first text field and takes the
    // fields' values into the dialog, as its OK button would; false when
    // the dialog has no text field.
    static bool typeInto(wxDialog& dialog, const wxString& text);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    Answer answer_;
    std::vector<std::string> titles_;
};
