#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility> // for std::pair
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

class IOUSBHostControllerInterface;

// The operating system's side of the user-space host controllers, played by
// the process itself: this machine has no such framework, so every
// controller the client driver creates attaches to this one host object,
// which powers it, enumerates the devices connected to its ports, carries
// transfers to its endpoints and tears devices down again (each controller's
// own part of that runs in its SimulatedHostController).
//
// The host also checks the rules a controller must keep with the system:
// every command answered exactly once, transfers of an endpoint completed in
// the order they were queued, nothing used after it was destroyed. A broken
// rule is logged once as an error and kept in violations(), which tests
// read. Tests inject failures here too.
//
// One object per process; every operation is safe from any thread.
class SimulatedUsbHost {
public:
    // How long the system waits for a command's answer before it counts the
    // command as unanswered. A port reset may take the driver 7 seconds.
    static constexpr auto kDefaultAnswerLimit = std::chrono::seconds { 15 };

    static SimulatedUsbHost& instance();

    // Joins the threads it adopted, at the end of the process at the latest.
    ~SimulatedUsbHost();

    SimulatedUsbHost(const SimulatedUsbHost&) = delete;
    SimulatedUsbHost& operator=(const SimulatedUsbHost&) = delete;

    // The controllers created and not yet destroyed, in creation order.
    [[nodiscard]] std::vector<std::shared_ptr<IOUSBHostControllerInterface>> controllers() const;

    // Rule checks.
    void reportViolation(const std::string& what);
    [[nodiscard]] std::vector<std::string> violations() const;
    void clearViolations();

    // A controller that is stopped from one of its own handler threads
    // cannot join that thread, which is still running the handler; it hands
    // the thread over here instead, and the thread ends as soon as the
    // handler returns. joinAdoptedThreads joins every adopted thread but the
    // caller's own and says how many it joined; the host's destructor joins
    // the rest.
    void adoptThread(std::thread thread);
    std::size_t joinAdoptedThreads();

    [[nodiscard]] std::chrono::milliseconds answerLimit() const;
    void setAnswerLimit(std::chrono::milliseconds limit);

    // Failure injection: the next creation of that kind fails with the code
    // (a controller) or with a lack of resources (a device or an endpoint
    // state machine); the next command of the type is refused by
    // inspectCommand. Each injection is used up by one failure.
    void failNextControllerCreate(long code);
    // The same, for the creation that follows that many successful ones: a
    // caller that makes several controllers can fail a later one.
    void failControllerCreateAfter(unsigned successes, long code);
    void failNextDeviceCreate();
    void failNextEndpointCreate();
    void refuseNextCommand(std::uint8_t type);
    // Runs the step on the thread that answers the next command of the
    // type, right after the system has taken the answer and before that
    // thread goes on: where a busy machine may hold the thread up while
    // the system already acts on the answer.
    void afterNextAnswer(std::uint8_t type, std::function<void()> step);
    // Takes back every injection that has not been used up and restores
    // the answer limit, so one test does not leak into the next.
    void resetInjections();

    // The disks the system has mounted from the mass-storage functions of
    // configured devices, each named "disk<N>" with N running from 2 (the
    // machine's own disks take the lower numbers), with the location id of
    // the controller and the port the device is on.
    struct MountedDisk {
        std::string bsdName;
        std::uint32_t controllerLocation = 0;
        std::uint8_t port = 0;
    };
    // Mounts a disk of the device on that port and returns its BSD name.
    std::string mountDisk(std::uint32_t controllerLocation, std::uint8_t port);
    // False when no disk of that name is mounted.
    bool unmountDisk(const std::string& bsdName);
    // Drops the disks of the device without asking anyone, as the system
    // does when the device goes away under them.
    void forgetDisksOf(std::uint32_t controllerLocation, std::uint8_t port);
    // The disks mounted now, in mount order.
    [[nodiscard]] std::vector<MountedDisk> mountedDisks() const;

    // Every argument vector the disk utility was run with, in order.
    void recordDiskUtilityRun(std::vector<std::string> arguments);
    [[nodiscard]] std::vector<std::vector<std::string>> diskUtilityRuns() const;
    void clearDiskUtilityRuns();

    // Used by the framework objects.
    [[nodiscard]] long takeControllerCreateFailure();
    [[nodiscard]] bool takeDeviceCreateFailure();
    [[nodiscard]] bool takeEndpointCreateFailure();
    [[nodiscard]] bool takeCommandRefusal(std::uint8_t type);
    // The step to run after this answer, if one was injected; empty else.
    [[nodiscard]] std::function<void()> takeAfterAnswerStep(std::uint8_t type);
    void attach(const std::shared_ptr<IOUSBHostControllerInterface>& controller);
    void detach(const IOUSBHostControllerInterface* controller);

private:
    SimulatedUsbHost() = default;

    mutable Mutex mutex_;
    struct Attached {
        const IOUSBHostControllerInterface* address; // compared only, never followed
        std::weak_ptr<IOUSBHostControllerInterface> controller;
    };
    std::vector<Attached> controllers_ QV_GUARDED_BY(mutex_);
    std::vector<std::string> violations_ QV_GUARDED_BY(mutex_);
    std::chrono::milliseconds answerLimit_ QV_GUARDED_BY(mutex_) { kDefaultAnswerLimit };
    long controllerCreateFailure_ QV_GUARDED_BY(mutex_) = 0;
    unsigned controllerCreatesToPass_ QV_GUARDED_BY(mutex_) = 0; // before the failure
    int deviceCreateFailures_ QV_GUARDED_BY(mutex_) = 0;
    int endpointCreateFailures_ QV_GUARDED_BY(mutex_) = 0;
    std::vector<std::uint8_t> refusals_ QV_GUARDED_BY(mutex_);
    std::vector<std::pair<std::uint8_t, std::function<void()>>> afterAnswerSteps_ QV_GUARDED_BY(mutex_);
    std::vector<MountedDisk> disks_ QV_GUARDED_BY(mutex_); // in mount order
    unsigned lastDiskNumber_ QV_GUARDED_BY(mutex_) = 1;
    std::vector<std::vector<std::string>> diskUtilityRuns_ QV_GUARDED_BY(mutex_);
    std::vector<std::thread> adoptedThreads_ QV_GUARDED_BY(mutex_); // joined without it
};
