#include "PrivateRoot.h"

#include <filesystem>

#include <unistd.h>

#include "GuiLeakSuppressions.h"

PrivateRoot::PrivateRoot()
    : root_("QV_PLATFORM_ROOT", dir.path().string())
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
