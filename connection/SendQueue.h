#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <list>
#include <memory>
#include <optional>

#include "Message.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "Transport.h"

// The send side of one connection: the messages waiting for the send thread,
// and the right to write to the stream, which one thread at a time holds.
//
// The send thread holds the right while it writes what it took from the
// queue. Any other thread with a message may take the right instead when the
// queue is empty and nobody writes (claimIdle) and write its message itself,
// which saves handing it over; a message that meets a write in progress
// queues behind it, so messages leave in the order they were queued. A
// writer that could not finish without waiting hands the rest of its frame
// to the send thread (handOver), which finishes it before anything queued.
//
// An empty entry (a null pointer) is the stop marker, queued like any
// message, so everything ahead of it is sent first. The queue holds at most
// limitBytes of messages: a push beyond that is refused, the message freed,
// and the queue stays refusing; the connection is closed then.
class SendQueue {
public:
    using Clock = std::chrono::steady_clock;

    // What the send thread takes: a handed-over frame to finish, a message
    // to send, or the stop.
    struct Work {
        std::unique_ptr<Message> message; // null for the stop marker
        std::optional<Transport::OutgoingFrame> frame; // a handed-over frame of message
        std::size_t left = 0; // entries still queued behind it
    };

    explicit SendQueue(std::size_t limitBytes);
    ~SendQueue() = default;

    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;
    SendQueue(SendQueue&&) = delete;
    SendQueue& operator=(SendQueue&&) = delete;

    // Appends at the tail and wakes the send thread; the queue owns the
    // message from then on. False when it would take the queue over its
    // limit: the message is freed, and so is every later one.
    [[nodiscard]] bool push(std::unique_ptr<Message> message);
    void pushStopMarker();

    // The send thread runs from open() until it takes the stop marker or a
    // write fails; only then may other threads write (claimIdle).
    void open();

    // True when the caller now holds the right to write: the send thread
    // runs, nothing is queued and nobody writes. It must end with
    // releaseWriter(), handOver() or fail().
    [[nodiscard]] bool claimIdle();
    // The holder is done; what was queued meanwhile goes to the send thread.
    void releaseWriter();
    // The holder could not finish without waiting: the send thread writes
    // the rest of the frame before anything queued.
    void handOver(std::unique_ptr<Message> message, const Transport::OutgoingFrame& frame);
    // The holder's write failed: the send thread ends, and nobody writes
    // again. What is queued stays unsent.
    void fail();

    // The send thread's next work, waiting at most `wait`; nothing when none
    // came. The stop marker and a failure come as a Work without a message;
    // after either, nobody writes again. Otherwise the send thread holds the
    // right to write until it calls releaseWriter() or fail().
    template <class Rep, class Period> [[nodiscard]] std::optional<Work> takeFor(std::chrono::duration<Rep, Period> wait)
    {
        return take(std::chrono::duration_cast<Clock::duration>(wait));
    }

    // Entries queued, the stop marker included; a handed-over frame is not
    // an entry.
    [[nodiscard]] std::size_t size() const;
    // Bytes of the messages queued or handed over.
    [[nodiscard]] std::size_t queuedBytes() const;
    // Since when something has been waiting to be sent or being written
    // without a break; nothing while the queue is idle.
    [[nodiscard]] std::optional<Clock::time_point> busySince() const;

private:
    [[nodiscard]] std::optional<Work> take(Clock::duration wait);
    [[nodiscard]] bool idle() const QV_REQUIRES(mutex_);
    void markBusy() QV_REQUIRES(mutex_);

    const std::size_t limitBytes_;

    mutable Mutex mutex_; // leaf lock: held only to splice, count and flag
    // The send thread's wait; notified only when take()'s test may have
    // turned true, so a message written directly costs it no wake-up.
    std::condition_variable changed_;
    std::list<std::unique_ptr<Message>> entries_ QV_GUARDED_BY(mutex_);
    std::unique_ptr<Message> handedOver_ QV_GUARDED_BY(mutex_);
    std::optional<Transport::OutgoingFrame> handedOverFrame_ QV_GUARDED_BY(mutex_);
    std::size_t queuedBytes_ QV_GUARDED_BY(mutex_) = 0;
    bool open_ QV_GUARDED_BY(mutex_) = false;
    bool writing_ QV_GUARDED_BY(mutex_) = false;
    bool failed_ QV_GUARDED_BY(mutex_) = false;
    bool overflowed_ QV_GUARDED_BY(mutex_) = false;
    std::optional<Clock::time_point> busySince_ QV_GUARDED_BY(mutex_);
};
