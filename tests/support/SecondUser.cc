/*
 * Creates a group and then a user in it with the system's account tools, each run as a child
 * process, and removes them in the reverse order. Each flag is set only after its tool succeeded,
 * so the destructor undoes just what was made, also when the constructor stopped halfway.
 */
#include "SecondUser.h"

#include <pwd.h>
#include <unistd.h> // for getpid

#include <chrono>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

int run(const std::vector<std::string>& command, std::string* output = nullptr)
{
    ChildProcess process(command);
    const int status = process.wait(std::chrono::seconds { 60 });
    if (output)
        *output = process.output();
    return status;
}

} // namespace

SecondUser::SecondUser()
    : name("qvipc" + std::to_string(getpid()))
    , extraGroup("qvadm" + std::to_string(getpid()))
{
    std::string output;
    if (run({ "/usr/sbin/groupadd", extraGroup }, &output) != 0) {
        ADD_FAILURE() << "groupadd: " << output;
        return;
    }
    groupCreated_ = true;
    if (run({ "/usr/sbin/useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", "--groups",
            extraGroup, name },
            &output)
        != 0) {
        ADD_FAILURE() << "useradd: " << output;
        return;
    }
    userCreated_ = true;
}

SecondUser::~SecondUser()
{
    if (userCreated_)
        run({ "/usr/sbin/userdel", name });
    if (groupCreated_)
        run({ "/usr/sbin/groupdel", extraGroup });
}

unsigned long SecondUser::uid() const
{
    const passwd* entry = getpwnam(name.c_str());
    return entry ? static_cast<unsigned long>(entry->pw_uid) : 0UL;
}

std::vector<std::string> SecondUser::runAs(const std::vector<std::string>& arguments) const
{
    // --pdeathsig=keep: the change of user would otherwise clear the
    // signal that ends the program with the test (see SpawnTiedChild.h).
    std::vector<std::string> command { "/usr/bin/setpriv", "--pdeathsig=keep", "--reuid=" + name, "--regid=" + name,
        "--init-groups" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}
