/*
 * Walks a menu depth first and appends one line per item to a single shared string, with a
 * submenu's items directly below its own line.
 */
#include "MenuDump.h"

#include <wx/menu.h>

namespace {

void dumpItems(const wxMenu& menu, int depth, std::string& out)
{
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        // Depth 0 gives no indent, depth 2 gives four blanks.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        if (item->IsSeparator()) {
            out += "---\n";
            continue;
        }
        out += item->GetItemLabel().utf8_string();
        if (item->IsSubMenu())
            out += " submenu";
        else if (item->GetKind() == wxITEM_CHECK)
            out += " check";
        else if (item->GetKind() == wxITEM_RADIO)
            out += " radio";
        // Only checkable items have a state to ask for, so IsCheckable() is tested first.
        if (item->IsCheckable() && item->IsChecked())
            out += " ticked";
        if (!item->IsEnabled())
            out += " disabled";
        out += "\n";
        if (const wxMenu* sub = item->GetSubMenu())
            dumpItems(*sub, depth + 1, out);
    }
}

} // namespace

std::string dumpMenu(const wxMenu& menu)
{
    std::string out;
    dumpItems(menu, 0, out);
    return out;
}
