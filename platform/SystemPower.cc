/*
 * Sends power messages to registered clients and records their acknowledgements. deliver() posts
 * to each client's port, the client answers with allowPowerChange(), and that wakes
 * waitForAcknowledgement(). Clients come and go through add() and remove(), which only the friend
 * PowerRegistration can reach.
 */
#include "SystemPower.h"

#include <algorithm>
#include <utility> // for std::exchange

#include "MutexLock.h"
#include "NotificationPort.h"

SystemPower& SystemPower::instance()
{
    static SystemPower system;
    return system;
}

void SystemPower::deliver(PowerMessage message, std::intptr_t argument)
{
    MutexLock lock(mutex_);
    // Posted under the lock, so that two deliveries from different threads
    // reach every client in the same order.
    for (const Client& client : clients_) {
        // A client whose port is gone is skipped but still counts as registered until remove().
        // The closure copies callback and reference, so it does not depend on the entry in
        // clients_.
        if (auto port = client.port.lock()) {
            port->post([callback = client.callback, reference = client.reference, message, argument] {
                callback(reference, message, argument);
            });
        }
    }
}

void SystemPower::failNextRegistration()
{
    MutexLock lock(mutex_);
    refuseNext_ = true;
}

std::size_t SystemPower::registrations() const
{
    MutexLock lock(mutex_);
    return clients_.size();
}

std::vector<SystemPower::Acknowledgement> SystemPower::acknowledgements() const
{
    MutexLock lock(mutex_);
    return acknowledgements_;
}

bool SystemPower::waitForAcknowledgement(std::intptr_t argument, std::chrono::milliseconds timeout) const
{
    MutexLock lock(mutex_);
    // The whole record is searched, so an argument acknowledged earlier satisfies the wait at
    // once; call reset() before reusing an argument.
    return lock.waitFor(acknowledged_, timeout, [this, argument] {
        mutex_.assertHeld();
        return std::any_of(acknowledgements_.begin(), acknowledgements_.end(),
            [argument](const Acknowledgement& ack) { return ack.argument == argument; });
    });
}

// The numbering goes on too, so connections still open keep numbers of their own.
void SystemPower::reset()
{
    MutexLock lock(mutex_);
    acknowledgements_.clear();
    refuseNext_ = false;
}

void SystemPower::allowPowerChange(std::uint32_t rootConnection, std::intptr_t argument)
{
    {
        MutexLock lock(mutex_);
        const bool open = std::any_of(clients_.begin(), clients_.end(),
            [rootConnection](const Client& client) { return client.rootConnection == rootConnection; });
        // Returning here records nothing and wakes nobody.
        if (!open)
            return;
        acknowledgements_.push_back({ rootConnection, argument });
    }
    // Waiters may want different arguments, so all are woken and each checks for its own. The lock
    // is released first, so they need not block on it.
    acknowledged_.notify_all();
}

std::uint32_t SystemPower::add(
    const std::shared_ptr<NotificationPort>& port, void* reference, PowerRegistration::Callback callback)
{
    MutexLock lock(mutex_);
    // Reading the flag also clears it, so one refusal uses it up, without spending a number. When
    // numbers wrap, 4294967295 is followed by 1.
    if (std::exchange(refuseNext_, false))
        return 0;
    // 0 means "no connection" to the client, so the numbering skips it when
    // it wraps.
    do
        ++lastRootConnection_;
    while (lastRootConnection_ == 0);
    clients_.push_back({ lastRootConnection_, port, reference, callback });
    return lastRootConnection_;
}

void SystemPower::remove(std::uint32_t rootConnection)
{
    MutexLock lock(mutex_);
    std::erase_if(
        clients_, [rootConnection](const Client& client) { return client.rootConnection == rootConnection; });
}
