#pragma once

#include <atomic>

class DriverMessageSink;

// The application's place for its client driver as the connections see
// it. The driver is made on the first use of a device, long after the
// connections started, so every connection reads the slot afresh for each
// driver message: one acquire load, no lock. The application fills it
// once the driver is attached, so no connection can take hold of a driver
// that is destroyed for failing to attach, and empties it before the
// driver is deleted.
class DriverSinkSlot {
public:
    DriverSinkSlot() = default;
    ~DriverSinkSlot() = default;

    DriverSinkSlot(const DriverSinkSlot&) = delete;
    DriverSinkSlot& operator=(const DriverSinkSlot&) = delete;
    DriverSinkSlot(DriverSinkSlot&&) = delete;
    DriverSinkSlot& operator=(DriverSinkSlot&&) = delete;

    // Main thread. Publishes the sink (null empties the slot); a reader
    // that sees it sees the whole attached driver.
    void set(DriverMessageSink* sink) { sink_.store(sink, std::memory_order_release); }
    // Any thread. The sink, or null while there is none.
    [[nodiscard]] DriverMessageSink* get() const { return sink_.load(std::memory_order_acquire); }

private:
    std::atomic<DriverMessageSink*> sink_ { nullptr };
};
