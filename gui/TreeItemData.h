#pragma once

#include <cstdint>

#include <wx/treebase.h>

// The record every item of the device tree carries; the kind tells the
// root, a server and a device apart without a cast. The tree owns the
// records and deletes each with its item.
class TreeItemData : public wxTreeItemData {
public:
    static constexpr std::int32_t kRoot = 0;
    static constexpr std::int32_t kConnection = 1;
    static constexpr std::int32_t kDevice = 2;

    ~TreeItemData() override = default;

    const std::int32_t kind;

protected:
    explicit TreeItemData(std::int32_t itemKind)
        : kind(itemKind)
    {
    }
};
