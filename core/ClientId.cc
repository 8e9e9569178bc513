#include "ClientId.h"

#include <cerrno>
#include <cstdlib> // for std::getenv
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "Application.h"
#include "TextRules.h"

namespace {

// Longer names are cut to these lengths, as they always have been.
constexpr std::size_t kMaxFullNameChars = 1023;
constexpr std::size_t kMaxLoginChars = 255;

// Far beyond any real entry; it only keeps a broken password database from
// making the buffer grow without end.
constexpr std::size_t kMaxPasswordBuffer = 1 << 20;
constexpr std::size_t kFallbackPasswordBuffer = 16384;

wxString fromMultibyte(const std::string& bytes)
{
    return wxString(bytes.c_str(), wxConvLibc);
}

} // namespace

std::optional<UserAccount> lookUpRealUser()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : kFallbackPasswordBuffer);
    passwd entry {};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
        && buffer.size() < kMaxPasswordBuffer)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return UserAccount { .gecos = entry.pw_gecos ? entry.pw_gecos : "",
        .login = entry.pw_name ? entry.pw_name : "" };
}

wxString getClientId(Application& app)
{
    return getClientId(app, lookUpRealUser);
}

wxString getClientId(Application& app, const UserAccountLookup& lookUpUser)
{
    const wxString configured = trimBlanks(app.configReadString("/General/ClientId", ""));
    if (!configured.empty())
        return configured;

    const char* sudoUser = std::getenv("SUDO_USER");
    const wxString invoker = sudoUser ? fromMultibyte(sudoUser) : wxString();
    if (!invoker.empty())
        return invoker + " (" + invoker + ")";

    wxString fullName;
    wxString login;
    if (const std::optional<UserAccount> account = lookUpUser()) {
        // The other GECOS fields (office, telephone) are not part of a name.
        fullName = fromMultibyte(account->gecos.substr(0, account->gecos.find(','))).Left(kMaxFullNameChars);
        login = fromMultibyte(account->login).Left(kMaxLoginChars);
    }
    return fullName + " (" + login + ")";
}
