#pragma once

#include <string>

// The folder that stands for the system's root directory in this process
// and the processes it starts. This machine lacks the system services the
// service installation talks to, so their stand-ins keep the system's
// folders ("/Library/LaunchDaemons", "/Applications", the service
// manager's records) below this folder; tests point it at a private folder
// through the environment, so that nothing they do reaches the real system
// folders and a child process sees the same "system" as its parent.
class PlatformRoot {
public:
    // The environment variable that names the folder; unset or empty means
    // the real root.
    static constexpr const char* kEnvironmentVariable = "QV_PLATFORM_ROOT";

    // The real root.
    PlatformRoot() = default;
    // folder empty: the real root. A trailing "/" is dropped.
    explicit PlatformRoot(std::string folder);

    // The root that the environment names for this process.
    [[nodiscard]] static PlatformRoot fromEnvironment();

    // Where an absolute system path lies: the path itself under the real
    // root, else the path below the folder.
    [[nodiscard]] std::string path(const std::string& systemPath) const;
    [[nodiscard]] const std::string& folder() const { return folder_; }
    [[nodiscard]] bool isRealRoot() const { return folder_.empty(); }

private:
    std::string folder_;
};
