#include "QVTreeCtrl.h"

#include "Language.h"

wxIMPLEMENT_DYNAMIC_CLASS(QVTreeCtrl, wxTreeCtrl);

int QVTreeCtrl::OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second)
{
    // Looked up each time: the language is the one of this start, and a
    // sort is rare.
    const wxString connecting = translate("CONNECTING_HUB");
    const wxString firstText = GetItemText(first);
    const wxString secondText = GetItemText(second);
    const bool firstConnecting = firstText == connecting;
    const bool secondConnecting = secondText == connecting;
    if (firstConnecting && secondConnecting)
        return 0;
    if (firstConnecting)
        return 1;
    if (secondConnecting)
        return -1;
    return firstText.compare(secondText);
}
