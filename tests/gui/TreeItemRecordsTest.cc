// The records the device tree's items carry, and the snapshot that carries
// an item and its subtree through a move.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DeviceTreeItemData.h"
#include "DeviceUseStates.h"
#include "GuiLoopTest.h"
#include "TreeDump.h"
#include "TreeItemSnapshot.h"

namespace {

// Checks that the records attached to device tree items take over and copy their events whole, and
// that a subtree can be captured, deleted and rebuilt under another parent. Builders fill an event
// with distinctive values, a record is made or assigned from it, and the asEvent overloads turn
// the record's own fields back into an event, so that one comparison covers them together. A
// parameterised test assigns two events in turn to one record to see when the serial port names
// survive. The snapshot tests use a real tree control, which owns the records handed to it.
template <std::size_t N>
std::array<std::uint8_t, N> bytesFrom(std::uint8_t first)
{
    std::array<std::uint8_t, N> bytes {};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Every field set, and no two alike, so a field copied from the wrong place
// shows.
ConnectionEvent everyConnectionField()
{
    // The event starts out default-constructed, so a field added to ConnectionEvent later keeps
    // its default here, and the copy tests cannot notice its loss until it is given a value of its
    // own below.
    ConnectionEvent e;
    e.serverName = "name";
    e.interfaceName = "eth7";
    e.hostname = "own-host";
    e.host = "10.1.2.3";
    e.serverSerial = "SER-1";
    e.serverMajor = 5;
    e.serverMinor = 6;
    e.serverRevision = 7;
    e.remoteAdmin = true;
    e.port = 7574;
    e.error = true;
    e.secure = true;
    e.connectionId = 4242;
    e.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    e.connectedTime = 1'700'000'123;
    // The three 16-byte arrays run from 10 to 25, 40 to 55 and 70 to 85, and the pin from 100 to
    // 103. They share no byte, so a mix-up between them fails the comparison.
    e.uuid = bytesFrom<16>(10);
    e.transportId = bytesFrom<16>(40);
    e.skylaneAvailable = true;
    e.skylaneEnabled = true;
    e.skylaneId = bytesFrom<16>(70);
    e.skylanePin = bytesFrom<4>(100);
    e.skylaneAuthorized = 3;
    return e;
}

// Rebuilds an event from the record field by field, which lets the tests use the event's own
// equality instead of one check per field. A field missed out here stays at its default and makes
// the comparison with everyConnectionField fail, so both functions have to grow together with the
// record.
ConnectionEvent asEvent(const ConnectionTreeItemData& r)
{
    ConnectionEvent e;
    e.serverName = r.serverName;
    e.interfaceName = r.interfaceName;
    e.hostname = r.hostname;
    e.host = r.host;
    e.serverSerial = r.serverSerial;
    e.serverMajor = r.serverMajor;
    e.serverMinor = r.serverMinor;
    e.serverRevision = r.serverRevision;
    e.remoteAdmin = r.remoteAdmin;
    e.port = r.port;
    e.error = r.error;
    e.secure = r.secure;
    e.connectionId = r.connectionId;
    e.state = r.state;
    e.connectedTime = r.connectedTime;
    e.uuid = r.uuid;
    e.transportId = r.transportId;
    e.skylaneAvailable = r.skylaneAvailable;
    e.skylaneEnabled = r.skylaneEnabled;
    e.skylaneId = r.skylaneId;
    e.skylanePin = r.skylanePin;
    e.skylaneAuthorized = r.skylaneAuthorized;
    return e;
}

DeviceEvent everyDeviceField()
{
    DeviceEvent e;
    e.vendor = "vendor";
    e.product = "product";
    e.idVendor = 0x366B;
    e.idProduct = 0x1234;
    // This address and the hub's 70000 do not fit in 16 bits: cut to that width, 70001 would come
    // back as 4465 and the comparison would fail.
    e.address = 70001;
    e.connectionId = 17;
    e.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    e.serverSerial = "SER-2";
    e.serverName = "server";
    e.serverInterfaceName = "en0";
    e.deviceSerial = "DEV-9";
    e.connectionUUID = bytesFrom<16>(1);
    e.boundConnectionUUID = bytesFrom<16>(20);
    e.boundConnectionIp = bytesFrom<4>(192);
    e.boundConnectionIp6 = bytesFrom<16>(60);
    e.boundClientHostname = "user-host";
    e.nickname = "nick";
    e.clientId = "Ann (ann)";
    e.numConfigurations = 2;
    e.numInterfacesInFirstConfiguration = 3;
    e.firstInterfaceClass = 8;
    e.firstInterfaceSubClass = 6;
    e.firstInterfaceProtocol = 80;
    e.hideClientInfo = true;
    e.badSerial = true;
    e.parentHubPort = 4;
    e.parentHubAddress = 70000;
    e.parentHubContainerID = bytesFrom<16>(120);
    e.parentHubContainerIDPrefix = 9;
    e.containerID = bytesFrom<16>(150);
    e.containerIDPrefix = 11;
    e.numPorts = 7;
    return e;
}

// Reads the record's separate fields and leaves r.event alone. The record holds the same data
// twice, once spread over fields and once as a whole event, so the tests compare this result and
// record.event each on its own.
DeviceEvent asEvent(const DeviceTreeItemData& r)
{
    DeviceEvent e;
    e.vendor = r.vendor;
    e.product = r.product;
    e.idVendor = r.idVendor;
    e.idProduct = r.idProduct;
    e.address = r.address;
    e.connectionId = r.connectionId;
    e.state = r.state;
    e.serverSerial = r.serverSerial;
    e.serverName = r.serverName;
    e.serverInterfaceName = r.serverInterfaceName;
    e.deviceSerial = r.deviceSerial;
    e.connectionUUID = r.connectionUUID;
    e.boundConnectionUUID = r.boundConnectionUUID;
    e.boundConnectionIp = r.boundConnectionIp;
    e.boundConnectionIp6 = r.boundConnectionIp6;
    e.boundClientHostname = r.boundClientHostname;
    e.nickname = r.nickname;
    e.clientId = r.clientId;
    e.numConfigurations = r.numConfigurations;
    e.numInterfacesInFirstConfiguration = r.numInterfacesInFirstConfiguration;
    e.firstInterfaceClass = r.firstInterfaceClass;
    e.firstInterfaceSubClass = r.firstInterfaceSubClass;
    e.firstInterfaceProtocol = r.firstInterfaceProtocol;
    e.hideClientInfo = r.hideClientInfo;
    e.badSerial = r.badSerial;
    e.parentHubPort = r.parentHubPort;
    e.parentHubAddress = r.parentHubAddress;
    e.parentHubContainerID = r.parentHubContainerID;
    e.parentHubContainerIDPrefix = r.parentHubContainerIDPrefix;
    e.containerID = r.containerID;
    e.containerIDPrefix = r.containerIDPrefix;
    e.numPorts = r.numPorts;
    return e;
}

TEST(ConnectionTreeItemDataTest, takesEveryFieldOfItsEvent)
{
    const ConnectionEvent event = everyConnectionField();
    const ConnectionTreeItemData record(event);
    EXPECT_EQ(record.kind, TreeItemData::kConnection);
    EXPECT_EQ(asEvent(record), event);
}

TEST(ConnectionTreeItemDataTest, assignmentCopiesEveryFieldAndStaysAServerRecord)
{
    const ConnectionTreeItemData source(everyConnectionField());
    // The braces matter: with parentheses, this line would declare a function taking a function
    // that returns a ConnectionEvent. The default event also makes the target differ from the
    // source before the assignment, so a field left uncopied shows.
    ConnectionTreeItemData target { ConnectionEvent() };
    target = source;
    EXPECT_EQ(target.kind, TreeItemData::kConnection);
    EXPECT_EQ(asEvent(target), everyConnectionField());

    // Copy construction is a separate path from assignment and could lose a field on its own, so
    // it gets its own comparison.
    const ConnectionTreeItemData copy(source);
    EXPECT_EQ(asEvent(copy), everyConnectionField());
}

// A new record has to match a default event both in its separate fields and in the stored event,
// and the three texts that DeviceEvent does not supply have to be empty.
TEST(DeviceTreeItemDataTest, startsAllZero)
{
    const DeviceTreeItemData record;
    EXPECT_EQ(record.kind, TreeItemData::kDevice);
    EXPECT_EQ(asEvent(record), DeviceEvent());
    EXPECT_EQ(record.event, DeviceEvent());
    EXPECT_TRUE(record.comPortNames.empty());
    EXPECT_TRUE(record.videoDeviceName.empty());
    EXPECT_TRUE(record.note.empty());
}

TEST(DeviceTreeItemDataTest, copiesAreFullCopies)
{
    DeviceTreeItemData original;
    original.assign(everyDeviceField());
    // These three texts are set by hand because assign() takes only the event. Without values
    // here, a copy that dropped them would go unnoticed.
    original.comPortNames = "ttyUSB0,ttyUSB1";
    original.videoDeviceName = "video0";
    original.note = "the note";

    const DeviceTreeItemData copy(original);
    DeviceTreeItemData assigned;
    assigned = original;
    // Runs the same checks on the copy-constructed and the assigned record, through pointers so
    // that no further copy is made that could hide a difference.
    for (const DeviceTreeItemData* record : std::vector<const DeviceTreeItemData*> { &copy, &assigned }) {
        EXPECT_EQ(record->kind, TreeItemData::kDevice);
        EXPECT_EQ(asEvent(*record), everyDeviceField());
        EXPECT_EQ(record->event, everyDeviceField());
        EXPECT_EQ(record->comPortNames, "ttyUSB0,ttyUSB1");
        EXPECT_EQ(record->videoDeviceName, "video0");
        EXPECT_EQ(record->note, "the note");
    }
}

TEST(DeviceTreeItemDataTest, assignTakesEveryFieldAndTheWholeEvent)
{
    DeviceTreeItemData record;
    record.assign(everyDeviceField());
    EXPECT_EQ(asEvent(record), everyDeviceField());
    EXPECT_EQ(record.event, everyDeviceField());
}

// One transition between two successive events for the same device: the state and binding before,
// the same after, and whether the serial port names must outlast it.
struct AssignRow {
    std::string name;
    std::uint8_t stateBefore;
    std::uint8_t bindingBefore; // first byte of the bound connection's identity
    std::uint8_t stateAfter;
    std::uint8_t bindingAfter;
    bool keepsPorts;
};

void PrintTo(const AssignRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeviceTreeItemDataAssignTest : public ::testing::TestWithParam<AssignRow> { };

TEST_P(DeviceTreeItemDataAssignTest, dropsSerialPortsOnlyWhenUseEnds)
{
    const AssignRow& row = GetParam();
    DeviceEvent before = everyDeviceField();
    before.state = row.stateBefore;
    // Only the first byte changes; the other fifteen keep 21 to 35 from everyDeviceField. A row
    // with 0 here therefore does not produce an all-zero identity, and its outcome cannot be put
    // down to one.
    before.boundConnectionUUID[0] = row.bindingBefore;
    DeviceTreeItemData record;
    record.assign(before);
    record.comPortNames = "ttyUSB0";
    record.videoDeviceName = "video0";
    record.note = "the note";

    DeviceEvent after = before;
    after.state = row.stateAfter;
    after.boundConnectionUUID[0] = row.bindingAfter;
    // The new nickname proves that the second assign() really took the event, even in a row such
    // as StillInUse where state and binding stay the same.
    after.nickname = "renamed";
    record.assign(after);

    EXPECT_EQ(record.comPortNames, row.keepsPorts ? "ttyUSB0" : "");
    // The video device name and the note have to survive each transition, including those that
    // clear the serial ports.
    EXPECT_EQ(record.videoDeviceName, "video0");
    EXPECT_EQ(record.note, "the note");
    EXPECT_EQ(record.nickname, "renamed");
    EXPECT_EQ(record.state, row.stateAfter);
}

// The ports go only when a used device stops being used, whether it becomes free or its state
// drops to 0. A change of user from binding 1 to 2 keeps them, since the device is in use on both
// sides. UseBegins and StaysFree start from a free device, so no use ends and the names stay.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceTreeItemDataAssignTest,
    ::testing::Values(AssignRow { "UseEnds", kUsed, 1, kFree, 0, false },
        AssignRow { "DeviceGone", kUsed, 1, 0, 0, false },
        AssignRow { "UserChanges", kUsed, 1, kUsed, 2, true },
        AssignRow { "StillInUse", kUsed, 1, kUsed, 1, true },
        AssignRow { "UseBegins", kFree, 0, kUsed, 1, true },
        AssignRow { "StaysFree", kFree, 0, kFree, 0, true }),
    [](const ::testing::TestParamInfo<AssignRow>& info) { return info.param.name; });

// A bare tree on the test display, for the snapshot.
class TreeItemSnapshotTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        frame_ = new wxFrame(nullptr, wxID_ANY, "snapshot");
        // Multiple selection is needed because the restore test calls GetSelections(), which
        // wxTreeCtrl supports only in that mode. The frame is the parent and so owns the tree.
        tree = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
            wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
        // Three images make state 2, which the restore test sets, a valid index.
        // AssignStateImageList hands the list to the tree, which deletes it, so it must not be
        // deleted here.
        auto* states = new wxImageList(8, 8);
        for (int i = 0; i < 3; ++i)
            states->Add(wxBitmap(8, 8));
        tree->AssignStateImageList(states);
        root = tree->AddRoot("root");
    }

