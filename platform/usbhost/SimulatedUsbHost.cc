/*
 * Keeps the state shared by the simulated controllers and the tests, with one mutex guarding all
 * of it. Methods hold that mutex only to change or copy members, so callers get snapshots that may
 * be out of date once returned. Failure injections work in pairs: a test arms one through a fail,
 * refuse or after method, and the matching take method hands it out and uses it up. Controllers
 * are held weakly, so being listed here doesn't keep one alive. Joining threads and running
 * injected steps happen outside the mutex, since either may call back into the host.
 */
#include "SimulatedUsbHost.h"

#include <algorithm>
#include <string>
#include <utility> // for std::exchange, std::move

#include <wx/log.h>

#include "IOUSBHostControllerInterface.h"
#include "LogFront.h"
#include "MutexLock.h"

SimulatedUsbHost& SimulatedUsbHost::instance()
{
    // Built on the first call, which the language makes safe when several threads race for it, and
    // destroyed at process exit.
    static SimulatedUsbHost host;
    return host;
}

SimulatedUsbHost::~SimulatedUsbHost()
{
    // Destroying a std::thread that is still joinable terminates the process, so the joins must
    // come before the members are destroyed.
    joinAdoptedThreads();
}

void SimulatedUsbHost::adoptThread(std::thread thread)
{
    MutexLock lock(mutex_);
    adoptedThreads_.push_back(std::move(thread));
}

std::size_t SimulatedUsbHost::joinAdoptedThreads()
{
    // Swapping the list out under the lock gives each thread to one caller only, so two concurrent
    // calls can't join the same one. A thread adopted after the swap waits for the next call.
    std::vector<std::thread> threads;
    {
        MutexLock lock(mutex_);
        threads.swap(adoptedThreads_);
    }
    std::size_t joined = 0;
    std::vector<std::thread> own;
    for (std::thread& thread : threads) {
        // An adopted thread that calls this is still in its last handler.
        if (thread.get_id() == std::this_thread::get_id()) {
            own.push_back(std::move(thread));
            continue;
        }
        // Without the lock: the ending thread may still report a violation.
        thread.join();
        ++joined;
    }
    // The caller's own thread goes back on the list, uncounted, so a later call from another
    // thread can join it.
    if (!own.empty()) {
        MutexLock lock(mutex_);
        for (std::thread& thread : own)
            adoptedThreads_.push_back(std::move(thread));
    }
    return joined;
}

std::vector<std::shared_ptr<IOUSBHostControllerInterface>> SimulatedUsbHost::controllers() const
{
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<IOUSBHostControllerInterface>> live;
    for (const auto& attached : controllers_) {
        // The lock fails for a controller whose last owner has let go but which hasn't been
        // detached yet; it is left out.
        if (auto controller = attached.controller.lock())
            live.push_back(std::move(controller));
    }
    return live;
}

void SimulatedUsbHost::reportViolation(const std::string& what)
{
    // Logged before the mutex is taken, so no other host call waits on the logging.
    QV_LOG_ERROR("Simulated USB host: %s", what);
    MutexLock lock(mutex_);
    violations_.push_back(what);
}

std::vector<std::string> SimulatedUsbHost::violations() const
{
    MutexLock lock(mutex_);
    return violations_;
}

void SimulatedUsbHost::clearViolations()
{
    MutexLock lock(mutex_);
    violations_.clear();
}

std::chrono::milliseconds SimulatedUsbHost::answerLimit() const
{
    MutexLock lock(mutex_);
    return answerLimit_;
}

void SimulatedUsbHost::setAnswerLimit(std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    answerLimit_ = limit;
}

void SimulatedUsbHost::failNextControllerCreate(long code)
{
    failControllerCreateAfter(0, code);
}

void SimulatedUsbHost::failControllerCreateAfter(unsigned successes, long code)
{
    MutexLock lock(mutex_);
    // A second call replaces a pending failure instead of queueing behind it. A code of 0 means
    // that no failure is armed.
    controllerCreatesToPass_ = successes;
    controllerCreateFailure_ = code;
}

void SimulatedUsbHost::failNextDeviceCreate()
{
    MutexLock lock(mutex_);
    ++deviceCreateFailures_;
}

void SimulatedUsbHost::failNextEndpointCreate()
{
    MutexLock lock(mutex_);
    ++endpointCreateFailures_;
}

void SimulatedUsbHost::refuseNextCommand(std::uint8_t type)
{
    MutexLock lock(mutex_);
    refusals_.push_back(type);
}

void SimulatedUsbHost::afterNextAnswer(std::uint8_t type, std::function<void()> step)
{
    MutexLock lock(mutex_);
    afterAnswerSteps_.emplace_back(type, std::move(step));
}

