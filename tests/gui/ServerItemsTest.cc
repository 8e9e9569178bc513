// Server items of the main window's tree: made, relabelled, re-imaged and
// removed by the connections' events, and the root's label.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h> // for wxEventBlocker

#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionTreeItemData.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "QVTreeCtrl.h"

namespace {

// Serves twice: as the text expected in the dumps, and as the name of a connected server in the
// sorting row.
const std::string kConnectingText = "Connecting to USB server...";

// One table row. The test uses it in this order: autoExpand, before, seedDevices, collapse, after,
// then expected. The rows use designated initializers, which must follow the order of declaration,
// so moving a field here breaks rows that set it.
struct ConnectionRow {
    // Also becomes the googletest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    std::vector<ConnectionEvent> before {};
    // After the events before, every server item gets one child, as its
    // devices would; with collapse, the user then collapses everything.
    bool seedDevices = false;
    bool collapse = false;
    std::vector<ConnectionEvent> after {};
    std::string autoExpand = ""; // "/General/AutoExpandTree" when not empty
    // The whole tree as text, two spaces per level. A trailing " +" marks an expanded item, so
    // expansion is checked along with order, text and image.
    std::string expected {};
};

// googletest finds this through the namespace of ConnectionRow, so the two must stay together.
// Failures then show the row's name instead of its raw bytes.
void PrintTo(const ConnectionRow& row, std::ostream* out)
{
    *out << row.name;
}

// Takes WithParamInterface rather than TestWithParam because the fixture already brings the test
// base class, and a second one would make it ambiguous.
class ServerItemsTableTest : public DeviceTreeFixture, public ::testing::WithParamInterface<ConnectionRow> { };

// The table is built outside the fixture class, where its static members need qualifying. These
// constants and the server() wrapper below keep the rows short.
constexpr std::int32_t kConnecting = DeviceTreeFixture::kConnecting;
constexpr std::int32_t kConnected = DeviceTreeFixture::kConnected;
constexpr std::int32_t kClosed = DeviceTreeFixture::kClosed;
ConnectionEvent server(std::uint16_t id, std::int32_t state, const wxString& name = wxEmptyString,
    const wxString& serial = wxEmptyString, bool secure = false, bool error = false)
{
    return DeviceTreeFixture::server(id, state, name, serial, secure, error);
}

TEST_P(ServerItemsTableTest, showsEachServerAsItsEventsSay)
{
    const ConnectionRow& row = GetParam();
    // Set before the controller starts, so that it runs with the row's value from the first event
    // on. An empty string leaves the setting untouched.
    if (!row.autoExpand.empty())
        application.set("/General/AutoExpandTree", wxString::FromUTF8(row.autoExpand));
    makeAndStartController();
    for (const ConnectionEvent& event : row.before)
        post(event);
    if (row.seedDevices) {
        const wxTreeItemId root = tree().GetRootItem();
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = tree().GetFirstChild(root, cookie); item.IsOk();
             item = tree().GetNextChild(root, cookie)) {
            // The connection id is read back from the item's own record, because the tree is
            // sorted and an item's position does not tell which event made it. Server 2 thus gets
            // "device of 2" wherever it stands.
            const auto* record = dynamic_cast<ConnectionTreeItemData*>(tree().GetItemData(item));
            placeDevice(item, wxString::Format("device of %u", record->connectionId), record->connectionId, 1);
        }
    }
    if (row.collapse) {
        // The window expands a collapsed root again at once; these rows
        // start from a tree collapsed as a whole.
        wxEventBlocker keepCollapsed(&tree(), wxEVT_TREE_ITEM_COLLAPSED);
        // The blocker lives only to the end of this block, so the events posted next meet the
        // window's normal handling again.
        tree().CollapseAll();
    }
    for (const ConnectionEvent& event : row.after)
        post(event);
    EXPECT_EQ(dump(), row.expected);
}

