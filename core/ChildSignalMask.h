#pragma once

#include <spawn.h>

// Spawn attributes that start a program with no signal blocked. The
// application blocks SIGTERM in every thread to read it from a descriptor;
// without these a program started from any of its threads would inherit
// the block and ignore the ordinary request to end.
class ChildSignalMask {
public:
    ChildSignalMask();
    ~ChildSignalMask();

    ChildSignalMask(const ChildSignalMask&) = delete;
    ChildSignalMask& operator=(const ChildSignalMask&) = delete;
    ChildSignalMask(ChildSignalMask&&) = delete;
    ChildSignalMask& operator=(ChildSignalMask&&) = delete;

    // For posix_spawn and posix_spawnp; valid while this object lives.
    [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_ {};
};
