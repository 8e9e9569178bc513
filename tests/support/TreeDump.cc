#include "TreeDump.h"

#include <wx/treectrl.h>

namespace {

void dumpItem(const wxTreeCtrl& tree, const wxTreeItemId& item, int depth, std::string& out)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += tree.GetItemText(item).utf8_string();
    const int image = tree.GetItemImage(item);
    if (image >= 0)
        out += " [image " + std::to_string(image) + "]";
    if (tree.IsBold(item))
        out += " bold";
    const wxColour text = tree.GetItemTextColour(item);
    if (text.IsOk())
        out += " text=" + text.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    const wxColour back = tree.GetItemBackgroundColour(item);
    if (back.IsOk())
        out += " back=" + back.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    out += "\n";
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        dumpItem(tree, child, depth + 1, out);
}

} // namespace

std::string dumpTree(const wxTreeCtrl& tree)
{
    std::string out;
    const wxTreeItemId root = tree.GetRootItem();
    if (root.IsOk())
        dumpItem(tree, root, 0, out);
    return out;
}