    void TearDown() override
    {
        // Destroying the frame also disposes of the tree, its items and their records, so none of
        // them is freed separately. The base class is torn down last, in the reverse order of
        // SetUp.
        frame_->Destroy();
        GuiLoopTest::TearDown();
    }

    // Appends an item with a record whose note is derived from the address, 11 giving "note 11",
    // so a record that ends up on the wrong item can be told apart. The tree takes ownership of
    // the record.
    wxTreeItemId addDevice(const wxTreeItemId& parent, const wxString& text, std::uint32_t address, int image)
    {
        auto* record = new DeviceTreeItemData;
        record->address = address;
        record->note = wxString::Format("note %u", address);
        return tree->AppendItem(parent, text, image, -1, record);
    }

    wxTreeCtrl* tree = nullptr;
    wxTreeItemId root;

private:
    wxFrame* frame_ = nullptr;
};

TEST_F(TreeItemSnapshotTest, restoresASubtreeWithItsLooksAfterTheNewParentsChildren)
{
    const wxTreeItemId from = tree->AppendItem(root, "from");
    const wxTreeItemId to = tree->AppendItem(root, "to");
    addDevice(to, "already here", 1, 4);
    const wxTreeItemId hub = addDevice(from, "hub", 10, 24);
    // The names run against the alphabet, "zz" before "aa", so a restore that sorted the children
    // instead of keeping their order would change the dump.
    const wxTreeItemId first = addDevice(hub, "zz first", 11, 7);
    tree->SetItemTextColour(first, *wxRED);
    tree->SetItemBackgroundColour(first, *wxBLUE);
    tree->SetItemState(first, 2);
    tree->SetItemBold(first, true);
    const wxTreeItemId second = addDevice(hub, "aa second", 12, 10);
    wxFont italic = tree->GetFont();
    italic.MakeItalic();
    tree->SetItemFont(second, italic);
    addDevice(second, "nested", 13, 4);
    // Expanding everything and selecting an item beforehand gives meaning to the later checks that
    // the moved items are collapsed and unselected: the snapshot must not carry those two over.
    tree->ExpandAll();
    tree->SelectItem(first);

    // The snapshot has to be taken before Delete(), which frees the items and their records. From
    // then on, restore() can rely only on what the snapshot holds itself.
    TreeItemSnapshot snapshot = TreeItemSnapshot::take(*tree, hub);
    tree->Delete(hub);
    const wxTreeItemId moved = snapshot.restore(*tree, to);

    EXPECT_EQ(dumpTree(*tree),
        "root\n"
        "  from\n"
        "  to\n"
        "    already here [image 4]\n"
        "    hub [image 24]\n"
        "      zz first [image 7] bold text=#FF0000 back=#0000FF\n"
        "      aa second [image 10]\n"
        "        nested [image 4]\n");
    EXPECT_EQ(tree->GetItemParent(moved), to);
    EXPECT_FALSE(tree->IsExpanded(moved));
    wxTreeItemIdValue cookie;
    const wxTreeItemId movedFirst = tree->GetFirstChild(moved, cookie);
    const wxTreeItemId movedSecond = tree->GetNextChild(moved, cookie);
    // This item is worth checking because it has a child, "nested", and so was really expanded
    // before the move.
    EXPECT_FALSE(tree->IsExpanded(movedSecond));
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree->GetSelections(selected), 0u);
    // State images and the italic font do not appear in the dump, so they are compared here. Each
    // is set on one child only, and the other child must come back without it.
    EXPECT_EQ(tree->GetItemState(movedFirst), 2);
    EXPECT_EQ(tree->GetItemState(movedSecond), wxTREE_ITEMSTATE_NONE);
    EXPECT_TRUE(tree->GetItemFont(movedSecond).GetStyle() == wxFONTSTYLE_ITALIC);
    EXPECT_FALSE(tree->GetItemFont(movedFirst).IsOk());

    for (const auto& [item, address] :
        std::vector<std::pair<wxTreeItemId, std::uint32_t>> { { moved, 10 }, { movedFirst, 11 }, { movedSecond, 12 } }) {
        auto* record = dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(item));
        // Stops the test on a missing or wrongly typed record, before the lines below dereference
        // it.
        ASSERT_NE(record, nullptr) << address;
        EXPECT_EQ(record->address, address);
        EXPECT_EQ(record->note, wxString::Format("note %u", address));
        // The tree stores an item's id in the data attached to it. An id carried over from the old
        // item would refer to one that has been deleted.
        EXPECT_EQ(record->GetId(), item) << "the record knows its new item";
    }
}

// The server item has a record of another type and its child has none. Both must come through as
// null, while the items themselves are still rebuilt.
TEST_F(TreeItemSnapshotTest, leavesOutARecordThatIsNotADevicesAndItemsWithoutOne)
{
    const wxTreeItemId server = tree->AppendItem(root, "server", 2, -1, new ConnectionTreeItemData(ConnectionEvent()));
    tree->AppendItem(server, "bare");
    TreeItemSnapshot snapshot = TreeItemSnapshot::take(*tree, server);
    EXPECT_EQ(snapshot.record, nullptr);
    // Guards the index below, which would be out of bounds if the child had been left out along
    // with its record.
    ASSERT_EQ(snapshot.children.size(), 1u);
    EXPECT_EQ(snapshot.children[0].record, nullptr);
    const wxTreeItemId copy = snapshot.restore(*tree, root);
    EXPECT_EQ(tree->GetItemData(copy), nullptr);
    EXPECT_EQ(tree->GetChildrenCount(copy), 1u);
}

} // namespace
