/*
 * Checks the comma-separated list of device ids and passwords that PresavedPasswordList parses,
 * searches, changes and writes back. Both tests are tables: each row parses its own stored text,
 * does one lookup or one change, and compares the result, so no row depends on another. Together
 * the rows fix the format: ids and passwords alternate, a comma inside an id or a saved user name
 * is written %2C, and a saved password is {MD5}, an optional user name with a backslash, then the
 * digest in hex.
 */
#include <gtest/gtest.h>

#include "PresavedPasswordList.h"

namespace {

constexpr const char* kAbcSaved = "{MD5}900150983cd24fb0d6963f7d28e17f72"; // "abc"

TEST(PresavedPasswordListTest, findComparesWholeIdsAndTakesTheFirstEntry)
{
    struct Row {
        const char* name;
        const char* stored;
        const char* deviceId;
        const char* password;
    };
    // Pieces pair up from the left. In "S.1,S.7,S.7,right" the first S.7 is the password of S.1,
    // so looking up S.7 gives "right". An empty piece still holds its place: in "S.7,,S.12,twelve"
    // it is the password of S.7, and S.12 keeps its own.
    const Row rows[] = {
        { "first device", "S.7,seven,S.12,twelve", "S.7", "seven" },
        { "second device", "S.7,seven,S.12,twelve", "S.12", "twelve" },
        { "an id that only starts like one", "S.7,seven,S.12,twelve", "S.70", "" },
        { "an id that only ends like one", "XS.7,seven", "S.7", "" },
        { "another server", "S.7,seven", "T.7", "" },
        { "ids are case-sensitive", "s.7,seven", "S.7", "" },
        { "the first of two entries", "S.7,old,S.7,new", "S.7", "old" },
        { "an odd list gives its last id nothing", "S.7,seven,S.12", "S.12", "" },
        { "an empty piece counts", "S.7,,S.12,twelve", "S.12", "twelve" },
        { "a password that looks like an id", "S.1,S.7,S.7,right", "S.7", "right" },
        { "empty value", "", "S.7", "" },
        { "an id with a comma", "S%2C1.7,seven", "S,1.7", "seven" },
        { "a saved user name is decoded", "S.7,{MD5}a%2Cb%25\\900150983cd24fb0d6963f7d28e17f72", "S.7",
            "{MD5}a,b%\\900150983cd24fb0d6963f7d28e17f72" },
        { "a clear entry stands as written", "S.7,p%25$x", "S.7", "p%25$x" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An unknown id and an id without a password both give an empty string, so the result
        // alone does not tell them apart.
        EXPECT_EQ(PresavedPasswordList::parse(row.stored).find(row.deviceId), row.password);
    }
}

TEST(PresavedPasswordListTest, saveReplacesTheDevicesEntryAndForgetRemovesOnlyIt)
{
    struct Row {
        const char* name;
        const char* stored;
        enum { Save, Forget } action;
        const char* deviceId;
        const char* typed; // for Save
        // The return value expected of save or forget; in the rows with false the text also stays
        // as it was.
        bool changed;
        const char* after;
    };
    const wxString abc = kAbcSaved;
    // A replaced entry keeps the place of the first one: "S.7,old,S.12,x,S.7,older" becomes the
    // new S.7, then S.12, and the second S.7 is gone. Only what follows the backslash is hashed,
    // so "a,b%\abc" gives the digest of "abc" with the encoded name a%2Cb%25 before it.
    const Row rows[] = {
        { "save into an empty list", "", Row::Save, "S.7", "abc", true,
            "S.7,{MD5}900150983cd24fb0d6963f7d28e17f72" },
        { "save appends another device", "S.12,x", Row::Save, "S.7", "abc", true,
            "S.12,x,S.7,{MD5}900150983cd24fb0d6963f7d28e17f72" },
        { "save replaces in place and drops later entries", "S.7,old,S.12,x,S.7,older", Row::Save, "S.7",
            "abc", true, "S.7,{MD5}900150983cd24fb0d6963f7d28e17f72,S.12,x" },
        { "saving the same again changes nothing", "S.7,{MD5}900150983cd24fb0d6963f7d28e17f72", Row::Save,
            "S.7", "abc", false, "S.7,{MD5}900150983cd24fb0d6963f7d28e17f72" },
        { "a longer entry holding the same text is no match", "S.70,{MD5}900150983cd24fb0d6963f7d28e17f72",
            Row::Save, "S.7", "abc", true,
            "S.70,{MD5}900150983cd24fb0d6963f7d28e17f72,S.7,{MD5}900150983cd24fb0d6963f7d28e17f72" },
        { "a user name with separators is encoded", "", Row::Save, "S,x.7", "a,b%\\abc", true,
            "S%2Cx.7,{MD5}a%2Cb%25\\900150983cd24fb0d6963f7d28e17f72" },
        { "an odd list's last id takes the password", "S.7", Row::Save, "S.7", "abc", true,
            "S.7,{MD5}900150983cd24fb0d6963f7d28e17f72" },
        { "forget the only entry", "S.7,x", Row::Forget, "S.7", "", true, "" },
        { "forget the first of several", "S.7,x,S.12,y", Row::Forget, "S.7", "", true, "S.12,y" },
        { "forget a later one", "S.12,y,S.7,x", Row::Forget, "S.7", "", true, "S.12,y" },
        { "forget every entry of the device", "S.7,x,S.12,y,S.7,z", Row::Forget, "S.7", "", true, "S.12,y" },
        { "forget never matches inside a password", "S.1,S.7,,S.12,y", Row::Forget, "S.7", "", false,
            "S.1,S.7,,S.12,y" },
        { "forget an unknown device", "S.70,x", Row::Forget, "S.7", "", false, "S.70,x" },
        { "clear entries of others are kept as written", "T.1,p%2C$HOME,S.7,x", Row::Forget, "S.7", "", true,
            "T.1,p%2C$HOME" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PresavedPasswordList list = PresavedPasswordList::parse(row.stored);
        const bool changed
            = row.action == Row::Save ? list.save(row.deviceId, row.typed) : list.forget(row.deviceId);
        EXPECT_EQ(changed, row.changed);
        EXPECT_EQ(list.text(), row.after);
        // The user name must come back as a,b% although text() holds a%2Cb%25, which shows that
        // encoding and decoding undo each other.
        if (row.action == Row::Save) {
            // What is saved reads back as the saved form of the typed text.
            EXPECT_EQ(PresavedPasswordList::parse(list.text()).find(row.deviceId),
                wxString(row.typed) == "abc" ? abc : wxString("{MD5}a,b%\\900150983cd24fb0d6963f7d28e17f72"));
        }
    }
}

} // namespace
