// Debug mode: the client driver traces its work into the system log while
// it is on, and switching it off copies that trace into a file for the
// user to send in.

#include "LocalApplication.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/time.h> // for gettimeofday
#include <unistd.h> // for sync

#include <wx/icon.h>
#include <wx/time.h>

#include "Bus.h"
#include "ConnectionManager.h"
#include "DriverTraceExtract.h"
#include "MessageBoxEvent.h"
#include "SetDebugLevelPayload.h"

namespace {

constexpr std::int64_t kErrorBoxStyle = 516; // OK button, error icon
constexpr std::int64_t kInformationBoxStyle = 2052; // OK button, information icon

// Microseconds since 1970: unique enough that a trace line holding it
// belongs to this session and no other.
long long newDebugMarker()
{
    timeval now {};
    if (::gettimeofday(&now, nullptr) == 0)
        return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_usec;
    return static_cast<long long>(wxGetUTCTimeMillis().GetValue()) * 1000LL;
}

void postMessageBox(const wxString& message, std::int64_t style)
{
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(message, style));
}

} // namespace

void LocalApplication::handleDebugModeStart(wxThreadEvent&)
{
    // The trace is one driver's work for one server; with several servers
    // their traces would interleave and could not be told apart.
    const std::size_t connections = connectionManager ? connectionManager->connectionCount() : 0;
    if (connections == 0) {
        postMessageBox("Please connect to a server before using Debug Mode", kErrorBoxStyle);
        return;
    }
    if (connections >= 2) {
        postMessageBox("Please connect to only *one* server before using Debug Mode", kErrorBoxStyle);
        return;
    }

    if (!debugMode) {
        const int answer = services_.ask(serviceMode,
            "Debug mode will log USB messages to disk for later analysis.\n\nWould you like to use Debug Mode?",
            wxICON_QUESTION);
        if (answer != wxYES)
            return;
    }
    // A driver that cannot be made does not stop the switch: the events
    // below then reach no driver.
    if (!clientDriver)
        createClientDriver();

    debugMode = !debugMode;
    if (debugMode)
        debugMarker = wxString::Format("%lld", newDebugMarker());

    SetDebugLevelPayload level;
    level.level = debugMode ? 1 : 0;
    level.marker = debugMarker;
    Bus::post(BUS_SET_DRIVER_DEBUG_MODE, level);
    if (!debugMode)
        Bus::post(BUS_DEBUG_MODE_FINISHED);
}

void LocalApplication::handleDebugModeFinish(wxThreadEvent&)
{
    // The driver's closing trace line and the system logger are both a
    // little behind; give them time, then ask for the disks to be written.
    services_.debugFinishWait(kDebugFinishDelay);
    ::sync();

    const std::string systemLog = debugSystemLogPath.empty() ? DriverTraceExtract::defaultSystemLog()
                                                             : debugSystemLogPath.utf8_string();
    const int error
        = DriverTraceExtract::write(systemLog, debugMarker.utf8_string(), debugExtractPath.utf8_string());
    if (error != 0) {
        std::fprintf(stderr, "Error %d at debug finished, %s\n", error, std::strerror(error));
        postMessageBox(
            wxString::Format("Debugging information could not be written to %s: %s", debugExtractPath,
                std::strerror(error)),
            kErrorBoxStyle);
        return;
    }
    postMessageBox(
        wxString::Format("Debugging information can be found on this machine in %s", debugExtractPath),
        kInformationBoxStyle);
}
