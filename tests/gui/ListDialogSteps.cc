#include "ListDialogSteps.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/xrc/xmlres.h>

#include "GuiLoopTest.h"
#include "UserInput.h"

std::vector<std::string> listRowsOf(wxDialog& dialog)
{
    std::vector<std::string> rows;
    if (auto* list = XRCCTRL(dialog, "listBox", wxListBox)) {
        for (unsigned n = 0; n < list->GetCount(); ++n)
            rows.push_back(list->GetString(n).utf8_string());
    }
    return rows;
}

bool closeListDialog(GuiLoopTest& test, UserInput& user, wxDialog& dialog, Closing how)
{
    switch (how) {
    case Closing::Button:
        if (!user.click(test, *XRCCTRL(dialog, "wxID_OK", wxButton)))
            return false;
        break;
    case Closing::Escape: {
        // The key goes to the window with the focus: the list, as after a
        // click into it.
        auto* list = XRCCTRL(dialog, "listBox", wxListBox);
        if (!user.click(test, *list) || !test.pumpUntil([&] { return wxWindow::FindFocus() == list; })
            || !user.press(WXK_ESCAPE))
            return false;
        break;
    }
    case Closing::CloseBox:
        dialog.Close(); // what the window manager's close box sends
        break;
    }
    return test.pumpUntil([&] { return !dialog.IsModal(); });
}
