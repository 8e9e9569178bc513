#include "ListenFor.h"

#include "MutexLock.h"

ListenFor::ListenFor(std::uint32_t address, std::uint16_t connectionId, int kind)
    : address(address)
    , connectionId(connectionId)
    , kind(kind)
    , isListReverse(false)
{
}

ListenFor::ListenFor(const wxString& serverSerial)
    : address(0)
    , connectionId(0)
    , serverSerial(serverSerial)
    , kind(kUse)
    , isListReverse(true)
{
}

// Each notifies under the lock: once the lock is released the serving
// thread may see the outcome on its own and free the record.

void ListenFor::finish(const wxString& failure)
{
    MutexLock lock(mutex);
    if (done || cancelled)
        return;
    reply = failure;
    done = true;
    condition.notify_one();
}

void ListenFor::finishWithList(const wxString& list)
{
    MutexLock lock(mutex);
    if (done || cancelled)
        return;
    clientList = list;
    done = true;
    condition.notify_one();
}

void ListenFor::cancel()
{
    MutexLock lock(mutex);
    if (done)
        return;
    cancelled = true;
    condition.notify_one();
}
