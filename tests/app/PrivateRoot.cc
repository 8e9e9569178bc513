#include "PrivateRoot.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

// The windowed toolkit's own never-freed allocations, as the test binaries
// of windows suppress them.
extern "C" const char* __lsan_default_suppressions();

namespace {

bool writeSuppressions(const std::filesystem::path& file)
{
    std::ofstream(file) << __lsan_default_suppressions();
    return true;
}

} // namespace

PrivateRoot::PrivateRoot()
    : suppressionsWritten_(writeSuppressions(dir / "lsan.supp"))
    , root_("QV_PLATFORM_ROOT", dir.path().string())
    , lsan_("LSAN_OPTIONS", "suppressions=" + (dir / "lsan.supp").string() + ":print_suppressions=0")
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
