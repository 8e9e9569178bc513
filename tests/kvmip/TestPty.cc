#include "TestPty.h"

#include <fcntl.h>
#include <pty.h> // for openpty
#include <unistd.h>

#include <stdexcept>

TestPty::TestPty()
{
    char name[128];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot make a pty");
    // Peers the tests start must not inherit either end.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
}

TestPty::~TestPty()
{
    ::close(slave_);
    ::close(master_);
}
