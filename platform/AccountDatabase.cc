/*
 * Turns user and group names into numeric ids by one of two routes, chosen by root_. Under the
 * real root the reentrant libc calls getpwnam_r and getgrnam_r answer; under another root findId
 * scans that root's own passwd or group file. Each look-up clears *error first, so an empty result
 * with 0 there means an unknown name and a nonzero value a failed look-up.
 */
#include "AccountDatabase.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// What the system suggests for the look-up buffers, or this when it
// suggests nothing.
constexpr long kDefaultBufferSize = 1024;

// sysconf answers -1 when it has no suggestion, which as a size_t would ask for an enormous
// buffer; anything not positive therefore gives 1024.
std::size_t bufferSize(int name)
{
    const long suggested = sysconf(name);
    return static_cast<std::size_t>(suggested > 0 ? suggested : kDefaultBufferSize);
}

// The id of the line "name:password:id:..." in a stand-in database file.
std::optional<unsigned long> findId(const std::string& file, const std::string& name, int* error)
{
    std::ifstream in(file);
    if (!in) {
        if (error)
            *error = ENOENT;
        return std::nullopt;
    }
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;
             rest.remove_prefix(colon + 1))
            fields.push_back(rest.substr(0, colon));
        fields.push_back(rest);
        // The first well-formed line for the name wins: "wheel:*:0:root" splits into "wheel", "*",
        // "0" and "root", and gives id 0.
        if (fields.size() < 3 || fields[0] != name)
            continue;
        unsigned long id = 0;
        const auto [end, parsed] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), id);
        // The whole field has to be a number: "12a" stops at the "a" and an empty field does not
        // parse, so either line is passed over.
        if (parsed != std::errc() || end != fields[2].data() + fields[2].size())
            continue; // a broken line names nobody
        return id;
    }
    return std::nullopt;
}

} // namespace

AccountDatabase::AccountDatabase(PlatformRoot root)
    : root_(std::move(root))
{
}

std::optional<uid_t> AccountDatabase::userId(const std::string& name, int* error) const
{
    if (error)
        *error = 0;
    if (!root_.isRealRoot()) {
        const auto id = findId(root_.path("/etc/passwd"), name, error);
        return id ? std::optional<uid_t>(static_cast<uid_t>(*id)) : std::nullopt;
    }
    std::vector<char> buffer(bufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd entry {};
    passwd* found = nullptr;
    const int failed = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (failed != 0 && error)
        *error = failed;
    // found is null for an unknown name as well as after a failure; only failed tells the two
    // apart.
    return found ? std::optional<uid_t>(found->pw_uid) : std::nullopt;
}

std::optional<gid_t> AccountDatabase::groupId(const std::string& name, int* error) const
{
    if (error)
        *error = 0;
    if (!root_.isRealRoot()) {
        const auto id = findId(root_.path("/etc/group"), name, error);
        return id ? std::optional<gid_t>(static_cast<gid_t>(*id)) : std::nullopt;
    }
    std::vector<char> buffer(bufferSize(_SC_GETGR_R_SIZE_MAX));
    group entry {};
    group* found = nullptr;
    const int failed = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (failed != 0 && error)
        *error = failed;
    return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
}
