#include "SimulatedHostController.h"

#include <cstdint>
#include <cstdio> // for std::snprintf
#include <string>
#include <utility> // for std::exchange

#include "IOUSBHostCIControllerStateMachine.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostControllerInterface.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "SimulatedUsbHost.h"
#include "VirtualPortRegistry.h"

namespace {

// How long an idle thread of the controller sleeps before it looks at its
// queue again, should a wake-up have been lost.
constexpr auto kIdleWait = std::chrono::seconds { 1 };

std::string nameOf(const IOUSBHostCIMessage& command)
{
    return std::string(IOUSBHostCIMessageTypeToString(command.type())) + " (data0 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(command.data0));
        return std::string(text);
    }() + ")";
}

} // namespace

SimulatedHostController::SimulatedHostController(IOUSBHostControllerInterface& controller,
    std::uint8_t portCount, CommandHandler commandHandler, DoorbellHandler doorbellHandler)
    : controller_(controller)
    , portCount_(portCount)
    , commandHandler_(std::move(commandHandler))
    , doorbellHandler_(std::move(doorbellHandler))
    , controllerStateMachine_(std::make_unique<IOUSBHostCIControllerStateMachine>(*this))
{
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        ports_.push_back(std::make_unique<IOUSBHostCIPortStateMachine>(*this, port));
}

SimulatedHostController::~SimulatedHostController()
{
    stop();
}

void SimulatedHostController::start()
{
    registerPorts();
    // Each thread keeps its own hold on the flag: it reads it after a
    // handler, when the controller may be gone.
    commandThread_ = startLoggedThread([this, released = released_] { commandThreadRoutine(*released); });
    doorbellThread_ = startLoggedThread([this, released = released_] { doorbellThreadRoutine(*released); });
    systemThread_ = startLoggedThread([this, released = released_] { systemThreadRoutine(*released); });
    queueJob([this] { powerOn(); });
}

void SimulatedHostController::stop()
{
    {
        MutexLock lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        // A doorbell delivered inline on another thread finishes first, as
        // a handler on the doorbell thread does before the join below.
        lock.wait(doorbellIdle_, [this] {
            mutex_.assertHeld();
            return !inlineDoorbell_ || *inlineDoorbell_ == std::this_thread::get_id();
        });
    }
    commandsChanged_.notify_all();
    doorbellsChanged_.notify_all();
    jobsChanged_.notify_all();
    answered_.notify_all();
    stateChanged_.notify_all();
    // A handler that runs now finishes what it does; only once the threads
    // have ended is the controller gone for the rules.
    for (std::thread* thread : { &commandThread_, &doorbellThread_, &systemThread_ }) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id()) {
            SimulatedUsbHost::instance().reportViolation(
                "a controller was destroyed from its own handler thread");
            // It cannot join itself: it ends once its handler returns,
            // without touching the controller again, and the host joins it.
            released_->store(true);
            SimulatedUsbHost::instance().adoptThread(std::move(*thread));
        } else {
            thread->join();
        }
    }
    // The endpoints hold this object; letting go of them here ends that
    // cycle. They are released outside the lock.
    std::map<std::uint16_t, std::shared_ptr<IOUSBHostCIEndpointStateMachine>> endpoints;
    {
        MutexLock lock(mutex_);
        destroyed_ = true;
        // Whoever waits for a transfer hears that it ended.
        for (auto& [key, endpoint] : endpoints_)
            endpoint->endTransfersLocked(IOUSBHostCIMessageStatusOffline);
        endpoints.swap(endpoints_);
        devices_.clear();
    }
    stateChanged_.notify_all();
    // The devices went with the controller, and so do its ports.
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        withdrawFunctions(port);
    unregisterPorts();
}

std::uint32_t SimulatedHostController::portLocationId(std::uint8_t port) const
{
    return controller_.locationId() | (static_cast<std::uint32_t>(port) << kPortLocationShift);
}

void SimulatedHostController::registerPorts()
{
    std::vector<std::uint64_t> registered;
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        registered.push_back(VirtualPortRegistry::instance().registerVirtualPort(portLocationId(port), port));
    MutexLock lock(mutex_);
    virtualPorts_.insert(virtualPorts_.end(), registered.begin(), registered.end());
}

void SimulatedHostController::unregisterPorts()
{
    std::vector<std::uint64_t> registered;
    {
        MutexLock lock(mutex_);
        registered.swap(virtualPorts_);
    }
    for (const std::uint64_t id : registered)
        static_cast<void>(VirtualPortRegistry::instance().unregisterVirtualPort(id));
}

bool SimulatedHostController::stopped() const
{
    MutexLock lock(mutex_);
    return destroyed_;
}

// Threads ------------------------------------------------------------------

void SimulatedHostController::commandThreadRoutine(const std::atomic<bool>& released)
{
    for (;;) {
        IOUSBHostCIMessage command;
        {
            MutexLock lock(mutex_);
            (void)lock.waitFor(commandsChanged_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || !commands_.empty();
            });
            if (stopping_)
                return;
            if (commands_.empty())
                continue;
            command = commands_.front();
            commands_.pop_front();
        }
        commandHandler_(controller_, command);
        if (released)
            return;
    }
}

