#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system's disk utility, as the client driver uses it before it gives
// a mass-storage device back: it finds the disks mounted from a device and
// unmounts them. The command is an argument vector, never a shell line, so
// a disk name can never become a second command. On this machine the
// simulated host performs it in the process and keeps each run for tests.
class DiskUtility {
public:
    DiskUtility() = delete;

    // BSD names of the disks mounted from the USB device on that port of the controller with that location id, in mount order.
    [[nodiscard]] static std::vector<std::string> disksOfDevice(std::uint32_t controllerLocation, std::uint8_t port);
    // Runs the system's disk utility as the argument vector {"diskutil", "unmountDisk", "/dev/<bsdName>"} (never a shell) and returns its exit status: 0 when the disk was mounted and is now unmounted, non-zero otherwise. The stand-in performs it in-process on the simulated host and records the argument vector.
    static int unmountDisk(const std::string& bsdName);
    // For tests: every argument vector run so far, in order; and clearing it.
    [[nodiscard]] static std::vector<std::vector<std::string>> history();
    static void clearHistory();
};
