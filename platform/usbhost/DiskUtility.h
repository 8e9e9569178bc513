#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system's disk utility, as the client driver needs it before a used
// mass-storage device is given back.
class DiskUtility {
public:
    // BSD names of the disks mounted from the USB device on that port of
    // the controller with that location id, in mount order.
    [[nodiscard]] static std::vector<std::string> disksOfDevice(
        std::uint32_t controllerLocation, std::uint8_t port);
    // Unmounts the disk; the utility's exit status, 0 on success.
    static int unmountDisk(const std::string& bsdName);
    [[nodiscard]] static std::vector<std::vector<std::string>> history();
    static void clearHistory();
};
