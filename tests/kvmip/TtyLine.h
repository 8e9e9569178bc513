#pragma once

#include <termios.h>

#include <string>

// A test's own hold on a tty (a pty's slave end), to read and set the line
// mode that a dongle's port opening finds and leaves. The mode belongs to
// the tty, not to this descriptor, so it holds for every opener.
class TtyLine {
public:
    // Throws when the path is no tty.
    explicit TtyLine(const std::string& path);
    ~TtyLine();

    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    [[nodiscard]] termios mode() const;
    void setMode(const termios& mode);

    // The mode of a terminal: lines edited and echoed, CR and NL translated,
    // flow control and signal characters on, output processed, 7 bits with
    // parity and two stop bits, at that speed. Every byte that raw mode
    // leaves alone is one this mode would change or eat.
    void cook(speed_t speed);

    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};
