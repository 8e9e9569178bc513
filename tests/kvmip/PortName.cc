/*
 * Keeps a symbolic link to the target in its own temporary directory, so that unlinking and
 * relinking makes the port vanish and return under one path.
 */
#include "PortName.h"

#include <stdlib.h> // for mkdtemp
#include <unistd.h> // for symlink, unlink, rmdir

#include <stdexcept>

PortName::PortName(const std::string& target)
    : target_(target)
{
    char pattern[] = "/tmp/qv-port-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("no temporary directory");
    directory_ = pattern;
    path_ = directory_ + "/port";
    give();
}

PortName::~PortName()
{
    // rmdir removes only an empty directory, so the link goes first.
    take();
    ::rmdir(directory_.c_str());
}

void PortName::take()
{
    ::unlink(path_.c_str());
}

void PortName::give()
{
    (void)::symlink(target_.c_str(), path_.c_str());
}
