/*
 * Builds a real tree control, appends labels under its root in a mixed order, sorts the children
 * and reads them back to compare. Labels equal to the current language's connecting text are
 * expected last, whatever their spelling; the others follow by character code.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "GuiLoopTest.h"
#include "Language.h"
#include "QVTreeCtrl.h"

namespace {

struct SortRow {
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> sorted;
    std::string language = "EN-US";
};

void PrintTo(const SortRow& row, std::ostream* out)
{
    *out << row.name;
}

class QVTreeCtrlSortTest : public GuiLoopTest, public ::testing::WithParamInterface<SortRow> { };

TEST_P(QVTreeCtrlSortTest, sortsConnectingServersLastAndTheRestByCharacterCode)
{
    const SortRow& row = GetParam();
    // Set before the sort, since the language decides which label counts as the connecting text;
    // the end of the test puts English back for later cases.
    setCurrentLanguage(wxString::FromUTF8(row.language));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tree");
    auto* tree = new QVTreeCtrl;
    ASSERT_TRUE(tree->Create(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_DEFAULT_STYLE));
    const wxTreeItemId root = tree->AddRoot("USB Servers");
    for (const std::string& label : row.labels)
        tree->AppendItem(root, wxString::FromUTF8(label));
    tree->SortChildren(root);
    std::vector<std::string> order;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(root, cookie); item.IsOk(); item = tree->GetNextChild(root, cookie))
        order.push_back(tree->GetItemText(item).utf8_string());
    EXPECT_EQ(order, row.sorted);
    // The tree was created as the frame's child, so it goes with the frame.
    frame->Destroy();
    setCurrentLanguage("EN-US");
}

const std::string kConnecting = "Connecting to USB server...";
const std::string kConnectingFrench = "Connexion au serveur USB...";

// In "[10] disk" and "[1] disk" the third characters differ, and '0' (48) comes before ']' (93),
// so port 10 precedes port 1. In the French row the English connecting text is an ordinary label:
// 'C' (67), 'Z' (90), 'a' (97), then the French text.
INSTANTIATE_TEST_SUITE_P(Orders, QVTreeCtrlSortTest,
    ::testing::Values(SortRow { "ConnectingAfterNamed", { kConnecting, "zeta", "Alpha" }, { "Alpha", "zeta", kConnecting } },
        SortRow { "TwoConnectingBothLast", { kConnecting, "b", kConnecting, "a" }, { "a", "b", kConnecting, kConnecting } },
        SortRow { "CapitalZBeforeSmallA", { "apple", "Zebra" }, { "Zebra", "apple" } },
        SortRow { "ShorterPrefixFirst", { "hub 10", "hub 1", "hub" }, { "hub", "hub 1", "hub 10" } },
        SortRow { "PortPrefixesAsText", { "[10] disk", "[2] disk", "[1] disk" }, { "[10] disk", "[1] disk", "[2] disk" } },
        SortRow { "FrenchConnectingTextLast", { kConnectingFrench, "Zeta", kConnecting, "alpha" },
            { kConnecting, "Zeta", "alpha", kConnectingFrench }, "FR-FR" }),
    [](const ::testing::TestParamInfo<SortRow>& info) { return info.param.name; });

} // namespace