// Error wins over state: image 0 appears for connected and connecting servers alike. Sorting goes
// by the text, not the state: server 5 is connected, yet its name equals the connecting text, so
// it stands last with servers 1 and 4, although "C" comes before "Z". A connected event expands
// the whole tree, not just its own server: in ErrorIsRedAndEmptiesTheServer the event is for
// server 1, and server 2 gains the " +". A closed or connecting event expands nothing, so in
// NeitherBitRemovesTheServerWithItsDevices server 2 keeps its device but stays collapsed.
INSTANTIATE_TEST_SUITE_P(Sequences, ServerItemsTableTest,
    ::testing::Values(
        ConnectionRow { .name = "ConnectingSortsAfterEveryNamedServer",
            .before = { server(1, kConnecting), server(2, kConnected, "Zeta"), server(3, kConnected, "alpha"),
                server(4, kConnecting), server(5, kConnected, kConnectingText) },
            .expected = "USB Servers [image 14] +\n"
                        "  Zeta [image 2]\n"
                        "  alpha [image 2]\n"
                        "  Connecting to USB server... [image 1]\n"
                        "  Connecting to USB server... [image 1]\n"
                        "  Connecting to USB server... [image 2]\n" },
        ConnectionRow { .name = "ConnectedPlainIsGreenOverTlsALock",
            .before = { server(1, kConnected, "plain"), server(2, kConnected, "secure", "", true) },
            .expected = "USB Servers [image 14] +\n"
                        "  plain [image 2]\n"
                        "  secure [image 3]\n" },
        ConnectionRow { .name = "EmptyNameShowsTheSerial",
            .before = { server(1, kConnected, "", "SER-77") },
            .expected = "USB Servers [image 14] +\n"
                        "  SER-77 [image 2]\n" },
        ConnectionRow { .name = "ErrorIsRedAndEmptiesTheServer",
            .before = { server(1, kConnected, "a"), server(2, kConnected, "b") },
            .seedDevices = true,
            .after = { server(1, kConnected, "a", "", false, true) },
            .expected = "USB Servers [image 14] +\n"
                        "  a [image 0]\n"
                        "  b [image 2] +\n"
                        "    device of 2 [image 4]\n" },
        ConnectionRow { .name = "ErrorWhileConnectingKeepsTheConnectingText",
            .before = { server(1, kConnecting, "a", "", false, true) },
            .expected = "USB Servers [image 14]\n"
                        "  Connecting to USB server... [image 0]\n" },
        ConnectionRow { .name = "NeitherBitRemovesTheServerWithItsDevices",
            .before = { server(1, kConnected, "a"), server(2, kConnected, "b") },
            .seedDevices = true,
            .after = { server(1, kClosed, "a") },
            .expected = "USB Servers [image 14] +\n"
                        "  b [image 2]\n"
                        "    device of 2 [image 4]\n" },
        ConnectionRow { .name = "NeitherBitForAnUnknownConnectionChangesNothing",
            .before = { server(1, kConnected, "a") },
            .after = { server(9, kClosed, "ghost"), server(10, 0, "ghost") },
            .expected = "USB Servers [image 14] +\n"
                        "  a [image 2]\n" },
        ConnectionRow { .name = "BackToConnectingKeepsTheDevices",
            .before = { server(1, kConnected, "a") },
            .seedDevices = true,
            .after = { server(1, kConnecting, "a") },
            .expected = "USB Servers [image 14] +\n"
                        "  Connecting to USB server... [image 1]\n"
                        "    device of 1 [image 4]\n" },
        ConnectionRow { .name = "ConnectedAgainReexpandsWhatTheUserCollapsed",
            .before = { server(1, kConnected, "a") },
            .seedDevices = true,
            .collapse = true,
            .after = { server(1, kConnected, "a") },
            .expected = "USB Servers [image 14] +\n"
                        "  a [image 2] +\n"
                        "    device of 1 [image 4]\n" },
        ConnectionRow { .name = "ConnectingNeverExpands",
            .before = { server(1, kConnected, "a") },
            .seedDevices = true,
            .collapse = true,
            .after = { server(1, kConnecting, "a") },
            .expected = "USB Servers [image 14]\n"
                        "  Connecting to USB server... [image 1]\n"
                        "    device of 1 [image 4]\n" },
        ConnectionRow { .name = "AutoExpandOffNeverExpands",
            .before = { server(1, kConnected, "a"), server(2, kConnected, "b") },
            .seedDevices = true,
            .after = { server(1, kConnected, "a") },
            .autoExpand = "0",
            .expected = "USB Servers [image 14]\n"
                        "  a [image 2]\n"
                        "    device of 1 [image 4]\n"
                        "  b [image 2]\n"
                        "    device of 2 [image 4]\n" }),
    [](const ::testing::TestParamInfo<ConnectionRow>& info) { return info.param.name; });

// For checks the dump cannot express: the record behind an item, and which events travel on past
// the controller.
class ServerItemsTest : public DeviceTreeFixture { };

TEST_F(ServerItemsTest, replacesTheRecordWithTheLatestEventAndPassesTheEventOn)
{
    // Bound before the controller, so it sees what the controller passes on.
    BusSpy spy({ BUS_CONNECTION_EVENT });
    makeAndStartController();
    ConnectionEvent first = server(7, kConnecting);
    first.host = "10.0.0.1";
    post(first);
    // The same id 7 as the first event, so this must update the existing item. Port, name and
    // secure flag are set only here, so finding them in the record shows that it holds the second
    // event's data.
    ConnectionEvent second = server(7, kConnected, "name", "SER", true);
    second.host = "10.0.0.1";
    second.port = 7574;
    post(second);

    const wxTreeItemId item = model().findServerItem(7);
    ASSERT_TRUE(item.IsOk());
    // The cast gives null if the item carries another kind of data, hence the assertion before the
    // record is used.
    const auto* record = dynamic_cast<ConnectionTreeItemData*>(tree().GetItemData(item));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, TreeItemData::kConnection);
    EXPECT_EQ(record->state, kConnected);
    EXPECT_EQ(record->serverName, "name");
    EXPECT_EQ(record->port, 7574);
    EXPECT_TRUE(record->secure);
    // A tree item's data knows its own item only once it is attached to it, so a replaced record
    // has to be linked again.
    EXPECT_EQ(record->GetId(), item);
    // One for each post: neither the event that makes the item nor the one that updates it is
    // swallowed.
    EXPECT_EQ(spy.count(BUS_CONNECTION_EVENT), 2u);
    // No event carried id 8, and the lookup answers with an invalid item rather than a neighbour.
    EXPECT_FALSE(model().findServerItem(8).IsOk());
}

TEST_F(ServerItemsTest, theRootReadsUsbServersAndTheTextAndTheEventStopsThere)
{
    // Bound before the controller here too, so it counts only what the controller lets through;
    // the zero below means the event was consumed.
    BusSpy spy({ BUS_UPDATE_TREE_ROOT_LABEL });
    makeAndStartController();
    Bus::postString(BUS_UPDATE_TREE_ROOT_LABEL, "(3 found)");
    // Lets the posted event reach its handler before the label is read.
    settle();
    // The posted text follows the fixed "USB Servers" after one space. This also shows that the
    // event did arrive, without which the zero count below would prove nothing.
    EXPECT_EQ(tree().GetItemText(tree().GetRootItem()), "USB Servers (3 found)");
    EXPECT_EQ(spy.count(BUS_UPDATE_TREE_ROOT_LABEL), 0u);
}

} // namespace
