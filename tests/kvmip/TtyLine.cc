/*
 * Keeps a descriptor of its own on a tty and reads or replaces the line mode through it; cook()
 * reads the mode, changes it and writes it back with mode() and setMode().
 */
#include "TtyLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

TtyLine::TtyLine(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
    termios probe {};
    if (fd_ < 0 || ::tcgetattr(fd_, &probe) != 0) {
        // A constructor that throws gets no destructor call, so an open descriptor is closed here.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("not a tty: " + path);
    }
}

TtyLine::~TtyLine()
{
    ::close(fd_);
}

termios TtyLine::mode() const
{
    termios mode {};
    if (::tcgetattr(fd_, &mode) != 0)
        throw std::runtime_error("the tty's mode cannot be read");
    return mode;
}

void TtyLine::setMode(const termios& mode)
{
    if (::tcsetattr(fd_, TCSANOW, &mode) != 0)
        throw std::runtime_error("the tty's mode cannot be set");
}

void TtyLine::cook(speed_t speed)
{
    termios mode = this->mode();
    mode.c_iflag |= ICRNL | IXON | ISTRIP | BRKINT;
    mode.c_iflag &= ~(IGNPAR);
    mode.c_oflag |= OPOST | ONLCR;
    mode.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // CSIZE covers several bits, so it is cleared before CS7 goes in.
    mode.c_cflag &= ~(CSIZE | CREAD | CLOCAL);
    mode.c_cflag |= CS7 | PARENB | CSTOPB;
    ::cfsetispeed(&mode, speed);
    ::cfsetospeed(&mode, speed);
    setMode(mode);
}
