// The commands with which other components restyle one device item: its
// background colour, font, note and image, and a colour added by container
// id.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/font.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusBindings.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "LogCapture.h"
#include "QVTreeCtrl.h"
#include "SetTreeItemAddBackgroundColourByVendorContainerPayload.h"
#include "TreeAppearance.h"

namespace {

// Both servers' disks share this address and the container id below, so only the connection id
// tells them apart.
constexpr std::uint32_t kAddress = 5;
const std::array<std::uint8_t, 16> kContainer { 0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
constexpr std::uint8_t kPrefix = 2;

// The serial comes out as S1 or S2, the same as those given to the servers in
// startWithTwoServers().
DeviceEvent flashDisk(std::uint16_t connectionId)
{
    DeviceEvent event;
    event.connectionId = connectionId;
    event.serverSerial = wxString::Format("S%u", connectionId);
    event.address = kAddress;
    event.product = "Flash Disk";
    event.state = DeviceEvent::kStateAttached;
    event.numConfigurations = 1;
    event.firstInterfaceClass = 8;
    event.containerID = kContainer;
    event.containerIDPrefix = kPrefix;
    return event;
}

// Counts the events that reach the handlers bound before the main window's.
class PassedOn : public wxEvtHandler {
public:
    // wxWidgets calls the handler bound last first. An object made before the controller is
    // therefore reached after the main window's handlers, and only by events they skipped.
    explicit PassedOn(const std::vector<BusEventId>& ids)
    {
        for (const BusEventId id : ids)
            bindings_.bind(id, &PassedOn::record, this);
    }
    std::vector<BusEventId> seen;

private:
    void record(wxThreadEvent& event)
    {
        seen.push_back(static_cast<BusEventId>(event.GetId()));
        // Lets the event travel on to handlers bound still earlier.
        event.Skip();
    }
    BusBindings bindings_;
};

class TreeAppearanceFixture : public DeviceTreeFixture {
protected:
    // Two servers, each with a flash disk at the same address and with the
    // same container id.
    void startWithTwoServers()
    {
        makeAndStartController();
        post(server(1, kConnected, "first", "S1"));
        post(server(2, kConnected, "second", "S2"));
        post(flashDisk(1));
        post(flashDisk(2));
    }

    // Returns once the posted command has been handled, so a test can look at the tree right away.
    // By default it names the first server's disk.
    void command(BusEventId id, const wxString& text, std::uint16_t connectionId = 1, std::uint32_t address = kAddress)
    {
        Bus::post(id, AddressConnIdStringPayload(address, connectionId, text));
        settle();
    }

    // Names the device by container id and prefix instead of address; the colour is a number to be
    // added to the present one.
    void addColour(std::uint32_t colour, std::uint8_t prefix = kPrefix, std::uint16_t connectionId = 1)
    {
        SetTreeItemAddBackgroundColourByVendorContainerPayload request;
        request.connectionId = connectionId;
        request.containerID = kContainer;
        request.containerIDPrefix = prefix;
        request.colour = colour;
        Bus::post(BUS_SET_TREE_ITEM_COLOUR_BY_VENDOR_CONTAINER, request);
        settle();
    }

    [[nodiscard]] wxTreeItemId disk(std::uint16_t connectionId = 1) const
    {
        // Looked up anew on each call, by connection id and address together, since the address
        // alone would fit both disks.
        return model().findTreeItem(tree().GetRootItem(), connectionId, kAddress);
    }

    // The item as the dump shows it: label, image, colours.
    [[nodiscard]] std::string line(std::uint16_t connectionId = 1) const
    {
        const wxTreeItemId item = disk(connectionId);
        std::string out = tree().GetItemText(item).utf8_string();
        out += " [image " + std::to_string(tree().GetItemImage(item)) + "]";
        // An item without a colour of its own returns an invalid wxColour, and the text then has
        // no back= part.
        if (const wxColour back = tree().GetItemBackgroundColour(item); back.IsOk())
            out += " back=" + back.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
        return out;
    }
};

// --- One command, one text ------------------------------------------------

struct TextRow {
    // The name becomes part of the test's name, so it may hold only letters, digits and
    // underscores. The last field is the complete text that line() must return afterwards.
    const char* name;
    BusEventId id;
    const char* text;
    const char* shows;
};

// Has GoogleTest print the row's name in place of its raw bytes.
void PrintTo(const TextRow& row, std::ostream* out)
{
    *out << row.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class TreeAppearanceTextTest : public TreeAppearanceFixture, public ::testing::WithParamInterface<TextRow> { };

TEST_P(TreeAppearanceTextTest, changesTheNamedItem)
{
    startWithTwoServers();
    // The label itself ends in a blank even without a note, and line() adds another before the
    // bracket, hence two blanks here.
    ASSERT_EQ(line(), "Flash Disk  [image 7]");
    command(GetParam().id, wxString::FromUTF8(GetParam().text));
    EXPECT_EQ(line(), GetParam().shows);
}

// Red is the lowest byte of a colour number: 255 is red, 65280 (0x00FF00) green and 16711680
// (0xFF0000) blue. Numbers are held to 32 bits and the low 24 bits make the colour. So 99999999999
// becomes 0x7FFFFFFF and shows white, while -99999999999 becomes 0x80000000 and shows black. Valid
// images are 0 to 24, which makes 24 the last one taken and 25 the first one ignored.
INSTANTIATE_TEST_SUITE_P(Rows, TreeAppearanceTextTest,
    ::testing::Values(
        TextRow { .name = "colourRed", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "255",
            .shows = "Flash Disk  [image 7] back=#FF0000" },
        TextRow { .name = "colourGreen", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "65280",
            .shows = "Flash Disk  [image 7] back=#00FF00" },
        TextRow { .name = "colourBlue", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "16711680",
            .shows = "Flash Disk  [image 7] back=#0000FF" },
        TextRow { .name = "colourMinusOneIsWhite", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "-1",
            .shows = "Flash Disk  [image 7] back=#FFFFFF" },
        TextRow { .name = "colourDigitsBeforeLetters", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "255abc",
            .shows = "Flash Disk  [image 7] back=#FF0000" },
        TextRow { .name = "colourWithoutDigitsIsBlack", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "abc",
            .shows = "Flash Disk  [image 7] back=#000000" },
        TextRow { .name = "colourAfterBlanks", .id = BUS_SET_TREE_ITEM_COLOUR, .text = " \t+65280",
            .shows = "Flash Disk  [image 7] back=#00FF00" },
        TextRow { .name = "colourTooLargeIsTheLargest", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "99999999999",
            .shows = "Flash Disk  [image 7] back=#FFFFFF" },
        TextRow { .name = "colourTooSmallIsTheSmallest", .id = BUS_SET_TREE_ITEM_COLOUR, .text = "-99999999999",
            .shows = "Flash Disk  [image 7] back=#000000" },
        TextRow { .name = "note", .id = BUS_SET_TREE_ITEM_TEXT, .text = "backup",
            .shows = "Flash Disk  backup [image 7]" },
        TextRow { .name = "imageOfTheHub", .id = BUS_SET_TREE_ITEM_IMAGE, .text = "24",
            .shows = "Flash Disk  [image 24]" },
        TextRow { .name = "imageDigitsBeforeLetters", .id = BUS_SET_TREE_ITEM_IMAGE, .text = "12xyz",
            .shows = "Flash Disk  [image 12]" },
        TextRow { .name = "imageBeyondTheListChangesNothing", .id = BUS_SET_TREE_ITEM_IMAGE, .text = "25",
            .shows = "Flash Disk  [image 7]" },
        TextRow { .name = "imageBelowTheListChangesNothing", .id = BUS_SET_TREE_ITEM_IMAGE, .text = "-1",
            .shows = "Flash Disk  [image 7]" }),
    [](const ::testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

// --- Fonts, notes, containers ---------------------------------------------

class TreeAppearanceTest : public TreeAppearanceFixture { };

TEST_F(TreeAppearanceTest, aFontDescriptionSetsTheItemsFontAndOneThatDoesNotParseLeavesTheTreesOwn)
{
    startWithTwoServers();
    command(BUS_SET_TREE_ITEM_FONT, "Sans Bold 10");
    const wxFont font = tree().GetItemFont(disk());
    ASSERT_TRUE(font.IsOk());
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(font.GetPointSize(), 10);

    struct {
        const char* name;
        const char* text;
    } const invalid[] = { { "sizeless", "not a font" }, { "empty", "" } };
    for (const auto& row : invalid) {
        SCOPED_TRACE(row.name);
        // A valid font is set anew for each row, so the check below proves that the bad
        // description removed it and not just that none was ever there.
        command(BUS_SET_TREE_ITEM_FONT, "Sans Bold 10");
        command(BUS_SET_TREE_ITEM_FONT, row.text);
        // An invalid wxFont means that the item has no font of its own and is drawn in the tree's.
        EXPECT_FALSE(tree().GetItemFont(disk()).IsOk());
    }
}

TEST_F(TreeAppearanceTest, anEmptyNoteTakesTheNoteAndItsBlankOffTheLabel)
{
    startWithTwoServers();
    command(BUS_SET_TREE_ITEM_TEXT, "backup");
    ASSERT_EQ(tree().GetItemText(disk()), "Flash Disk  backup");
    command(BUS_SET_TREE_ITEM_TEXT, "");
    // The blank that parts the note from the label goes with the note; the one that belongs to the
    // label stays.
    EXPECT_EQ(tree().GetItemText(disk()), "Flash Disk ");
}

TEST_F(TreeAppearanceTest, anImageOutsideTheListIsLoggedOnce)
{
    startWithTwoServers();
    // Created after the start-up, so only messages logged from here on are counted.
    LogCapture log;
    command(BUS_SET_TREE_ITEM_IMAGE, "25");
    EXPECT_EQ(log.messages(wxLOG_Info).size(), 1U);
    EXPECT_TRUE(log.contains("not one of the tree's 25 images"));
}

TEST_F(TreeAppearanceTest, aColourAddedByContainerCarriesIntoTheNextChannel)
{
    startWithTwoServers();
    // The disk has no colour yet, which counts as 0, so the sum is 0x0000FF: pure red.
    addColour(0x0000FF);
    ASSERT_EQ(line(), "Flash Disk  [image 7] back=#FF0000") << "no colour counts as black";
    // The numbers are added as a whole and not channel by channel: 0x0000FF + 1 = 0x000100, so red
    // overflows into green and the result reads #000100.
    addColour(1);
    EXPECT_EQ(line(), "Flash Disk  [image 7] back=#000100");
    EXPECT_EQ(line(2), "Flash Disk  [image 7]") << "the other server's device with the same container id";

    // Same container id but prefix 3 instead of 2: the request must match neither disk.
    addColour(1, kPrefix + 1);
    EXPECT_EQ(line(), "Flash Disk  [image 7] back=#000100") << "another prefix names another container";
}

TEST_F(TreeAppearanceTest, equalAddressesOnTwoServersReachOnlyTheNamedConnection)
{
    startWithTwoServers();
    command(BUS_SET_TREE_ITEM_COLOUR, "255", 2);
    command(BUS_SET_TREE_ITEM_FONT, "Sans Bold 10", 2);
    command(BUS_SET_TREE_ITEM_TEXT, "second's", 2);
    command(BUS_SET_TREE_ITEM_IMAGE, "12", 2);
    // Added to the 255 set above this gives 0x0100FF, that is red FF, green 00 and blue 01, or
    // #FF0001.
    addColour(0x010000, kPrefix, 2);
    EXPECT_EQ(line(2), "Flash Disk  second's [image 12] back=#FF0001");
    EXPECT_TRUE(tree().GetItemFont(disk(2)).IsOk());
    EXPECT_EQ(line(1), "Flash Disk  [image 7]");
    EXPECT_FALSE(tree().GetItemFont(disk(1)).IsOk());
}

TEST_F(TreeAppearanceTest, aCommandForNoItemChangesNothingAndEveryCommandIsPassedOn)
{
    // The commands below are posted in exactly this order, as the last check compares the recorded
    // ids with this list element by element.
    const std::vector<BusEventId> ids { BUS_SET_TREE_ITEM_COLOUR, BUS_SET_TREE_ITEM_FONT, BUS_SET_TREE_ITEM_TEXT,
        BUS_SET_TREE_ITEM_IMAGE, BUS_SET_TREE_ITEM_COLOUR_BY_VENDOR_CONTAINER };
    // Has to be made before the controller starts; bound later, it would be called ahead of the
    // main window's handlers and prove nothing about passing on.
    PassedOn passedOn(ids);
    startWithTwoServers();
    const std::string before = dump();
    // Address 99 exists on neither server, and connection 3, used further down, has no server at
    // all. Both ways of missing an item are covered.
    command(BUS_SET_TREE_ITEM_COLOUR, "255", 1, 99);
    command(BUS_SET_TREE_ITEM_FONT, "Sans Bold 10", 1, 99);
    command(BUS_SET_TREE_ITEM_TEXT, "note", 3, kAddress);
    command(BUS_SET_TREE_ITEM_IMAGE, "12", 1, 99);
    addColour(255, kPrefix, 3);
    EXPECT_EQ(dump(), before);
    // The font is checked apart, as the text form of an item shows label, image and colours but no
    // font.
    EXPECT_FALSE(tree().GetItemFont(disk(1)).IsOk());
    EXPECT_EQ(passedOn.seen, ids);
}

// Leading blanks and a sign are accepted, reading stops at the first character that isn't a digit,
// and a text without digits gives 0. Values past either end stop at that end: 2147483648 gives
// 2147483647. The row of zeros shows that the value decides and not the number of digits.
TEST(TreeAppearanceNumberTest, readsTheTextAsTheCLibraryDoesWithin32Bits)
{
    struct {
        const char* text;
        // The smallest value is written as -2147483647 - 1 in the rows because the literal
        // 2147483648 doesn't fit in a 32-bit int.
        std::int32_t value;
    } const rows[] = { { "42", 42 }, { "  -17x", -17 }, { "+8", 8 }, { "", 0 }, { "-", 0 }, { "x1", 0 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 }, { "-2147483648", -2147483647 - 1 },
        { "-2147483649", -2147483647 - 1 }, { "000000000000000000000000000000000012", 12 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TreeAppearance::readNumber(row.text), row.value);
    }
}

} // namespace
