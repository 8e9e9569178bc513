#include "DiskUtility.h"

std::vector<std::string> DiskUtility::disksOfDevice(std::uint32_t, std::uint8_t)
{
    return {};
}

int DiskUtility::unmountDisk(const std::string&)
{
    return 1;
}

std::vector<std::vector<std::string>> DiskUtility::history()
{
    return {};
}

void DiskUtility::clearHistory() { }
