#pragma once

#include <string>

// Both ends of a pty set raw, for a dongle's port with the benchmark at its
// far end: the slave's path is the port, the master the far end.
class RawPty {
public:
    // Throws when no pty can be made.
    RawPty();
    ~RawPty();

    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    [[nodiscard]] int master() const { return master_; }
    [[nodiscard]] int slave() const { return slave_; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};
