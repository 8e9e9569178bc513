#pragma once

#include <atomic>

#include <wx/eventfilter.h>

// Once the process is going down, what servers report is news for nobody:
// this filter then drops their events before any handler sees them, those
// each connection posted through its throttle (device reports, notices and
// messages to display, replies) and every BUS_DEVICE_EVENT. A hostile server
// can have a hundred thousand device reports waiting on the bus, or fill a
// connection's queues with messages to display that its close then posts
// all at once; each step of the shut-down is itself a bus event queued
// behind them, so without this the process would first handle every one.
// Dropping one costs the toolkit's dequeue alone.
//
// Every other event passes: the shut-down chain, the connections' closed
// events it waits for, and the local interface's requests.
//
// Installed for the lifetime of the object, on the thread that dispatches
// events; close() may be called from any thread (the signal thread closes it
// the moment SIGTERM arrives, ahead of everything already queued).
class ShutdownEventFilter : public wxEventFilter {
public:
    ShutdownEventFilter();
    ~ShutdownEventFilter() override;

    ShutdownEventFilter(const ShutdownEventFilter&) = delete;
    ShutdownEventFilter& operator=(const ShutdownEventFilter&) = delete;
    ShutdownEventFilter(ShutdownEventFilter&&) = delete;
    ShutdownEventFilter& operator=(ShutdownEventFilter&&) = delete;

    // From now on servers' events are dropped. Async-signal-safe.
    void close() { closed_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool closed() const { return closed_.load(std::memory_order_relaxed); }

    int FilterEvent(wxEvent& event) override;

private:
    std::atomic<bool> closed_ { false };
};
