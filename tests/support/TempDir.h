#pragma once

#include <filesystem>
#include <string>

// A fresh directory for one test, removed with everything in it when the
// object dies.
class TempDir {
public:
    // In the system's temporary folder.
    TempDir();
    // In base.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
