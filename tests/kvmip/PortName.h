#pragma once

#include <string>

// A second name of a peer's port that a test can take away and give back:
// while it is gone, a dongle's reopening fails.
class PortName {
public:
    // Throws when no temporary directory can be made.
    explicit PortName(const std::string& target);
    ~PortName();

    PortName(const PortName&) = delete;
    PortName& operator=(const PortName&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    void take();
    void give();

private:
    std::string target_;
    std::string directory_;
    std::string path_;
};
