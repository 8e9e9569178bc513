#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FakeDriverServices.h"
#include "Message.h"
#include "MessageType.h"

class ClientDriver;

// Fake services whose server answers the driver's requests at once, as a
// server with one simple device would: port resets with a chosen status (or
// not at all), control requests with the device's descriptors. Bulk and
// interrupt transfers are kept unanswered, so a test can hold a transfer
// open and answer it itself. Every message sent is kept for the test to
// wait for.
//
// The answers are queued from inside the driver's send, on the thread of
// the request, before its waiter sleeps: the driver must cope with a reply
// that comes back that fast.
class ScriptedDeviceServices : public FakeDriverServices {
public:
    // The device: one configuration with a mass-storage interface and a
    // bulk endpoint each way.
    static constexpr std::uint8_t kBulkIn = 0x81;
    static constexpr std::uint8_t kBulkOut = 0x02;
    [[nodiscard]] static std::vector<std::uint8_t> deviceDescriptor();
    [[nodiscard]] static std::vector<std::uint8_t> configuration();
    // The server's bind acknowledgement of the device at that address, with
    // the speed code of the wire (0 low, 1 full, 2 high, 3 super).
    [[nodiscard]] static std::unique_ptr<Message> bindAck(std::uint32_t address, std::uint8_t speedCode);

    void setDriver(ClientDriver* driver);
    // The status of the port-reset answers; nothing: the server stays silent.
    void setPortResetStatus(std::optional<std::int32_t> status);
    void setAnswerControl(bool answer);

    // Takes out the oldest kept message of the type, waiting for it up to
    // the limit; null when none came.
    [[nodiscard]] std::unique_ptr<Message> waitForSent(
        MessageType type, std::chrono::milliseconds limit = std::chrono::seconds { 10 });
    [[nodiscard]] std::size_t sentCount(MessageType type) const;

    bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message) override;

private:
    [[nodiscard]] std::unique_ptr<Message> answerFor(const Message& request) const;

    mutable std::mutex mutex_;
    std::condition_variable sentChanged_;
    ClientDriver* driver_ = nullptr; // guarded by mutex_
    std::optional<std::int32_t> portResetStatus_ { 0 }; // guarded by mutex_
    bool answerControl_ = true; // guarded by mutex_
    std::deque<std::unique_ptr<Message>> kept_; // guarded by mutex_
};
