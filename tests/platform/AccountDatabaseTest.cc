/*
 * Checks name-to-id lookups against the system's own accounts and against etc/passwd and etc/group
 * under a temporary root. The optional error output separates a name that is merely absent, which
 * gives 0, from accounts files that do not exist, which give ENOENT.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "AccountDatabase.h"
#include "TempDir.h"

namespace {

TEST(AccountDatabaseTest, theRealRootUsesTheSystemsDatabase)
{
    const AccountDatabase accounts { PlatformRoot() };
    EXPECT_EQ(accounts.userId("root"), 0u);
    // Starts at -1 so that the 0 expected below can only have been written by the lookup.
    int error = -1;
    EXPECT_FALSE(accounts.userId("no-such-user-qv", &error));
    EXPECT_EQ(error, 0);
}

TEST(AccountDatabaseTest, anotherRootHasItsOwnAccountsFiles)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "etc");
    std::ofstream(dir / "etc" / "passwd") << "# a comment line\n"
                                          << "daemon:*:1:1:System Services:/var/root:/usr/bin/false\n"
                                          << "broken:*:x1:0::/:\n"
                                          << "root:*:0:0:System Administrator:/var/root:/bin/sh\n";
    std::ofstream(dir / "etc" / "group") << "staff:*:20:root\nwheel:*:0:root\n";
    const AccountDatabase accounts { PlatformRoot(dir.path().string()) };

    EXPECT_EQ(accounts.userId("root"), 0u);
    EXPECT_EQ(accounts.userId("daemon"), 1u);
    EXPECT_EQ(accounts.groupId("wheel"), 0u);
    EXPECT_EQ(accounts.groupId("staff"), 20u);
    // A line whose id is not a number names nobody.
    EXPECT_FALSE(accounts.userId("broken"));
    // Here root is a user and a member of both groups, but no group line has it as its name.
    EXPECT_FALSE(accounts.groupId("root"));
}

TEST(AccountDatabaseTest, aRootWithoutAccountsFilesKnowsNobody)
{
    TempDir dir;
    const AccountDatabase accounts { PlatformRoot(dir.path().string()) };
    int error = 0;
    EXPECT_FALSE(accounts.groupId("wheel", &error));
    EXPECT_EQ(error, ENOENT);
}

} // namespace
