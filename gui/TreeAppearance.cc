#include "TreeAppearance.h"

#include <cctype> // for std::isdigit, std::isspace
#include <limits>
#include <string>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/fontutil.h> // for wxNativeFontInfo
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "LogFront.h"
#include "QVTreeCtrl.h"
#include "SetTreeItemAddBackgroundColourByVendorContainerPayload.h"
#include "TreeImages.h"

namespace {

// The packed colour: red in bits 0 to 7, green 8 to 15, blue 16 to 23; the
// top byte is no alpha, every colour set here is opaque.
wxColour unpack(std::uint32_t packed)
{
    return wxColour(static_cast<unsigned char>(packed & 0xFF), static_cast<unsigned char>((packed >> 8) & 0xFF),
        static_cast<unsigned char>((packed >> 16) & 0xFF));
}

std::uint32_t pack(const wxColour& colour)
{
    if (!colour.IsOk())
        return 0;
    return static_cast<std::uint32_t>(colour.Red()) | (static_cast<std::uint32_t>(colour.Green()) << 8)
        | (static_cast<std::uint32_t>(colour.Blue()) << 16);
}

} // namespace

TreeAppearance::TreeAppearance(QVTreeCtrl& tree, DeviceTree& model)
    : tree_(tree)
    , model_(model)
{
}

std::int32_t TreeAppearance::readNumber(const wxString& text)
{
    const std::string narrow = text.ToStdString();
    std::size_t at = 0;
    while (at < narrow.size() && std::isspace(static_cast<unsigned char>(narrow[at])))
        ++at;
    bool negative = false;
    if (at < narrow.size() && (narrow[at] == '-' || narrow[at] == '+')) {
        negative = narrow[at] == '-';
        ++at;
    }
    // The magnitude stops growing once it is past the range, so a long run
    // of digits cannot overflow the accumulator.
    constexpr std::int64_t kBeyond = std::int64_t { std::numeric_limits<std::int32_t>::max() } + 2;
    std::int64_t magnitude = 0;
    for (; at < narrow.size() && std::isdigit(static_cast<unsigned char>(narrow[at])); ++at) {
        if (magnitude < kBeyond)
            magnitude = magnitude * 10 + (narrow[at] - '0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

void TreeAppearance::setBackgroundColour(std::uint16_t connectionId, std::uint32_t address, const wxString& text)
{
    wxASSERT(wxIsMainThread());
    const wxTreeItemId item = model_.findTreeItem(tree_.GetRootItem(), connectionId, address);
    if (!item.IsOk())
        return;
    tree_.SetItemBackgroundColour(item, unpack(static_cast<std::uint32_t>(readNumber(text))));
}

void TreeAppearance::setFont(std::uint16_t connectionId, std::uint32_t address, const wxString& text)
{
    wxASSERT(wxIsMainThread());
    const wxTreeItemId item = model_.findTreeItem(tree_.GetRootItem(), connectionId, address);
    if (!item.IsOk())
        return;
    wxNativeFontInfo description;
    // This desktop's font descriptions take any words as a family name, so
    // the size is what shows a text to be one: the toolkit always writes
    // it. An invalid font draws in the tree's own.
    if (text.empty() || !description.FromString(text) || description.GetFractionalPointSize() <= 0) {
        tree_.SetItemFont(item, wxNullFont);
        return;
    }
    tree_.SetItemFont(item, wxFont(description));
}

void TreeAppearance::setNote(std::uint16_t connectionId, std::uint32_t address, const wxString& text)
{
    wxASSERT(wxIsMainThread());
    const wxTreeItemId item = model_.findTreeItem(tree_.GetRootItem(), connectionId, address);
    if (!item.IsOk())
        return;
    auto* record = dynamic_cast<DeviceTreeItemData*>(tree_.GetItemData(item));
    if (!record)
        return;
    record->note = text;
    model_.formatDeviceItemLabel(item);
}

void TreeAppearance::setImage(std::uint16_t connectionId, std::uint32_t address, const wxString& text)
{
    wxASSERT(wxIsMainThread());
    const wxTreeItemId item = model_.findTreeItem(tree_.GetRootItem(), connectionId, address);
    if (!item.IsOk())
        return;
    const std::int32_t image = readNumber(text);
    // The tree would keep an index it has no image for and draw nothing,
    // or whatever image is added at that place later.
    if (image < 0 || image >= TreeImages::kCount) {
        QV_LOG_INFO("Image \"%s\" for device %u of connection %u is not one of the tree's %d images; ignored",
            text, address, connectionId, TreeImages::kCount);
        return;
    }
    tree_.SetItemImage(item, image, wxTreeItemIcon_Normal);
}

void TreeAppearance::addBackgroundColour(const SetTreeItemAddBackgroundColourByVendorContainerPayload& request)
{
    wxASSERT(wxIsMainThread());
    const wxTreeItemId item = model_.findTreeItemByContainer(
        tree_.GetRootItem(), request.connectionId, request.containerID, request.containerIDPrefix);
    if (!item.IsOk())
        return;
    // Unsigned: the sum wraps at 32 bits, and a channel's overflow carries
    // into the next one up.
    const std::uint32_t sum = pack(tree_.GetItemBackgroundColour(item)) + request.colour;
    tree_.SetItemBackgroundColour(item, unpack(sum));
}
