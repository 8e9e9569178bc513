/*
 * Builds a small test network by running ip(8) as a child process: three namespaces, with the
 * client linked to the service and to the server by a veth pair each. build() returns an empty
 * string on success or the reason it failed; the destructor deletes whatever had been created by
 * then.
 */
#include "ThreeNamespaces.h"

#include <signal.h> // for kill
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "ChildProcess.h"

namespace {

constexpr auto kIpLimit = std::chrono::seconds { 10 };

std::string findIp()
{
    for (const char* path : { "/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip" })
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

} // namespace

// The process id keeps parallel runs apart. The prefix must stay short, as Linux allows 15
// characters in an interface name: process id 4194304 with a two-letter ending makes 12.
ThreeNamespaces::ThreeNamespaces()
    : ip_(findIp())
    , prefix_("qvr" + std::to_string(getpid()))
{
}

// Deleting a namespace takes its veth interfaces with it, so the links need no step of their own.
ThreeNamespaces::~ThreeNamespaces()
{
    for (const std::string& name : created_)
        (void)run({ "netns", "delete", name });
}

std::string ThreeNamespaces::build()
{
    if (ip_.empty())
        return "ip(8) not found";
    removeLeftovers();
    for (const std::string& name : { client(), service(), server() }) {
        (void)run({ "netns", "delete", name }); // left over by a killed run of this pid
        if (run({ "netns", "add", name }) != 0)
            return "cannot add network namespace " + name;
        // Recorded as soon as the namespace exists, so the destructor removes it even if a later
        // step fails.
        created_.push_back(name);
        if (run({ "-n", name, "link", "set", "lo", "up" }) != 0)
            return "cannot bring up lo in " + name;
    }
    // The order matters: interfaces must exist before they get addresses, and a default route is
    // accepted only once its gateway can be reached over a link that is up.
    const std::vector<std::vector<std::string>> steps {
        { "-n", client(), "link", "add", prefix_ + "cs", "type", "veth", "peer", "name", prefix_ + "sc",
            "netns", service() },
        { "-n", client(), "link", "add", prefix_ + "cv", "type", "veth", "peer", "name", prefix_ + "vc",
            "netns", server() },
        { "-n", client(), "addr", "add", std::string(kClientToService) + "/24", "dev", prefix_ + "cs" },
        { "-n", client(), "addr", "add", std::string(kClientToServer) + "/24", "dev", prefix_ + "cv" },
        { "-n", service(), "addr", "add", std::string(kService) + "/24", "dev", prefix_ + "sc" },
        { "-n", server(), "addr", "add", std::string(kServer) + "/24", "dev", prefix_ + "vc" },
        { "-n", client(), "link", "set", prefix_ + "cs", "up" },
        { "-n", client(), "link", "set", prefix_ + "cv", "up" },
        { "-n", service(), "link", "set", prefix_ + "sc", "up" },
        { "-n", server(), "link", "set", prefix_ + "vc", "up" },
        // Either of the client's addresses may be the one it registers
        // from; both peers reach both through the client.
        { "-n", service(), "route", "add", "default", "via", kClientToService },
        { "-n", server(), "route", "add", "default", "via", kClientToServer },
    };
    for (const auto& step : steps)
        if (run(step) != 0)
            return "ip step failed: " + step[2] + " " + step[3] + " " + step[4];
    return {};
}

// A run that died before its destructor (a sanitizer's abort, a kill) left
// its namespaces behind; they are named after its process id.
void ThreeNamespaces::removeLeftovers() const
{
    std::error_code error;
    // With the error code, a missing directory gives an empty loop and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        // Five characters is the shortest possible name: the prefix, one digit and one closing
        // character.
        if (name.size() < 5 || name.rfind("qvr", 0) != 0)
            continue;
        // Cuts off the three-letter prefix and the last character: of 8 characters, 4 digits
        // remain.
        const std::string digits = name.substr(3, name.size() - 4);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t owner = static_cast<pid_t>(std::stol(digits));
        // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; a refusal for
        // lack of permission means it is alive, and its namespaces stay.
        if (kill(owner, 0) != 0 && errno == ESRCH)
            (void)run({ "netns", "delete", name });
    }
}

int ThreeNamespaces::run(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command { ip_ };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess process(command);
    // Leaves the command no input to wait for.
    process.closeInput();
    return process.wait(kIpLimit);
}
