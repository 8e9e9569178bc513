#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <wx/string.h>

class ClientDriver;

// What LocalApplication does not control itself: the clock, the waits, the
// questions to the user, starting a new copy of the program and the client
// driver. The application gets them at construction and keeps them for its
// life; a default-made object holds the program's own, so only a test
// passes something else. The last three are the application's own
// functions: left empty, the application fills them in itself.
struct LocalApplicationServices {
    // The program's clock and waits; the rest empty.
    LocalApplicationServices();

    // The UTC time in milliseconds by which saved-password sends are dated.
    std::function<std::int64_t()> utcMillisecondsNow;
    // How the debug mode's finish waits for the trace to reach the system
    // log.
    std::function<void(std::chrono::milliseconds)> debugFinishWait;
    // How a power-cycle thread waits with the port switched off.
    std::function<void(std::chrono::milliseconds)> powerCycleWait;
    // How the sleep watcher holds a coming sleep back; called on the
    // watcher's thread.
    std::function<void(std::chrono::milliseconds)> sleepFunction;
    // How long a delayed automatic use waits when it is asked to wait
    // delay. The wait is cut short by the shut-down either way.
    std::function<std::chrono::milliseconds(std::chrono::seconds delay)> autoUseDelayTime;
    // How the application asks a yes/no question; returns wxYES or wxNO.
    // Empty means LocalApplication::askQuestion.
    std::function<int(bool serviceMode, const wxString& question, long style)> ask;
    // How "-w" starts the client again once the service is reloaded. Empty
    // means LocalApplication::restartClient.
    std::function<void()> restartClientFunction;
    // Makes the client driver on the first use. Empty means the driver on
    // the virtual host controllers, made by the application with its own
    // driver services. A factory that makes nothing leaves the application
    // without a driver, and a use request then ends with the message that
    // the drivers could not be loaded.
    std::function<std::unique_ptr<ClientDriver>()> clientDriverFactory;
};
