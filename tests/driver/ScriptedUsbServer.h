#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeDriverServices.h"
#include "MessageType.h"

class ClientDriver;

// The server of one used device, inside the test process: every driver
// request the client driver sends for it is answered on the spot through
// the driver queue, as a small vendor device would answer (descriptors,
// set configuration, a vendor control loopback, bulk OUT 0x02 echoed back
// on bulk IN 0x81, endpoint resets). A test's script can keep a request
// unanswered or answer it with bytes of its own, and every request is kept
// so the test can read what went on the wire.
class ScriptedUsbServer : public FakeDriverServices {
public:
    static constexpr std::uint16_t kConnectionId = 1;
    static constexpr std::uint32_t kAddress = 9; // the device's address on its server

    using Bytes = std::vector<std::uint8_t>;
    // What the server does with one request.
    struct Answer {
        enum class Kind : std::uint8_t { AsDevice, Silent, Payload };
        Kind kind = Kind::AsDevice;
        Bytes payload; // Payload: the reply's payload, from byte 33
    };
    using Script = std::function<Answer(const Message& request)>;

    ScriptedUsbServer();

    void attach(ClientDriver* driver);
    void setScript(Script script);

    // The server's acknowledgement of a use of the device: status, speed
    // code 2 (high speed) and the descriptors.
    [[nodiscard]] static std::unique_ptr<Message> bindAck();
    [[nodiscard]] static const Bytes& deviceDescriptor();
    [[nodiscard]] static const Bytes& configuration();

    // Copies of every request that reached the server, oldest first.
    [[nodiscard]] std::vector<Bytes> requests() const;
    // Those of one type.
    [[nodiscard]] std::vector<Bytes> requests(MessageType type) const;
    // Waits until count requests of the type have come; false when the
    // limit passes first.
    bool waitForRequests(
        MessageType type, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds { 20 });
    // Answers a request that the script kept unanswered.
    void answer(const Bytes& request, const Bytes& payload);

    bool sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message) override;

    // Payload builders of the replies.
    [[nodiscard]] static Bytes ctrlReply(const Bytes& request, std::int32_t status, const Bytes& data = {});
    [[nodiscard]] static Bytes bulkReply(std::int32_t result, const Bytes& data = {});

private:
    [[nodiscard]] Bytes answerAsDevice(const Message& request);
    void queueReply(MessageType type, std::uint64_t requestTag, const Bytes& payload);

    mutable std::mutex mutex_;
    std::condition_variable requestsChanged_;
    ClientDriver* driver_ = nullptr; // guarded by mutex_
    Script script_; // guarded by mutex_
    std::vector<Bytes> requests_; // guarded by mutex_
    std::deque<std::uint8_t> fifo_; // guarded by mutex_; bulk OUT data not yet read back
    Bytes vendorData_; // guarded by mutex_; the vendor loopback's last OUT data
};
