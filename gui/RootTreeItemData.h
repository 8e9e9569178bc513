#pragma once

#include "TreeItemData.h"

// The record of the tree's root item.
class RootTreeItemData : public TreeItemData {
public:
    RootTreeItemData()
        : TreeItemData(kRoot)
    {
    }
};
