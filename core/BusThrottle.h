#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// Bounds how many events of one poster wait on the bus at a time.
//
// A server decides how many device reports it sends, and the main thread
// handles each in its turn: a poster that outruns the main thread would
// leave tens of thousands of reports queued there, ahead of everything else
// (the local interface's requests, SIGTERM's exit request, the shut-down's
// steps), and use memory without limit. With a throttle the poster waits
// instead, so it reads no further from its server: the stream's own flow
// control then holds the server back.
//
// Posting takes a place (acquire) and the event gives it back when the
// toolkit deletes it, after its dispatch or when it is dropped unhandled.
// A closed throttle never waits again and refuses every place, so a poster
// that is told to stop cannot hang in it.
//
// Shared by the poster and its events (std::shared_ptr): events may outlive
// the poster.
class BusThrottle {
public:
    // How long one wait lasts before the closed flag is looked at again; a
    // close wakes the waiter at once, this only bounds a lost wake-up.
    static constexpr auto kWaitStep = std::chrono::milliseconds { 100 };

    // Whether the events posted through it are still worth handling once
    // the process is going down. A server's news is not: each step of the
    // shut-down is a bus event queued behind it, and what a flood left in a
    // connection's queues would otherwise be worked through first.
    enum class AtExit { Handled, Dropped };

    explicit BusThrottle(std::size_t limit, AtExit atExit = AtExit::Handled);

    BusThrottle(const BusThrottle&) = delete;
    BusThrottle& operator=(const BusThrottle&) = delete;
    BusThrottle(BusThrottle&&) = delete;
    BusThrottle& operator=(BusThrottle&&) = delete;

    // Waits for a place while limit events wait undispatched; false, at
    // once, when the throttle is or becomes closed.
    [[nodiscard]] bool acquire() QV_EXCLUDES(mutex_);
    // Gives a place back; any thread.
    void release() QV_EXCLUDES(mutex_);
    // Ends every wait; acquire refuses from now on.
    void close() QV_EXCLUDES(mutex_);
    [[nodiscard]] bool closed() const QV_EXCLUDES(mutex_);
    // Events posted through this throttle and not yet deleted.
    [[nodiscard]] std::size_t waiting() const QV_EXCLUDES(mutex_);
    [[nodiscard]] AtExit atExit() const { return atExit_; }

private:
    const std::size_t limit_;
    const AtExit atExit_;
    mutable Mutex mutex_;
    std::condition_variable changed_; // inFlight_, closed_
    std::size_t inFlight_ QV_GUARDED_BY(mutex_) = 0;
    bool closed_ QV_GUARDED_BY(mutex_) = false;
};
