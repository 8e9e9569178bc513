// The harness's own readers and answerers, on known windows.

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/treectrl.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusHandlers.h"
#include "BusSpy.h"
#include "GuiLoopTest.h"
#include "MenuDump.h"
#include "ModalAnswerer.h"
#include "TreeDump.h"

namespace {

// Builds a tree, a menu, a message dialog and bus events with known content and compares what the
// harness helpers report with literal values. The dump tests compare the whole text, so a change
// in layout or field order fails them. The bus test has to pump the event loop before the spy's
// record can be checked.
class GuiHarnessTest : public GuiLoopTest { };

TEST_F(GuiHarnessTest, theTreeDumpShowsTextImageBoldColoursAndChildren)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tree");
    auto* tree = new wxTreeCtrl(frame, wxID_ANY);
    const wxTreeItemId root = tree->AddRoot("USB Servers", 14);
    const wxTreeItemId server = tree->AppendItem(root, "server.example", 2);
    tree->SetItemBold(server);
    const wxTreeItemId device = tree->AppendItem(server, "Disk", 7);
    tree->SetItemTextColour(device, wxColour(0x12, 0x34, 0x56));
    tree->SetItemBackgroundColour(device, *wxRED);
    tree->AppendItem(root, "plain");
    // Each level is indented by two spaces, and an attribute an item lacks is left out: "plain"
    // has no image, bold or colours, so its line is the text alone.
    EXPECT_EQ(dumpTree(*tree),
        "USB Servers [image 14]\n"
        "  server.example [image 2] bold\n"
        "    Disk [image 7] text=#123456 back=#FF0000\n"
        "  plain\n");
    frame->Destroy();
}

TEST_F(GuiHarnessTest, theMenuDumpShowsLabelsKindsTicksAndEnables)
{
    wxMenu menu;
    menu.Append(1, "_Use");
    menu.AppendCheckItem(2, "Auto-Use Device")->Check(true);
    menu.AppendCheckItem(3, "Auto-Use Port");
    menu.AppendSeparator();
    // wxWidgets ticks the first item of a radio group itself, hence the expected "ticked" without
    // a call to Check.
    menu.AppendRadioItem(4, "One");
    auto* sub = new wxMenu;
    sub->Append(5, "(none)")->Enable(false);
    menu.AppendSubMenu(sub, "Send to")->Enable(false);
    EXPECT_EQ(dumpMenu(menu),
        "_Use\n"
        "Auto-Use Device check ticked\n"
        "Auto-Use Port check\n"
        "---\n"
        "One radio ticked\n"
        "Send to submenu disabled\n"
        "  (none) disabled\n");
}

TEST_F(GuiHarnessTest, theModalAnswererAnswersWithoutShowingAndRecordsTheTitle)
{
    // Starts as true so that the check below also fails if the callback never runs.
    bool shown = true;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        shown = dialog.IsShown();
        return wxID_NO;
    });
    wxMessageDialog dialog(nullptr, "Quit while using devices?", "Quorvane Client", wxYES_NO);
    EXPECT_EQ(dialog.ShowModal(), wxID_NO);
    EXPECT_FALSE(shown);
    EXPECT_EQ(answerer.titles(), std::vector<std::string>({ "Quorvane Client" }));
}

TEST_F(GuiHarnessTest, theBusSpyRecordsInOrderAndPassesEachEventOn)
{
    int passedOn = 0;
    auto count = [&](wxThreadEvent&) { ++passedOn; };
    BusHandlers::of(*wxTheApp).Bind(wxEVT_THREAD, count, BUS_UPDATE_PRESAVED_PASSWORD);
    {
        BusSpy spy { BUS_UPDATE_PRESAVED_PASSWORD, BUS_TOGGLE_DEBUG_MODE };
        Bus::post(BUS_TOGGLE_DEBUG_MODE);
        Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(7, 3, "text"));
        Bus::post(BUS_SHOW_MAIN_WINDOW);
        // Posted events arrive through the loop. The handler bound before the spy must get its
        // event too, so a spy that swallowed it would fail here.
        ASSERT_TRUE(pumpUntil([&] { return passedOn == 1; }));
        EXPECT_EQ(spy.ids(), std::vector<BusEventId>({ BUS_TOGGLE_DEBUG_MODE, BUS_UPDATE_PRESAVED_PASSWORD }));
        EXPECT_EQ(spy.payload<AddressConnIdStringPayload>(BUS_UPDATE_PRESAVED_PASSWORD),
            AddressConnIdStringPayload(7, 3, "text"));
        EXPECT_FALSE(spy.payload<AddressConnIdStringPayload>(BUS_TOGGLE_DEBUG_MODE).has_value());
    }
    // Unbind matches a functor by its address, so it needs the very object that was bound; a
    // second, equal lambda would not be found.
    BusHandlers::instance().Unbind(wxEVT_THREAD, count, BUS_UPDATE_PRESAVED_PASSWORD);
}

} // namespace
