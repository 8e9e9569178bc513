// Which commands only administrators may run, and who they are.

#include <grp.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "CommandAccess.h"

namespace {

struct CommandRow {
    std::string name;
    const char* word;
    const char* argument1 = "";
    const char* argument2 = "";
    bool privileged = true;
};

void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.name;
}

class CommandClassificationTest : public ::testing::TestWithParam<CommandRow> { };

TEST_P(CommandClassificationTest, keepsConfigurationHooksEventsExitAndSecretsForAdministrators)
{
    const CommandRow& row = GetParam();
    EXPECT_EQ(CommandAccess::isPrivileged(row.word, row.argument1, row.argument2), row.privileged);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandClassificationTest,
    ::testing::Values(
        // Writes and deletions of the configuration, forwarded events, the end.
        CommandRow {
            .name = "ConfigWriteString", .word = "CONFIG_WRITE_STRING", .argument1 = "/General/Language" },
        CommandRow {
            .name = "ConfigWriteBool", .word = "CONFIG_WRITE_BOOL", .argument1 = "/General/AutoFind" },
        CommandRow { .name = "ConfigWriteInt", .word = "CONFIG_WRITE_INT", .argument1 = "/General/SSLPort" },
        CommandRow { .name = "HookDefinedThroughAConfigWrite",
            .word = "CONFIG_WRITE_STRING",
            .argument1 = "/Events/onClientAfterBind" },
        CommandRow { .name = "AutoUseClearAll", .word = "AUTO USE CLEAR ALL" },
        CommandRow { .name = "DeleteConfigOnExit", .word = "DELETE_CONFIG_ON_EXIT" },
        CommandRow { .name = "Evt", .word = "EVT" }, CommandRow { .name = "Exit", .word = "EXIT" },
        CommandRow { .name = "WordInLowerCaseWithBlanks", .word = "  exit " },
        // A server of the requester's choosing, and auto-use of everything:
        // together they hand the requester's devices to every client.
        CommandRow { .name = "ManualHubAdd", .word = "MANUAL HUB ADD", .argument1 = "h:7575" },
        CommandRow { .name = "AutoUseAll", .word = "AUTO USE ALL" },
        // Every device at once.
        CommandRow { .name = "StopUsingAll", .word = "STOP USING ALL" },
        // Client hooks stored through a custom event run shell commands.
        CommandRow { .name = "ClientEventHook",
            .word = "CUSTOM EVENT",
            .argument1 = "host.5",
            .argument2 = "onClientAfterBind=/bin/touch /tmp/x" },
        CommandRow { .name = "ClientEventHookAfterBlanks",
            .word = "CUSTOM EVENT",
            .argument1 = "host.5",
            .argument2 = " ONCLIENTBEFOREBIND=REMOVE" },
        // Reads of stored secrets, however the key is spelt.
        CommandRow { .name = "SavedPasswords",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/General/PresavedPasswords" },
        CommandRow {
            .name = "RendezvousId", .word = "CONFIG_READ_STRING", .argument1 = "/Transport/SkylaneId" },
        CommandRow {
            .name = "RendezvousPinAsBool", .word = "CONFIG_READ_BOOL", .argument1 = "/Transport/SkylanePin" },
        CommandRow { .name = "RendezvousPinAsNumber",
            .word = "CONFIG_READ_LONG",
            .argument1 = "/Transport/SkylanePin" },
        CommandRow { .name = "SecretAsInt", .word = "config_read_int", .argument1 = "/Transport/SkylaneId" },
        CommandRow {
            .name = "RelativeKey", .word = "CONFIG_READ_STRING", .argument1 = "General/PresavedPasswords" },
        CommandRow { .name = "KeyThroughParentGroup",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/Transport/../General/./PresavedPasswords" },
        CommandRow { .name = "KeyWithDoubleSlashes",
            .word = "CONFIG_READ_STRING",
            .argument1 = "//General//PresavedPasswords" },
        CommandRow { .name = "KeyInOtherCase",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/general/presavedpasswords" },
        CommandRow { .name = "KeyWithBlanks",
            .word = "CONFIG_READ_STRING",
            .argument1 = " /General/PresavedPasswords " },
        // What stays open to every user.
        CommandRow { .name = "List", .word = "LIST", .privileged = false },
        CommandRow { .name = "Help", .word = "HELP", .privileged = false },
        CommandRow {
            .name = "Use", .word = "USE", .argument1 = "host.5", .argument2 = "secret", .privileged = false },
        CommandRow { .name = "StopUsing", .word = "STOP USING", .argument1 = "host.5", .privileged = false },
        CommandRow { .name = "Show", .word = "SHOW", .privileged = false },
        CommandRow { .name = "IsService", .word = "IS SERVICE", .privileged = false },
        CommandRow { .name = "GetClientState", .word = "GET CLIENT STATE", .privileged = false },
        CommandRow {
            .name = "CustomCommand", .word = "CUSTOM COMMAND", .argument1 = "DRIVER", .privileged = false },
        CommandRow { .name = "CustomEventForTheServer",
            .word = "CUSTOM EVENT",
            .argument1 = "host.5",
            .argument2 = "power_cycle_port",
            .privileged = false },
        CommandRow { .name = "ReadOfAnOrdinaryKey",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/General/Language",
            .privileged = false },
        CommandRow { .name = "ReadOfAKeyThatOnlyEndsLikeASecret",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/General/PresavedPasswordsHint",
            .privileged = false },
        CommandRow { .name = "UnknownWord", .word = "EXITS", .privileged = false },
        CommandRow { .name = "EmptyWord", .word = "", .privileged = false }),
    [](const auto& info) { return info.param.name; });

struct PeerRow {
    std::string name;
    std::optional<PeerCredentials> peer = std::nullopt;
    std::string group;
    bool administrator;
};

void PrintTo(const PeerRow& row, std::ostream* os)
{
    *os << row.name;
}

class AdministratorTest : public ::testing::TestWithParam<PeerRow> { };

constexpr uid_t kProcessUser = 4242;
// No account on the machine has these.
constexpr uid_t kStranger = 4000321;
constexpr gid_t kStrangersGroup = 4000321;

TEST_P(AdministratorTest, isRootTheProcessesUserOrAMemberOfTheGroup)
{
    const PeerRow& row = GetParam();
    EXPECT_EQ(CommandAccess::isAdministrator(row.peer, row.group, kProcessUser), row.administrator);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdministratorTest,
    ::testing::Values(
        PeerRow { .name = "NamedPipeHasNoCredentials", .group = "root", .administrator = false },
        PeerRow { .name = "Root", .peer = PeerCredentials(0, 0, 1), .group = "", .administrator = true },
        PeerRow { .name = "TheClientsOwnUser",
            .peer = PeerCredentials(kProcessUser, kStrangersGroup, 1),
            .group = "",
            .administrator = true },
        PeerRow { .name = "AnotherUser",
            .peer = PeerCredentials(kStranger, kStrangersGroup, 1),
            .group = "root",
            .administrator = false },
        // The kernel's primary group of the peer counts, even for a user
        // the account database does not know.
        PeerRow { .name = "PrimaryGroupIsTheAdminGroup",
            .peer = PeerCredentials(kStranger, 0, 1),
            .group = "root",
            .administrator = true },
        PeerRow { .name = "AdminGroupThatDoesNotExist",
            .peer = PeerCredentials(kStranger, 0, 1),
            .group = "no-such-group-here",
            .administrator = false },
        PeerRow { .name = "EmptyAdminGroup",
            .peer = PeerCredentials(kStranger, 0, 1),
            .group = "",
            .administrator = false }),
    [](const auto& info) { return info.param.name; });

TEST(CommandAccessTest, theRefusalIsAnErrorThatNamesTheCommandAndTheGroup)
{
    const wxString refusal = CommandAccess::refusal(" exit", "wheel");
    EXPECT_TRUE(refusal.StartsWith("ERROR")) << refusal;
    EXPECT_NE(refusal.Find("\"EXIT\" is not permitted"), wxNOT_FOUND) << refusal;
    EXPECT_NE(refusal.Find("\"wheel\""), wxNOT_FOUND) << refusal;
}

} // namespace
