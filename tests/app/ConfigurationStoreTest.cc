/*
 * Checks how ConfigurationStore keeps strings, booleans and numbers in an ini file, and how it
 * reads them back. A key such as /General/Language ends up as a Language entry under [General].
 * Because a store can answer from memory what its file does not hold yet, the tests look at the
 * file's text or open a second store on the same path to prove that a value was saved. Each test
 * works in its own temporary directory.
 */
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "ConfigurationStore.h"
#include "ReadFile.h"
#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"

namespace {

// Replaces what the file held. The temporary stream is closed at the end of the statement, so a
// store opened afterwards sees the full text.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

class ConfigurationStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Only a path, built from dir, which must therefore be declared first. The file doesn't exist
    // until a test or a store writes it.
    std::filesystem::path file = dir / "qvui.ini";
};

TEST_F(ConfigurationStoreTest, writesEachKindInItsStoredForm)
{
    {
        ConfigurationStore store(wxString(file.string()));
        ASSERT_TRUE(store.writeString("/General/Language", wxString::FromUTF8("DE-DE \xC3\xBC")));
        ASSERT_TRUE(store.writeBool("/General/AutoFind", true));
        ASSERT_TRUE(store.writeBool("/General/AdminMode", false));
        ASSERT_TRUE(store.writeInt("/Transport/PingInterval", -5, /*flushNow=*/true));
    }
    const std::string text = readFile(file);
    EXPECT_NE(text.find("[General]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Language=DE-DE \xC3\xBC\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AutoFind=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AdminMode=0\n"), std::string::npos) << text;
    // Searching for header and entry together shows that the number stands directly under its own
    // group.
    EXPECT_NE(text.find("[Transport]\nPingInterval=-5\n"), std::string::npos) << text;

    ConfigurationStore reread(wxString(file.string()));
    EXPECT_EQ(reread.readString("/General/Language", ""), wxString::FromUTF8("DE-DE \xC3\xBC"));
    // Each default here is the opposite of the stored value, so a read that fell back to it would
    // fail.
    EXPECT_TRUE(reread.readBool("/General/AutoFind", false));
    EXPECT_FALSE(reread.readBool("/General/AdminMode", true));
    EXPECT_EQ(reread.readInt("/Transport/PingInterval", 0), -5);
}

TEST_F(ConfigurationStoreTest, readingAbsentKeysGivesDefaultsAndWritesNothing)
{
    ConfigurationStore store(wxString(file.string()));
    wxString place = "untouched";
    // The result tells whether the key exists, not whether the place was filled: without a default
    // the place is left alone, with one it is filled, and both calls return false.
    EXPECT_FALSE(store.readString("/General/Missing", &place));
    EXPECT_EQ(place, "untouched");
    EXPECT_FALSE(store.readString("/General/Missing", &place, "fallback"));
    EXPECT_EQ(place, "fallback");
    EXPECT_EQ(store.readString("/General/Missing", "d"), "d");
    std::int64_t number = 0;
    EXPECT_FALSE(store.readLong("/General/Missing", &number, 42));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(store.readInt("/General/Missing", -7), -7);
    EXPECT_TRUE(store.readBool("/General/Missing", true));
    store.flush();
    EXPECT_FALSE(std::filesystem::exists(file)) << "a read must not create or rewrite the file";
}

TEST_F(ConfigurationStoreTest, anUnflushedNumberIsReadAtOnceAndReachesTheFileWithTheNextFlush)
{
    ConfigurationStore store(wxString(file.string()));
    ASSERT_TRUE(store.writeInt("/General/MainFrameWidth", 800, /*flushNow=*/false));
    EXPECT_EQ(store.readInt("/General/MainFrameWidth", 0), 800);
    // The number is so far only in memory: the store answers 800 while the file has no such entry.
    EXPECT_EQ(readFile(file).find("MainFrameWidth"), std::string::npos);

    // A flush writes all that is pending, not just its own key, so the width reaches the file
    // along with the language.
    ASSERT_TRUE(store.writeString("/General/Language", "EN-US")); // a flushed write
    EXPECT_NE(readFile(file).find("MainFrameWidth=800"), std::string::npos);
}

