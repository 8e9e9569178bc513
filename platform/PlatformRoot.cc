#include "PlatformRoot.h"

#include <cstdlib> // for std::getenv
#include <utility>

PlatformRoot::PlatformRoot(std::string folder)
    : folder_(std::move(folder))
{
    // "/" and "" both name the real root; "/x/" and "/x" the same folder.
    while (!folder_.empty() && folder_.back() == '/')
        folder_.pop_back();
}

PlatformRoot PlatformRoot::fromEnvironment()
{
    const char* folder = std::getenv(kEnvironmentVariable);
    return PlatformRoot(folder != nullptr ? std::string(folder) : std::string());
}

std::string PlatformRoot::path(const std::string& systemPath) const
{
    return folder_ + systemPath;
}
