#include "SendQueue.h"

#include <utility> // for std::move

#include "MutexLock.h"

SendQueue::SendQueue(std::size_t limitBytes)
    : limitBytes_(limitBytes)
{
}

bool SendQueue::push(std::unique_ptr<Message> message)
{
    // The node is made and, on refusal, the message freed outside the lock,
    // so a producer never waits on the allocator behind it.
    std::list<std::unique_ptr<Message>> node;
    const std::size_t bytes = message ? message->size() : 0;
    node.push_back(std::move(message));
    bool wakeSendThread = false;
    {
        MutexLock lock(mutex_);
        // Once refused, always refused: a queue with a gap in it must never
        // reach the stream.
        if (overflowed_ || (bytes != 0 && queuedBytes_ + bytes > limitBytes_)) {
            overflowed_ = true;
            lock.unlock();
            return false;
        }
        markBusy();
        queuedBytes_ += bytes;
        entries_.splice(entries_.end(), node);
        // Behind a writer that holds the right, the send thread has nothing
        // to do yet: the writer's release or hand-over wakes it. Waking it
        // now would only cost it a context switch to find that out.
        wakeSendThread = !writing_;
    }
    if (wakeSendThread)
        changed_.notify_one();
    return true;
}

void SendQueue::pushStopMarker()
{
    std::list<std::unique_ptr<Message>> node(1);
    {
        MutexLock lock(mutex_);
        entries_.splice(entries_.end(), node);
    }
    changed_.notify_one(); // the send thread is the only waiter
}

void SendQueue::open()
{
    MutexLock lock(mutex_);
    if (!failed_)
        open_ = true;
}

bool SendQueue::claimIdle()
{
    MutexLock lock(mutex_);
    if (!open_ || !idle())
        return false;
    markBusy();
    writing_ = true;
    return true;
}

void SendQueue::releaseWriter()
{
    bool queuedMeanwhile = false;
    {
        MutexLock lock(mutex_);
        writing_ = false;
        queuedMeanwhile = !entries_.empty();
        if (idle())
            busySince_.reset();
    }
    // A thread that wrote its own message and found nothing queued behind
    // it has nothing for the send thread. Waking it anyway cost every
    // directly written message a futex wake, a context switch and a futex
    // wait more, for a thread that only found its queue still empty.
    if (queuedMeanwhile)
        changed_.notify_one();
}

void SendQueue::handOver(std::unique_ptr<Message> message, const Transport::OutgoingFrame& frame)
{
    {
        MutexLock lock(mutex_);
        queuedBytes_ += message->size();
        handedOver_ = std::move(message);
        handedOverFrame_ = frame;
        writing_ = false;
    }
    changed_.notify_one(); // the send thread is the only waiter
}

void SendQueue::fail()
{
    {
        MutexLock lock(mutex_);
        failed_ = true;
        open_ = false;
        writing_ = false;
        busySince_.reset();
    }
    changed_.notify_one(); // the send thread is the only waiter
}

std::optional<SendQueue::Work> SendQueue::take(Clock::duration wait)
{
    std::list<std::unique_ptr<Message>> node;
    Work work;
    {
        MutexLock lock(mutex_);
        // A writer that holds the right finishes first, whatever is queued.
        const bool ready = lock.waitFor(changed_, wait, [this] {
            mutex_.assertHeld();
            return failed_ || handedOver_ || (!writing_ && !entries_.empty());
        });
        if (!ready)
            return std::nullopt;
        if (failed_)
            return Work {};
        if (handedOver_) {
            queuedBytes_ -= handedOver_->size();
            work.message = std::move(handedOver_);
            work.frame = handedOverFrame_;
            handedOverFrame_.reset();
        } else {
            node.splice(node.end(), entries_, entries_.begin());
            if (node.front())
                queuedBytes_ -= node.front()->size();
            else
                open_ = false; // the stop marker: from here on, everything queues
            work.message = std::move(node.front());
        }
        work.left = entries_.size();
        writing_ = work.message != nullptr;
    }
    return work;
}

std::size_t SendQueue::size() const
{
    MutexLock lock(mutex_);
    return entries_.size();
}

std::size_t SendQueue::queuedBytes() const
{
    MutexLock lock(mutex_);
    return queuedBytes_;
}

std::optional<SendQueue::Clock::time_point> SendQueue::busySince() const
{
    MutexLock lock(mutex_);
    return busySince_;
}

bool SendQueue::idle() const
{
    return !writing_ && !handedOver_ && entries_.empty();
}

void SendQueue::markBusy()
{
    if (!busySince_ && idle())
        busySince_ = Clock::now();
}