TEST_F(ConfigurationStoreTest, numbersAndBooleansReadFromTheirStoredText)
{
    writeFile(file,
        "[General]\n"
        "Word=true\n"
        "Big=4294967301\n"
        "Wrap=2147483648\n"
        "Two=2\n"
        "Zero=0\n"
        "Text=12abc\n");
    ConfigurationStore store(wxString(file.string()));

    // Asked with both defaults, each of which comes back, so the word is ignored rather than read
    // as true or false.
    EXPECT_FALSE(store.readBool("/General/Word", false)) << "\"true\" is not a stored boolean";
    EXPECT_TRUE(store.readBool("/General/Word", true));
    // 4294967301 is 2^32 + 5, so cutting it to 32 bits leaves 5. In the same way 2147483648, which
    // is 2^31, becomes the lowest int below, while readLong keeps the full value.
    EXPECT_EQ(store.readInt("/General/Big", 0), 5) << "the low 32 bits";
    EXPECT_EQ(store.readInt("/General/Wrap", 0), -2147483647 - 1);
    EXPECT_EQ(store.readLong("/General/Big", 0), 4294967301LL);
    {
        wxLogNull quiet; // the toolkit warns about a boolean other than 0 and 1
        EXPECT_TRUE(store.readBool("/General/Two", false));
    }
    EXPECT_FALSE(store.readBool("/General/Zero", true));
    std::int64_t number = 0;
    // Leading digits are not enough: "12abc" is refused as a whole instead of being read as 12,
    // and the default 9 is filled in.
    EXPECT_FALSE(store.readLong("/General/Text", &number, 9));
    EXPECT_EQ(number, 9);
}

TEST_F(ConfigurationStoreTest, stringReadsExpandEnvironmentVariablesExceptInSecrets)
{
    ASSERT_EQ(setenv("QV_TEST_DIR", "/opt/qv", 1), 0);
    ConfigurationStore store(wxString(file.string()));
    // Three spellings of a set variable, all expanded on reading, and one unset variable, which
    // stays as its own text.
    store.writeString(
        "/Events/onClientAfterBind", "$QV_TEST_DIR/bind ${QV_TEST_DIR} $(QV_TEST_DIR) $QV_UNSET_VARIABLE");
    // The C++ literal is a backslash and a dollar sign; reading drops the backslash and leaves the
    // name unexpanded.
    store.writeString("/Events/Escaped", "\\$QV_TEST_DIR");
    store.writeString("/General/PresavedPasswords", "p$QV_TEST_DIR\\$x");

    EXPECT_EQ(
        store.readString("/Events/onClientAfterBind", ""), "/opt/qv/bind /opt/qv /opt/qv $QV_UNSET_VARIABLE");
    EXPECT_EQ(store.readString("/Events/Escaped", ""), "$QV_TEST_DIR");
    wxString secret;
    ASSERT_TRUE(store.readString("/General/PresavedPasswords", &secret));
    // Neither the variable nor the escape is touched under this key, since a password may contain
    // both characters.
    EXPECT_EQ(secret, "p$QV_TEST_DIR\\$x");
    // The same through a fresh read of the file.
    ConfigurationStore reread(wxString(file.string()));
    EXPECT_EQ(reread.readString("/General/PresavedPasswords", ""), "p$QV_TEST_DIR\\$x");
    EXPECT_EQ(reread.readString("/Events/Escaped", ""), "$QV_TEST_DIR");
    // The environment belongs to the whole process, so the variable would otherwise be visible to
    // later tests.
    unsetenv("QV_TEST_DIR");
}

