/*
 * Drives the main window's tree through the bus and renders it as text that a test can compare as
 * a whole. Each post also runs the pending events, so the tree can be read as soon as the call
 * returns. The dump walks the items depth first from the root, with two spaces of indent per
 * level. Items can also be put straight into the tree, past the bus, when a test needs a record of
 * its own.
 */
#include "DeviceTreeFixture.h"

#include <wx/treectrl.h>

#include "Bus.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "QVTreeCtrl.h"
#include "WindowedTestApp.h"

namespace {

// Children are written even below a collapsed item, so a missing " +" does not hide a branch from
// the dump.
void dumpItem(const wxTreeCtrl& tree, const wxTreeItemId& item, int depth, std::string& out)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += tree.GetItemText(item).utf8_string();
    // An item without an image reports -1; image 0 is a real one and is printed.
    if (const int image = tree.GetItemImage(item); image >= 0)
        out += " [image " + std::to_string(image) + "]";
    if (tree.IsBold(item))
        out += " bold";
    if (const wxColour text = tree.GetItemTextColour(item); text.IsOk())
        out += " text=" + text.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    if (const wxColour back = tree.GetItemBackgroundColour(item); back.IsOk())
        out += " back=" + back.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    if (tree.ItemHasChildren(item) && tree.IsExpanded(item))
        out += " +";
    out += "\n";
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        dumpItem(tree, child, depth + 1, out);
}

} // namespace

ConnectionEvent DeviceTreeFixture::server(std::uint16_t connectionId, std::int32_t state, const wxString& name,
    const wxString& serial, bool secure, bool error)
{
    ConnectionEvent event;
    event.connectionId = connectionId;
    event.state = state;
    event.serverName = name;
    event.serverSerial = serial;
    event.secure = secure;
    event.error = error;
    return event;
}

void DeviceTreeFixture::post(const ConnectionEvent& event)
{
    Bus::post(BUS_CONNECTION_EVENT, event);
    settle();
}

void DeviceTreeFixture::post(const DeviceEvent& event)
{
    Bus::post(BUS_DEVICE_EVENT, event);
    settle();
}

void DeviceTreeFixture::settle()
{
    WindowedTestApp::get().ProcessPendingEvents();
}

DeviceTree& DeviceTreeFixture::model() const
{
    return *controller->deviceTree();
}

std::string DeviceTreeFixture::dump() const
{
    std::string out;
    if (const wxTreeItemId root = tree().GetRootItem(); root.IsOk())
        dumpItem(tree(), root, 0, out);
    return out;
}

wxTreeItemId DeviceTreeFixture::placeDevice(const wxTreeItemId& parent, const wxString& label,
    std::uint16_t connectionId, std::uint32_t address, DeviceTreeItemData** record)
{
    // The tree takes ownership of the record with the item and deletes both together, so the
    // pointer handed back through record is good for as long as the item exists.
    auto* data = new DeviceTreeItemData;
    data->connectionId = connectionId;
    data->address = address;
    if (record)
        *record = data;
    return tree().AppendItem(parent, label, 4, -1, data);
}
