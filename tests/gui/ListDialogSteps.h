#pragma once

#include <string>
#include <vector>

#include "DialogClosing.h"

class GuiLoopTest;
class UserInput;
class wxDialog;

// What the tests of the list dialogs (the ignored devices, the reverse
// clients) do alike in them: read the list back and close the dialog as a
// user does.

// The rows of the dialog's list box "listBox", top to bottom; none when
// the dialog has no such list.
[[nodiscard]] std::vector<std::string> listRowsOf(wxDialog& dialog);

// Closes the dialog the way given: its OK button, Escape with the focus in
// its list (as after a click into it), or what the window manager's close
// box sends. Whether the dialog then left its modal run.
[[nodiscard]] bool closeListDialog(GuiLoopTest& test, UserInput& user, wxDialog& dialog, Closing how);
