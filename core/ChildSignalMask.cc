#include "ChildSignalMask.h"

#include <csignal>

ChildSignalMask::ChildSignalMask()
{
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
}

ChildSignalMask::~ChildSignalMask()
{
    posix_spawnattr_destroy(&attributes_);
}
