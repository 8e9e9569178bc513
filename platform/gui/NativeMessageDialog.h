#pragma once

class wxDialog;

// The toolkit's message boxes are the desktop's own dialogs, run by the
// desktop's loop rather than the toolkit's modal loop: EndModal does not
// reach them.
class NativeMessageDialog {
public:
    NativeMessageDialog() = delete;

    // Answers the message box as its close box does (the toolkit's Cancel)
    // while it runs; false, with nothing done, for a dialog that is no
    // message box in its run.
    static bool cancel(wxDialog& dialog);

    // Whether the dialog is a message box in its run.
    [[nodiscard]] static bool running(wxDialog& dialog);
};
