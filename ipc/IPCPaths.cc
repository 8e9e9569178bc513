#include "IPCPaths.h"

#include <sys/un.h>

#include <cstddef> // for offsetof
#include <cstring>

bool makeLocalSocketAddress(const std::string& path, sockaddr_un* address, socklen_t* length)
{
    std::memset(address, 0, sizeof *address);
    // One byte stays zero so the kernel always sees a terminated path.
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}
