#include "PrivateRoot.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "GuiLeakSuppressions.h"

namespace {

// The client's file log syncs every line to the disk on the main thread,
// as it must; with the disk busy (a build writing beside the tests) one
// sync can take over a second, and the rows that bound how soon the
// client answers would measure the disk, not the client. A folder in
// memory, where the machine has one, keeps the syncs short.
std::filesystem::path rootBase()
{
    const std::filesystem::path memory = "/dev/shm";
    std::error_code error;
    if (std::filesystem::is_directory(memory, error) && access(memory.c_str(), W_OK | X_OK) == 0)
        return memory;
    return std::filesystem::temp_directory_path();
}

} // namespace

PrivateRoot::PrivateRoot()
    : dir(rootBase())
    , root_("QV_PLATFORM_ROOT", dir.path().string())
    , lsan_("LSAN_OPTIONS", leakCheckOptionsWith(dir / "lsan.supp"))
{
    // Every system has them; the local interface's pipes go into the first,
    // a service's socket folder into the second.
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "run");
}

std::string PrivateRoot::socketPath() const
{
    return (dir / "tmp" / "qvclient_ipc" / "socket").string();
}

std::string PrivateRoot::serviceSocketPath() const
{
    if (geteuid() == 0)
        return (dir / "run" / "qvclient" / "socket").string();
    return socketPath();
}
