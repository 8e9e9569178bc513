#pragma once

#include <wx/treectrl.h>

// The device tree of the main window: the toolkit's tree with the program's
// sort rule. The resource loader makes it from the main frame's "treeCtrl"
// object, hence the default constructor and the class information.
class QVTreeCtrl : public wxTreeCtrl {
public:
    QVTreeCtrl() = default;
    ~QVTreeCtrl() override = default;

    QVTreeCtrl(const QVTreeCtrl&) = delete;
    QVTreeCtrl& operator=(const QVTreeCtrl&) = delete;
    QVTreeCtrl(QVTreeCtrl&&) = delete;
    QVTreeCtrl& operator=(QVTreeCtrl&&) = delete;

    // A server still being connected to sorts after every named server;
    // everything else in plain order of the labels' character codes.
    int OnCompareItems(const wxTreeItemId& first, const wxTreeItemId& second) override;

private:
    wxDECLARE_DYNAMIC_CLASS(QVTreeCtrl);
};
