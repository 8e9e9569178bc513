/*
 * Checks a text entry dialog opened with "old name" in its field: the text starts out wholly
 * selected, and what the dialog gives back depends on the button. The first test reads the field
 * without showing the dialog; the second lets a modal-dialog hook type and choose the button while
 * ShowModal runs.
 */
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "GuiLoopTest.h"
#include "ModalAnswerer.h"
#include "QVTextEntryDialog.h"

namespace {

class QVTextEntryDialogTest : public GuiLoopTest { };

wxTextCtrl* fieldOf(wxDialog& dialog)
{
    // Only direct children are looked at: a field nested in a panel would give nullptr.
    for (wxWindow* child : dialog.GetChildren())
        if (auto* field = dynamic_cast<wxTextCtrl*>(child))
            return field;
    return nullptr;
}

TEST_F(QVTextEntryDialogTest, theInitialTextIsSelectedWhole)
{
    QVTextEntryDialog dialog(nullptr, "Nickname", "Quorvane Client", "old name");
    wxTextCtrl* field = fieldOf(dialog);
    ASSERT_NE(field, nullptr);
    long from = -1;
    long to = -1;
    field->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    // "old name" has eight characters, so a whole selection runs from 0 to 8.
    EXPECT_EQ(to, 8);
}

struct AnswerRow {
    std::string name;
    std::string typed;
    int button;
    std::string value;
};

void PrintTo(const AnswerRow& row, std::ostream* out)
{
    *out << row.name;
}

class QVTextEntryDialogAnswerTest : public GuiLoopTest, public ::testing::WithParamInterface<AnswerRow> { };

TEST_P(QVTextEntryDialogAnswerTest, givesTheTypedTextOnlyAfterOk)
{
    const AnswerRow& row = GetParam();
    // Must exist before ShowModal, which blocks until the dialog is answered.
    ModalAnswerer answerer([&](wxDialog& dialog) {
        EXPECT_TRUE(ModalAnswerer::typeInto(dialog, wxString::FromUTF8(row.typed)));
        return row.button;
    });
    QVTextEntryDialog dialog(nullptr, "Nickname", "Quorvane Client", "old name");
    EXPECT_EQ(dialog.ShowModal(), row.button);
    EXPECT_EQ(dialog.GetValue().utf8_string(), row.value);
    EXPECT_EQ(answerer.titles(), std::vector<std::string>({ "Quorvane Client" }));
}

// Cancel drops the typed text and keeps the initial one, while OK with an empty field gives the
// empty string.
INSTANTIATE_TEST_SUITE_P(Answers, QVTextEntryDialogAnswerTest,
    ::testing::Values(AnswerRow { "Ok", "new name", wxID_OK, "new name" },
        AnswerRow { "OkEmpty", "", wxID_OK, "" },
        AnswerRow { "Cancel", "typed then cancelled", wxID_CANCEL, "old name" }),
    [](const ::testing::TestParamInfo<AnswerRow>& info) { return info.param.name; });

} // namespace
