/*
 * Keeps the connected capture devices and the observers to be told of new ones, all under mutex_.
 * Connecting a device copies the observers under the lock and runs the copies without it, while
 * running_ counts such notifications. Removing an observer erases it first and then waits for
 * running_ to reach 0, so that no copy of it is still running.
 */
#include "CaptureDeviceCenter.h"

#include <algorithm>
#include <chrono>
#include <utility> // for std::move

#include "MutexLock.h"

namespace {

// A lost wake-up costs one interval, not a hang.
constexpr auto kRemovalWaitStep = std::chrono::milliseconds { 100 };

} // namespace

std::string CaptureDeviceCenter::announcedName(const CaptureDevice& device)
{
    return device.localizedName + " (" + device.manufacturer + ") " + device.uniqueID;
}

CaptureDeviceCenter& CaptureDeviceCenter::instance()
{
    static CaptureDeviceCenter center;
    return center;
}

void CaptureDeviceCenter::connectCaptureDevice(const CaptureDevice& device)
{
    std::vector<Observer> observers;
    {
        MutexLock lock(mutex_);
        devices_.push_back(device);
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
        // Counted under the same lock as the copy: a removal either erases first and is missing
        // from the copy, or finds running_ above 0 and waits.
        ++running_;
    }
    // An observer posts and looks at other registries; never under our lock.
    for (const Observer& observer : observers)
        observer(device);
    {
        MutexLock lock(mutex_);
        --running_;
    }
    finished_.notify_all();
}

bool CaptureDeviceCenter::disconnectCaptureDevice(const std::string& uniqueID)
{
    MutexLock lock(mutex_);
    const auto found = std::ranges::find_if(
        devices_, [&](const CaptureDevice& device) { return device.uniqueID == uniqueID; });
    if (found == devices_.end())
        return false;
    devices_.erase(found);
    return true;
}

std::vector<CaptureDeviceCenter::CaptureDevice> CaptureDeviceCenter::connectedDevices() const
{
    MutexLock lock(mutex_);
    return devices_;
}

std::size_t CaptureDeviceCenter::observers() const
{
    MutexLock lock(mutex_);
    return observers_.size();
}

std::uint64_t CaptureDeviceCenter::addObserver(Observer observer)
{
    MutexLock lock(mutex_);
    observers_.emplace(++lastToken_, std::move(observer));
    return lastToken_;
}

bool CaptureDeviceCenter::removeObserver(std::uint64_t token)
{
    MutexLock lock(mutex_);
    // The wait covers every notification under way, not just those holding this observer. An
    // observer that removed itself would wait for the very notification it runs in.
    if (observers_.erase(token) == 0)
        return false;
    // A notification that took its copy before the erase may still be
    // running the observer.
    while (running_ > 0)
        lock.waitFor(finished_, kRemovalWaitStep);
    return true;
}
