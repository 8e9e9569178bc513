#include "DiskUtility.h"

#include <wx/log.h>

#include "LogFront.h"
#include "SimulatedUsbHost.h"

namespace {

// The exit status of a run that did not unmount anything, as the utility
// reports a disk it cannot find.
constexpr int kFailed = 1;

// A BSD name is one path component under /dev: anything that could leave
// that directory or name no disk at all is refused before a command is
// built from it.
bool isPlainDiskName(const std::string& bsdName)
{
    return !bsdName.empty() && bsdName.find('/') == std::string::npos && bsdName.find("..") == std::string::npos;
}

} // namespace

std::vector<std::string> DiskUtility::disksOfDevice(std::uint32_t controllerLocation, std::uint8_t port)
{
    std::vector<std::string> names;
    for (const SimulatedUsbHost::MountedDisk& disk : SimulatedUsbHost::instance().mountedDisks()) {
        if (disk.controllerLocation == controllerLocation && disk.port == port)
            names.push_back(disk.bsdName);
    }
    return names;
}

int DiskUtility::unmountDisk(const std::string& bsdName)
{
    if (!isPlainDiskName(bsdName)) {
        QV_LOG_ERROR("Refused to unmount the disk \"%s\": not a disk name", wxString::FromUTF8(bsdName));
        return kFailed;
    }
    SimulatedUsbHost& host = SimulatedUsbHost::instance();
    host.recordDiskUtilityRun({ "diskutil", "unmountDisk", "/dev/" + bsdName });
    return host.unmountDisk(bsdName) ? 0 : kFailed;
}

std::vector<std::vector<std::string>> DiskUtility::history()
{
    return SimulatedUsbHost::instance().diskUtilityRuns();
}

void DiskUtility::clearHistory()
{
    SimulatedUsbHost::instance().clearDiskUtilityRuns();
}