TEST_F(ConfigurationStoreTest, writesFromManyThreadsAreAllKept)
{
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 60;
    {
        ConfigurationStore store(wxString(file.string()));
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            // The store is shared by reference, but t is copied, because the loop changes it while
            // the threads run. Each thread writes only its own group, so no key has two writers
            // and every final value is known.
            writers.emplace_back([&store, t] {
                for (int i = 0; i < kKeysPerThread; ++i) {
                    const wxString key = wxString::Format("/T%d/K%d", t, i);
                    // The remainder picks the kind: 0 a string, 1 a boolean, 2 a number. Of the
                    // numbers, only those with an even i flush, so K2 does and K5 doesn't.
                    if (i % 3 == 0)
                        store.writeString(key, wxString::Format("v%d-%d", t, i));
                    else if (i % 3 == 1)
                        store.writeBool(key, true);
                    else
                        store.writeInt(key, t * 1000 + i, /*flushNow=*/i % 2 == 0);
                    // Reads interleave with other threads' writes.
                    store.readString(wxString::Format("/T%d/K0", (t + 1) % kThreads), "");
                }
            });
        }
        for (auto& writer : writers)
            writer.join();
        // Each thread's last key, K59, is a number written without a flush, so pending values may
        // remain once the threads have been joined.
        store.flush();
    }
    ConfigurationStore reread(wxString(file.string()));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            const wxString key = wxString::Format("/T%d/K%d", t, i);
            SCOPED_TRACE(key.utf8_string());
            // The kind is chosen by the same remainder as in the writers. The defaults "", false
            // and -1 are never written, so a lost key can't pass for a kept one.
            if (i % 3 == 0)
                EXPECT_EQ(reread.readString(key, ""), wxString::Format("v%d-%d", t, i));
            else if (i % 3 == 1)
                EXPECT_TRUE(reread.readBool(key, false));
            else
                EXPECT_EQ(reread.readInt(key, -1), t * 1000 + i);
        }
    }
}

TEST_F(ConfigurationStoreTest, deletesEntriesAndGroups)
{
    ConfigurationStore store(wxString(file.string()));
    store.writeString("/Events/onClientBeforeBind", "true");
    store.writeString("/AutoShare/All", "1");
    store.writeString("/AutoShare/Server1", "1");
    EXPECT_TRUE(store.deleteEntry("/Events/onClientBeforeBind"));
    EXPECT_TRUE(store.deleteGroup("/AutoShare"));
    EXPECT_EQ(store.readString("/AutoShare/All", "gone"), "gone");

    // The store is still open and was not flushed by hand, so this also shows that deletions reach
    // the file by themselves. The group's header must be gone as well as its entries.
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("onClientBeforeBind"), std::string::npos) << text;
    EXPECT_EQ(text.find("AutoShare"), std::string::npos) << text;
}

TEST_F(ConfigurationStoreTest, aRelativePathIsMadeAbsolute)
{
    const ConfigurationStore store("relative.ini");
    // Only the two ends are compared, as the directory between them depends on where the tests are
    // run.
    EXPECT_TRUE(wxString(store.path()).StartsWith("/"));
    EXPECT_TRUE(store.path().EndsWith("/relative.ini"));
}

TEST_F(ConfigurationStoreTest, theUserDefaultLivesInTheHomeDirectoryAndTakesTheWrites)
{
    // Must be set before the store is made, so that the default path falls into the temporary
    // directory and not into the real home of whoever runs the tests.
    const ScopedEnvironmentVariable home("HOME", dir.path().string());
    {
        ConfigurationStore store(ConfigurationStore::UserDefault { "qvui" });
        EXPECT_EQ(store.path(), wxString((dir / ".qvui").string()));
        EXPECT_EQ(store.readString("/Settings/ManualHubs", "absent"), "absent");
        ASSERT_TRUE(store.writeString("/Settings/ManualHubs", "host:7575"));
    }
    EXPECT_NE(readFile(dir / ".qvui").find("[Settings]\nManualHubs=host:7575\n"), std::string::npos);
}

TEST_F(ConfigurationStoreTest, aNewFileIsReadableByItsOwnerOnlyAndStaysSo)
{
    // Asks the file system anew on each call, since a later write may have put another file at
    // this path. The mask keeps just the permission bits for owner, group and others.
    const auto mode = [&] { return std::filesystem::status(file).permissions() & std::filesystem::perms::all; };
    ConfigurationStore store(wxString(file.string()));
    ASSERT_TRUE(store.writeString("/General/PresavedPasswords", "S.7,x"));
    EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Every later write replaces the file; the copy keeps the mode.
    ASSERT_TRUE(store.writeInt("/General/Number", 3, true));
    // A number write and a deletion both rewrite the file, so the mode is checked again after
    // them, and the password entry must have survived too.
    ASSERT_TRUE(store.deleteEntry("/General/Number"));
    EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(readFile(file).find("PresavedPasswords=S.7,x"), std::string::npos);
}

} // namespace
