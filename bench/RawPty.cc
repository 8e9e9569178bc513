/*
 * Opens a pty pair, sets both ends raw and keeps the slave's path.
 */
#include "RawPty.h"

#include <pty.h> // for openpty
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

RawPty::RawPty()
{
    char name[128] {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("no pty");
    // Raw mode stops echo and translation, so binary bytes such as 0x0D or 0x03 pass unchanged.
    for (const int fd : { master_, slave_ }) {
        termios settings {};
        ::tcgetattr(fd, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    path_ = name;
}

RawPty::~RawPty()
{
    ::close(master_);
    ::close(slave_);
}
