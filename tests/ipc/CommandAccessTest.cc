// Which commands only administrators may run, and who they are.

#include <grp.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "CommandAccess.h"

namespace {

// Checks the two decisions behind restricted commands, and the text sent when one is refused. One
// table feeds command words with their arguments to CommandAccess::isPrivileged; the other feeds a
// peer's credentials and an admin group name to CommandAccess::isAdministrator. Each row becomes a
// test of its own, named by its `name`, and the tables share no state, so rows can be added in any
// order. A last test looks at the wording of the refusal.
struct PrivilegeRow {
    std::string name;
    // The command as a client might type it: rows vary its case and the blanks around it on
    // purpose.
    const char* word;
    // Rows name their fields, and C++ wants such initializers in declaration order, so moving a
    // field here breaks the rows that use it.
    const char* argument1 = "";
    const char* argument2 = "";
    // True by default, so a row for a command open to everyone has to say false itself.
    bool privileged = true;
};

// GoogleTest finds this through the row's namespace and prints the name when a row fails; without
// it the row would be shown as raw bytes.
void PrintTo(const PrivilegeRow& row, std::ostream* os)
{
    *os << row.name;
}

class CommandClassificationTest : public ::testing::TestWithParam<PrivilegeRow> { };

// The decision depends on the word and both arguments together: CONFIG_READ_STRING is open for
// "/General/Language" but not for "/General/PresavedPasswords".
TEST_P(CommandClassificationTest, keepsConfigurationHooksEventsExitAndSecretsForAdministrators)
{
    const PrivilegeRow& row = GetParam();
    EXPECT_EQ(CommandAccess::isPrivileged(row.word, row.argument1, row.argument2), row.privileged);
}

// Matching differs by part, and the rows fix each way. Command words ignore case and outer blanks
// but must match whole: "  exit " is privileged, "EXITS" is not. Keys are resolved like paths
// before the comparison: in "/Transport/../General/./PresavedPasswords" the ".." drops Transport
// and the "." drops out, which leaves /General/PresavedPasswords. Hook names in an event text may
// follow a blank, while hub words may not have one on either side. Names must be unique and made
// of letters, digits or underscores, since they become test names.
INSTANTIATE_TEST_SUITE_P(Cases, CommandClassificationTest,
    ::testing::Values(
        // Writes and deletions of the configuration, forwarded events, the end.
        PrivilegeRow {
            .name = "ConfigWriteString", .word = "CONFIG_WRITE_STRING", .argument1 = "/General/Language" },
        PrivilegeRow {
            .name = "ConfigWriteBool", .word = "CONFIG_WRITE_BOOL", .argument1 = "/General/AutoFind" },
        PrivilegeRow {
            .name = "ConfigWriteInt", .word = "CONFIG_WRITE_INT", .argument1 = "/General/SSLPort" },
        PrivilegeRow { .name = "HookDefinedThroughAConfigWrite",
            .word = "CONFIG_WRITE_STRING",
            .argument1 = "/Events/onClientAfterBind" },
        PrivilegeRow { .name = "AutoUseClearAll", .word = "AUTO USE CLEAR ALL" },
        PrivilegeRow { .name = "DeleteConfigOnExit", .word = "DELETE_CONFIG_ON_EXIT" },
        PrivilegeRow { .name = "Evt", .word = "EVT" }, PrivilegeRow { .name = "Exit", .word = "EXIT" },
        PrivilegeRow { .name = "WordInLowerCaseWithBlanks", .word = "  exit " },
        // A server of the requester's choosing, and auto-use of everything:
        // together they hand the requester's devices to every client.
        PrivilegeRow { .name = "ManualHubAdd", .word = "MANUAL HUB ADD", .argument1 = "h:7575" },
        PrivilegeRow { .name = "AutoUseAll", .word = "AUTO USE ALL" },
        // Every device at once.
        PrivilegeRow { .name = "StopUsingAll", .word = "STOP USING ALL" },
        // Client hooks stored through a custom event run shell commands.
        PrivilegeRow { .name = "ClientEventHook",
            .word = "CUSTOM EVENT",
            .argument1 = "host.5",
            .argument2 = "onClientAfterBind=/bin/touch /tmp/x" },
        PrivilegeRow { .name = "ClientEventHookAfterBlanks",
            .word = "CUSTOM EVENT",
            .argument1 = "host.5",
            .argument2 = " ONCLIENTBEFOREBIND=REMOVE" },
        // The hub manager's words act on a server's hub, in any case.
        PrivilegeRow {
            .name = "HubFlex", .word = "CUSTOM EVENT", .argument1 = "rack.30", .argument2 = "flex" },
        PrivilegeRow {
            .name = "HubUnflex", .word = "CUSTOM EVENT", .argument1 = "rack.30", .argument2 = "UNFLEX" },
        PrivilegeRow {
            .name = "HubHfcOn", .word = "CUSTOM EVENT", .argument1 = "rack.30", .argument2 = "hfc=on" },
        PrivilegeRow {
            .name = "HubHfcOff", .word = "CUSTOM EVENT", .argument1 = "rack.30", .argument2 = "HFC=Off" },
        PrivilegeRow {
            .name = "HubBootRom", .word = "CUSTOM EVENT", .argument1 = "rack.30", .argument2 = "Boot_ROM" },
        PrivilegeRow {
            .name = "HubReboot", .word = "custom event", .argument1 = "rack.30", .argument2 = "REBOOT_HUB" },
        // Reads of stored secrets, however the key is spelt.
        PrivilegeRow { .name = "SavedPasswords",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/General/PresavedPasswords" },
        PrivilegeRow {
            .name = "RendezvousId", .word = "CONFIG_READ_STRING", .argument1 = "/Transport/SkylaneId" },
        PrivilegeRow {
            .name = "RendezvousPinAsBool", .word = "CONFIG_READ_BOOL", .argument1 = "/Transport/SkylanePin" },
        PrivilegeRow { .name = "RendezvousPinAsNumber",
            .word = "CONFIG_READ_LONG",
            .argument1 = "/Transport/SkylanePin" },
        PrivilegeRow {
            .name = "SecretAsInt", .word = "config_read_int", .argument1 = "/Transport/SkylaneId" },
        PrivilegeRow {
            .name = "RelativeKey", .word = "CONFIG_READ_STRING", .argument1 = "General/PresavedPasswords" },
        PrivilegeRow { .name = "KeyThroughParentGroup",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/Transport/../General/./PresavedPasswords" },
        PrivilegeRow { .name = "KeyWithDoubleSlashes",
            .word = "CONFIG_READ_STRING",
            .argument1 = "//General//PresavedPasswords" },
        PrivilegeRow { .name = "KeyInOtherCase",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/general/presavedpasswords" },
        PrivilegeRow { .name = "KeyWithBlanks",
            .word = "CONFIG_READ_STRING",
            .argument1 = " /General/PresavedPasswords " },
        // What stays open to every user.
        PrivilegeRow { .name = "List", .word = "LIST", .privileged = false },
        PrivilegeRow { .name = "Help", .word = "HELP", .privileged = false },
        PrivilegeRow {
            .name = "Use", .word = "USE", .argument1 = "host.5", .argument2 = "secret", .privileged = false },
        PrivilegeRow {
            .name = "StopUsing", .word = "STOP USING", .argument1 = "host.5", .privileged = false },
        PrivilegeRow { .name = "Show", .word = "SHOW", .privileged = false },
        PrivilegeRow { .name = "IsService", .word = "IS SERVICE", .privileged = false },
        PrivilegeRow { .name = "GetClientState", .word = "GET CLIENT STATE", .privileged = false },
        PrivilegeRow {
            .name = "CustomCommand", .word = "CUSTOM COMMAND", .argument1 = "DRIVER", .privileged = false },
        PrivilegeRow { .name = "CustomEventForTheServer",
            .word = "CUSTOM EVENT",
            .argument1 = "host.5",
            .argument2 = "power_cycle_port",
            .privileged = false },
        // Texts the hub manager does not act on: compared whole, as it does.
        PrivilegeRow { .name = "HubWordWithABlankAfterIt",
            .word = "CUSTOM EVENT",
            .argument1 = "rack.30",
            .argument2 = "reboot_hub ",
            .privileged = false },
        PrivilegeRow { .name = "HubWordWithABlankBeforeIt",
            .word = "CUSTOM EVENT",
            .argument1 = "rack.30",
            .argument2 = " flex",
            .privileged = false },
        PrivilegeRow { .name = "TextThatBeginsWithAHubWord",
            .word = "CUSTOM EVENT",
            .argument1 = "rack.30",
            .argument2 = "flexible",
            .privileged = false },
        PrivilegeRow { .name = "PortPowerOfOneDevice",
            .word = "CUSTOM EVENT",
            .argument1 = "rack.31",
            .argument2 = "port=off",
            .privileged = false },
        // A hub word anywhere but in the event text.
        PrivilegeRow {
            .name = "HubWordAsTheAddress", .word = "CUSTOM EVENT", .argument1 = "flex", .privileged = false },
        PrivilegeRow { .name = "HubWordInACustomCommand",
            .word = "CUSTOM COMMAND",
            .argument1 = "USER",
            .argument2 = "reboot_hub",
            .privileged = false },
        PrivilegeRow { .name = "ReadOfAnOrdinaryKey",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/General/Language",
            .privileged = false },
        PrivilegeRow { .name = "ReadOfAKeyThatOnlyEndsLikeASecret",
            .word = "CONFIG_READ_STRING",
            .argument1 = "/General/PresavedPasswordsHint",
            .privileged = false },
        PrivilegeRow { .name = "UnknownWord", .word = "EXITS", .privileged = false },
        PrivilegeRow { .name = "EmptyWord", .word = "", .privileged = false }),
    [](const auto& info) { return info.param.name; });

// One connected peer, the configured admin group, and whether the two together make an
// administrator.
struct PeerRow {
    std::string name;
    // Stays without a value for a peer that came through a named pipe; a row that leaves it out
    // tests exactly that case.
    std::optional<PeerCredentials> peer = std::nullopt;
    std::string group;
    // Has no default, so a row that forgets it expects false.
    bool administrator;
};

// Has to stay in the same namespace as PeerRow for GoogleTest to find it.
void PrintTo(const PeerRow& row, std::ostream* os)
{
    *os << row.name;
}

class AdministratorTest : public ::testing::TestWithParam<PeerRow> { };

// Passed in as the user the process runs as, so the result does not depend on who starts the
// tests. It must be neither 0 nor kStranger, or the rows for root, the own user and another user
// would no longer be distinct.
constexpr uid_t kProcessUser = 4242;
// No account on the machine has these.
constexpr uid_t kStranger = 4000321;
// Must differ from 0, the id of the group "root": the row AnotherUser expects a refusal with that
// group as the admin group.
constexpr gid_t kStrangersGroup = 4000321;

// Any one of the three grounds is enough. Root and the process's own user pass whatever their
// group is, and anyone else needs the admin group.
TEST_P(AdministratorTest, isRootTheProcessesUserOrAMemberOfTheGroup)
{
    const PeerRow& row = GetParam();
    EXPECT_EQ(CommandAccess::isAdministrator(row.peer, row.group, kProcessUser), row.administrator);
}

// PeerCredentials takes the user id first and the group id second. PrimaryGroupIsTheAdminGroup and
// AdminGroupThatDoesNotExist use the same peer, a stranger with group id 0, and differ only in the
// group name: "root" resolves to 0 and matches, while an unknown name must not match, so a failed
// lookup may never be treated as group 0. The row without credentials is refused although its
// group exists, because there is no user or group to compare.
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
    // The blank and the lower case are deliberate: the message has to name the command in its
    // plain form, "EXIT", not as it was typed.
    const wxString refusal = CommandAccess::refusal(" exit", "wheel");
    // The start of the text marks it as an error, so the word has to come before anything else.
    EXPECT_TRUE(refusal.StartsWith("ERROR")) << refusal;
    EXPECT_NE(refusal.Find("\"EXIT\" is not permitted"), wxNOT_FOUND) << refusal;
    // The quotes are part of the search, so the group must appear as a quoted name of its own.
    EXPECT_NE(refusal.Find("\"wheel\""), wxNOT_FOUND) << refusal;
}

} // namespace
