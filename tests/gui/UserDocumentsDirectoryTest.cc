// Where the statistics file goes: the documents folder the desktop settings
// name, or "Documents" in the home folder, made when missing.

#include "UserDocumentsDirectory.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuiLoopTest.h"
#include "ScopedEnvironmentVariable.h"
#include "TempDir.h"

namespace {

struct DocumentsRow {
    std::string name;
    // The desktop's user-dirs.dirs, absent when none.
    std::optional<std::string> userDirs;
    // The folder expected, below the home folder.
    std::string expected;
    // Folders below the home folder that exist beforehand.
    std::vector<std::string> existing {};
};

void PrintTo(const DocumentsRow& row, std::ostream* out)
{
    *out << row.name;
}

class UserDocumentsDirectoryTest : public GuiLoopTest, public ::testing::WithParamInterface<DocumentsRow> { };

TEST_P(UserDocumentsDirectoryTest, findsOrMakesTheDocumentsFolder)
{
    const DocumentsRow& row = GetParam();
    TempDir home;
    const ScopedEnvironmentVariable homeVariable("HOME", home.path().string());
    const ScopedEnvironmentVariable configVariable("XDG_CONFIG_HOME", (home / ".config").string());
    for (const std::string& folder : row.existing)
        std::filesystem::create_directories(home / folder);
    if (row.userDirs) {
        std::filesystem::create_directories(home / ".config");
        std::ofstream(home / ".config" / "user-dirs.dirs") << *row.userDirs;
    }

    const std::string found = userDocumentsDirectory().utf8_string();
    EXPECT_EQ(found, (home / row.expected).string());
    if (row.expected == "Documents") {
        EXPECT_TRUE(std::filesystem::is_directory(home / "Documents"));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, UserDocumentsDirectoryTest,
    ::testing::Values(DocumentsRow { .name = "settingPresent",
                          .userDirs = "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
                          .expected = "Papers",
                          .existing = { "Papers" } },
        // The toolkit takes a named folder only when it is there.
        DocumentsRow { .name = "settingNamesAMissingFolder",
            .userDirs = "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n",
            .expected = "Documents" },
        DocumentsRow { .name = "noSettingsFile", .userDirs = std::nullopt, .expected = "Documents" },
        DocumentsRow { .name = "settingsWithoutDocuments",
            .userDirs = "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n",
            .expected = "Documents" },
        DocumentsRow { .name = "documentsSetToHome",
            .userDirs = "XDG_DOCUMENTS_DIR=\"$HOME/\"\n",
            .expected = "Documents" }),
    [](const ::testing::TestParamInfo<DocumentsRow>& info) { return info.param.name; });

} // namespace
