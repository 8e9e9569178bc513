#pragma once

#include <chrono>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/event.h>
#include <wx/timer.h>

#include "BusEventId.h"
#include "BusThrottle.h"
#include "Mutex.h"

// What a dongle's link threads tell the main loop, coalesced. A dongle, or
// a server forging its serial data, can send short frames at the line's
// speed and keep its watchdog satisfied: one bus event per frame would
// grow the main loop's queue without bound and starve the main thread.
// So each kind of news waits here as its latest value (or, for a count,
// the sum), and the main loop is woken for it at most once at a time, and
// handed the news at most once each spacing: a dongle has at most one
// wake-up and one bus event of each kind waiting on the main loop,
// whatever it sends.
//
// News of one kind may be given under a tag of its own, which a later
// value of that kind does not replace (a state the viewer must see even
// when another follows at once). The news goes out in the order of its
// last arrival.
//
// Threads: post() from any thread; the wake-up, the spacing's timer and
// destruction on the main thread.
class DongleEventMailbox : public wxEvtHandler {
public:
    static constexpr auto kSpacing = std::chrono::milliseconds { 50 };

    enum class Merge { latest, sum };

    // deliver posts one kind's news on the bus; main thread.
    explicit DongleEventMailbox(
        std::function<void(BusEventId id, std::int32_t value)> deliver, std::chrono::milliseconds spacing = kSpacing);
    ~DongleEventMailbox() override;

    DongleEventMailbox(const DongleEventMailbox&) = delete;
    DongleEventMailbox& operator=(const DongleEventMailbox&) = delete;
    DongleEventMailbox(DongleEventMailbox&&) = delete;
    DongleEventMailbox& operator=(DongleEventMailbox&&) = delete;

    // Any thread; never waits.
    void post(BusEventId id, std::int32_t value, Merge merge = Merge::latest, int tag = 0) QV_EXCLUDES(mutex_);

    // The events of this mailbox on the main loop now: the wake-up, and
    // the bus events handed on and not yet dispatched. Any thread.
    [[nodiscard]] std::size_t pendingEvents() const QV_EXCLUDES(mutex_);

    // The throttle a delivery posts its bus events through, to count them
    // (it never holds a poster back).
    [[nodiscard]] const std::shared_ptr<BusThrottle>& counted() const { return counted_; }

private:
    struct News {
        BusEventId id;
        int tag;
        std::int32_t value;
    };

    // Main thread: hands on what waits, then waits out the spacing.
    void deliverWaiting();
    void onSpacingEnd(wxTimerEvent& event);

    const std::function<void(BusEventId, std::int32_t)> deliver_;
    const std::chrono::milliseconds spacing_;
    const std::shared_ptr<BusThrottle> counted_;

    mutable Mutex mutex_;
    std::vector<News> waiting_ QV_GUARDED_BY(mutex_);
    // A wake-up is queued, or the spacing runs: news that comes now waits
    // for its end.
    bool awake_ QV_GUARDED_BY(mutex_) = false;
    bool wakeUpQueued_ QV_GUARDED_BY(mutex_) = false;

    wxTimer spacingTimer_; // main thread
};
