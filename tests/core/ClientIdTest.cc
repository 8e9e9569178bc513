/*
 * Checks how getClientId builds the name a client goes by: a configured id wins, then SUDO_USER,
 * then the user's account entry as "full name (login)". The table rows feed a made-up account
 * through the lookup argument, while the two tests at the end use the default lookup. The locale
 * and SUDO_USER belong to the whole process, so guard objects set them before the call and put
 * them back when the test ends.
 */
#include <clocale>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "ClientId.h"
#include "FakeApplication.h"
#include "ScopedEnvironmentVariable.h"

namespace {

// The program runs with a UTF-8 character type, so the password database's
// bytes are UTF-8; the test process starts in the "C" locale.
class Utf8CharacterType {
public:
    // setlocale with a null locale only asks for the current name. The answer is copied into a
    // string because a later setlocale call may overwrite the storage it points to.
    Utf8CharacterType()
        : previous_(std::setlocale(LC_CTYPE, nullptr))
    {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~Utf8CharacterType() { std::setlocale(LC_CTYPE, previous_.c_str()); }

    Utf8CharacterType(const Utf8CharacterType&) = delete;
    Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

private:
    std::string previous_;
};

const UserAccount kBob { .gecos = "Bob Smith,Room 4,555-0100,,", .login = "bob" };

struct ClientIdRow {
    std::string name;
    // nullopt leaves the setting out of the application, while a blank text is stored and still
    // has to fall through to the next source.
    std::optional<std::string> configured = std::nullopt; // "/General/ClientId", UTF-8
    std::optional<std::string> sudoUser = std::nullopt;
    // Rows that name no account keep Bob, so a row that expects "ann (ann)" also shows that
    // SUDO_USER wins over a usable account.
    std::optional<UserAccount> account = kBob;
    std::string expected; // UTF-8
};

void PrintTo(const ClientIdRow& row, std::ostream* os)
{
    *os << row.name;
}

class ClientIdTest : public ::testing::TestWithParam<ClientIdRow> { };

TEST_P(ClientIdTest, namesTheClient)
{
    const ClientIdRow& row = GetParam();
    Utf8CharacterType utf8;
    ScopedEnvironmentVariable sudoUser("SUDO_USER", row.sudoUser);
    FakeApplication app;
    if (row.configured)
        app.set("/General/ClientId", wxString::FromUTF8(*row.configured));

    // The lambda takes the place of the password database lookup; nullopt from it stands for a
    // user without an entry and gives " ()".
    const wxString id = getClientId(app, [&row] { return row.account; });

    EXPECT_EQ(id.utf8_string(), row.expected);
    EXPECT_EQ(app.size(), row.configured ? 1u : 0u) << "the made-up name is never stored";
}

// Some byte strings are split because a hex escape takes in every hex digit that follows: "\xBC"
// directly before "fstand" would swallow the f.
INSTANTIATE_TEST_SUITE_P(Sources, ClientIdTest,
    ::testing::Values(ClientIdRow { .name = "ConfiguredIdWithoutTheBlanksAroundIt",
                          .configured = " \t Lab bench  3 \r\n",
                          .sudoUser = "ann",
                          .expected = "Lab bench  3" },
        ClientIdRow { .name = "ConfiguredIdBeyondAscii",
            .configured = "Pr\xC3\xBC"
                          "fstand",
            .expected = "Pr\xC3\xBC"
                        "fstand" },
        ClientIdRow { .name = "BlankConfiguredIdFallsBackToSudoUser",
            .configured = "   ",
            .sudoUser = "ann",
            .expected = "ann (ann)" },
        ClientIdRow { .name = "SudoUserNamesThePersonNotRoot", .sudoUser = "ann", .expected = "ann (ann)" },
        ClientIdRow { .name = "FullNameUpToTheFirstCommaAndLogin", .expected = "Bob Smith (bob)" },
        ClientIdRow { .name = "EmptySudoUserCountsAsUnset", .sudoUser = "", .expected = "Bob Smith (bob)" },
        ClientIdRow { .name = "AccountWithoutFullName",
            .account = UserAccount { .gecos = "", .login = "svc" },
            .expected = " (svc)" },
        ClientIdRow { .name = "GecosWithOnlyTheOtherFields",
            .account = UserAccount { .gecos = ",Room 4,,", .login = "svc" },
            .expected = " (svc)" },
        ClientIdRow { .name = "NoPasswordEntry", .account = std::nullopt, .expected = " ()" },
        ClientIdRow { .name = "FullNameInTheMultibyteEncoding",
            .account = UserAccount { .gecos = "J\xC3\xBCrgen Gro\xC3\x9F,,", .login = "jg" },
            .expected = "J\xC3\xBCrgen Gro\xC3\x9F (jg)" },
        ClientIdRow { .name = "LongNamesAreCut",
            .account = UserAccount { .gecos = std::string(1500, 'n'), .login = std::string(300, 'l') },
            .expected = std::string(1023, 'n') + " (" + std::string(255, 'l') + ")" },
        // Characters, not bytes: 1100 two-byte characters keep 1023 of them.
        ClientIdRow { .name = "LongNamesAreCutByCharacters",
            .account = UserAccount { .gecos =
                                         [] {
                                             // 1100 characters make 2200 bytes. A cut at 1023
                                             // bytes would stop after 511 characters and half of
                                             // the next one; a cut by characters keeps 2046 bytes.
                                             std::string name;
                                             for (int i = 0; i < 1100; ++i)
                                                 name += "\xC3\xA9";
                                             return name;
                                         }(),
                .login = "x" },
            .expected =
                [] {
                    std::string name;
                    for (int i = 0; i < 1023; ++i)
                        name += "\xC3\xA9";
                    return name + " (x)";
                }() }),
    [](const auto& info) { return info.param.name; });

TEST(ClientIdRealUserTest, withoutSudoUserTheRealUsersPasswordEntryNamesTheClient)
{
    Utf8CharacterType utf8;
    ScopedEnvironmentVariable sudoUser("SUDO_USER", std::nullopt);
    FakeApplication app;

    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr) << "the test needs an account for its own user id";
    const std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
    // Without a comma find gives npos and substr keeps the whole text. The result is a string of
    // its own, which matters because getpwuid returns static storage that a later lookup may
    // overwrite.
    const std::string expected = gecos.substr(0, gecos.find(',')) + " (" + entry->pw_name + ")";

    EXPECT_EQ(getClientId(app).utf8_string(), expected);
}

TEST(ClientIdRealUserTest, sudoUserFromTheEnvironmentNamesTheClient)
{
    ScopedEnvironmentVariable sudoUser("SUDO_USER", "ann");
    FakeApplication app;
    EXPECT_EQ(getClientId(app), "ann (ann)");
}

} // namespace