void SimulatedHostController::doorbellThreadRoutine(const std::atomic<bool>& released)
{
    std::vector<std::uint32_t> batch;
    for (;;) {
        batch.clear();
        {
            MutexLock lock(mutex_);
            (void)lock.waitFor(doorbellsChanged_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || (!doorbells_.empty() && !doorbellBusy_);
            });
            if (stopping_)
                return;
            if (doorbells_.empty() || doorbellBusy_)
                continue;
            batch.assign(doorbells_.begin(), doorbells_.end());
            doorbells_.clear();
            doorbellBusy_ = true;
        }
        doorbellHandler_(controller_, batch.data(), static_cast<std::uint32_t>(batch.size()));
        if (released)
            return;
        MutexLock lock(mutex_);
        doorbellBusy_ = false;
    }
}

void SimulatedHostController::systemThreadRoutine(const std::atomic<bool>& released)
{
    for (;;) {
        Job job;
        {
            MutexLock lock(mutex_);
            (void)lock.waitFor(jobsChanged_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || !jobs_.empty();
            });
            if (stopping_)
                return;
            if (jobs_.empty())
                continue;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            jobRunning_ = true;
        }
        if (!job)
            return;
        job();
        if (released)
            return;
        {
            MutexLock lock(mutex_);
            jobRunning_ = false;
        }
        stateChanged_.notify_all();
    }
}

void SimulatedHostController::queueJob(Job job)
{
    {
        MutexLock lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    jobsChanged_.notify_one();
}

void SimulatedHostController::ring(std::uint32_t doorbell)
{
    MutexLock lock(mutex_);
    if (stopping_)
        return;
    ringQueued(lock, doorbell);
}

void SimulatedHostController::ringQueued(MutexLock& lock, std::uint32_t doorbell)
{
    if (doorbellBusy_ || !doorbells_.empty()) {
        doorbells_.push_back(doorbell);
        lock.unlock();
        doorbellsChanged_.notify_one();
        return;
    }
    // Nothing is being delivered: the handler, which queues the doorbell
    // for its endpoint or at most sends its transfer's request, never
    // waiting for the reply, runs right here. Handing it to the doorbell
    // thread cost a wake-up and a context switch per transfer.
    doorbellBusy_ = true;
    inlineDoorbell_ = std::this_thread::get_id();
    lock.unlock();
    doorbellHandler_(controller_, &doorbell, 1);
    lock.lock();
    doorbellBusy_ = false;
    inlineDoorbell_.reset();
    if (stopping_) {
        // Woken under the lock: stop() may let the controller go as soon
        // as it sees this delivery over.
        doorbellIdle_.notify_all();
        lock.unlock();
        return;
    }
    const bool more = !doorbells_.empty();
    lock.unlock();
    if (more)
        doorbellsChanged_.notify_one();
}

// Commands -----------------------------------------------------------------

std::optional<std::uint8_t> SimulatedHostController::issueCommand(const IOUSBHostCIMessage& command)
{
    const auto answer = issue(command);
    if (!answer)
        return std::nullopt;
    return answer->status;
}

std::optional<SimulatedHostController::Answer> SimulatedHostController::issue(
    const IOUSBHostCIMessage& command)
{
    const auto limit = SimulatedUsbHost::instance().answerLimit();
    MutexLock issuing(issueMutex_);
    MutexLock lock(mutex_);
    if (stopping_)
        return std::nullopt;
    outstanding_ = Outstanding { command };
    commands_.push_back(command);
    commandsChanged_.notify_one();
    (void)lock.waitFor(answered_, limit, [this] {
        mutex_.assertHeld();
        return stopping_ || outstanding_->answered;
    });
    std::optional<Answer> answer;
    if (outstanding_->answered) {
        answer = Answer { outstanding_->status, outstanding_->deviceAddress };
        lastAnswered_ = command;
    }
    const bool stopping = stopping_;
    outstanding_.reset();
    lock.unlock();
    if (!answer && !stopping)
        SimulatedUsbHost::instance().reportViolation(
            nameOf(command) + " was not answered within " + std::to_string(limit.count()) + " ms");
    return answer;
}

bool SimulatedHostController::takeAnswer(const IOUSBHostCIMessage& command, std::uint8_t status,
    std::uint8_t deviceAddress, const std::function<void()>& onAccepted)
{
    bool twice = false;
    {
        MutexLock lock(mutex_);
        if (outstanding_ && outstanding_->command == command && !outstanding_->answered) {
            outstanding_->answered = true;
            outstanding_->status = status;
            outstanding_->deviceAddress = deviceAddress;
            onAccepted();
            answered_.notify_all();
            return true;
        }
        // The system stopped waiting because the controller is going away;
        // a handler that was still at work may finish it, as stop() allows,
        // and its answer reaches no one.
        if (stopping_ && !outstanding_)
            return false;
        twice = (outstanding_ && outstanding_->command == command)
            || (lastAnswered_ && *lastAnswered_ == command);
    }
    SimulatedUsbHost::instance().reportViolation(
        nameOf(command) + (twice ? " was answered twice" : " was answered but is not waiting for an answer"));
    return false;
}