void SimulatedUsbHost::resetInjections()
{
    // Declared before the lock and so destroyed after it is released: whatever the dropped steps
    // captured is destroyed without the mutex held. Violations, disks and recorded runs are not
    // touched here.
    std::vector<std::pair<std::uint8_t, std::function<void()>>> steps;
    MutexLock lock(mutex_);
    steps.swap(afterAnswerSteps_);
    answerLimit_ = kDefaultAnswerLimit;
    controllerCreateFailure_ = 0;
    controllerCreatesToPass_ = 0;
    deviceCreateFailures_ = 0;
    endpointCreateFailures_ = 0;
    refusals_.clear();
}

long SimulatedUsbHost::takeControllerCreateFailure()
{
    MutexLock lock(mutex_);
    // After failControllerCreateAfter(2, code), two calls return 0 and count down 2, 1, 0; the
    // third returns the code and clears it, and the fourth returns 0 again.
    if (controllerCreateFailure_ != 0 && controllerCreatesToPass_ > 0) {
        --controllerCreatesToPass_;
        return 0;
    }
    return std::exchange(controllerCreateFailure_, 0);
}

bool SimulatedUsbHost::takeDeviceCreateFailure()
{
    MutexLock lock(mutex_);
    if (deviceCreateFailures_ == 0)
        return false;
    --deviceCreateFailures_;
    return true;
}

bool SimulatedUsbHost::takeEndpointCreateFailure()
{
    MutexLock lock(mutex_);
    if (endpointCreateFailures_ == 0)
        return false;
    --endpointCreateFailures_;
    return true;
}

std::function<void()> SimulatedUsbHost::takeAfterAnswerStep(std::uint8_t type)
{
    MutexLock lock(mutex_);
    // Takes the oldest step of this type and leaves the others, so several steps for one type go
    // to successive answers in the order they were added.
    const auto found = std::find_if(
        afterAnswerSteps_.begin(), afterAnswerSteps_.end(), [type](const auto& entry) { return entry.first == type; });
    if (found == afterAnswerSteps_.end())
        return {};
    std::function<void()> step = std::move(found->second);
    afterAnswerSteps_.erase(found);
    return step;
}

bool SimulatedUsbHost::takeCommandRefusal(std::uint8_t type)
{
    MutexLock lock(mutex_);
    // Only the first match is used up: with 3, 5, 3 armed, taking 3 leaves 5, 3.
    const auto found = std::find(refusals_.begin(), refusals_.end(), type);
    if (found == refusals_.end())
        return false;
    refusals_.erase(found);
    return true;
}

void SimulatedUsbHost::attach(const std::shared_ptr<IOUSBHostControllerInterface>& controller)
{
    MutexLock lock(mutex_);
    // Entries of dead controllers are pruned here too, so the list stays short; a later detach of
    // one finds nothing and does no harm.
    std::erase_if(controllers_, [](const Attached& attached) { return attached.controller.expired(); });
    controllers_.push_back({ controller.get(), controller });
}

void SimulatedUsbHost::detach(const IOUSBHostControllerInterface* controller)
{
    MutexLock lock(mutex_);
    // No weak_ptr is locked here: the last owner may be destroying the
    // controller right now, and its destruction detaches it.
    std::erase_if(
        controllers_, [controller](const Attached& attached) { return attached.address == controller; });
}

std::string SimulatedUsbHost::mountDisk(std::uint32_t controllerLocation, std::uint8_t port)
{
    MutexLock lock(mutex_);
    // The counter starts at 1 and is raised first, so the first disk is disk2. Unmounting doesn't
    // lower it, so a name isn't reused.
    std::string bsdName = "disk" + std::to_string(++lastDiskNumber_);
    disks_.push_back(MountedDisk { .bsdName = bsdName, .controllerLocation = controllerLocation, .port = port });
    return bsdName;
}

bool SimulatedUsbHost::unmountDisk(const std::string& bsdName)
{
    MutexLock lock(mutex_);
    return std::erase_if(disks_, [&](const MountedDisk& disk) { return disk.bsdName == bsdName; }) > 0;
}

void SimulatedUsbHost::forgetDisksOf(std::uint32_t controllerLocation, std::uint8_t port)
{
    MutexLock lock(mutex_);
    // Both location and port must match, as different controllers can use the same port number.
    // Every disk on that port goes, and having none is fine.
    std::erase_if(disks_, [&](const MountedDisk& disk) {
        return disk.controllerLocation == controllerLocation && disk.port == port;
    });
}

std::vector<SimulatedUsbHost::MountedDisk> SimulatedUsbHost::mountedDisks() const
{
    MutexLock lock(mutex_);
    return disks_;
}

void SimulatedUsbHost::recordDiskUtilityRun(std::vector<std::string> arguments)
{
    MutexLock lock(mutex_);
    diskUtilityRuns_.push_back(std::move(arguments));
}

std::vector<std::vector<std::string>> SimulatedUsbHost::diskUtilityRuns() const
{
    MutexLock lock(mutex_);
    return diskUtilityRuns_;
}

void SimulatedUsbHost::clearDiskUtilityRuns()
{
    MutexLock lock(mutex_);
    diskUtilityRuns_.clear();
}
