#pragma once

#include <string>

// A pty made by the test, for a dongle that needs a port to open and no
// peer: the slave's path is the port, the master the far end, which nobody
// reads (a dongle's heartbeats fit its buffer many times over). Both ends
// stay open while it lives, so the port can be closed and opened again.
class TestPty {
public:
    // Throws when no pty can be made.
    TestPty();
    ~TestPty();

    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};
