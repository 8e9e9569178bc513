/*
 * Stands in for a USB server with one vendor device and replies to the client driver from within
 * its own send call. A request is recorded, shown to the test's script, and then left unanswered,
 * answered with the script's payload or answered from the device's state; replies go back through
 * the attached driver's queue under the request's tag. The mutex guards the record, the script,
 * the driver pointer and the loopback buffers, but is free while the script or the driver runs.
 * Without an attached driver, replies are dropped.
 */
#include "ScriptedUsbServer.h"

#include <algorithm>
#include <cstring> // for std::memcpy

#include "ClientDriver.h"
#include "Message.h"
#include "MessageLayout.h"
#include "RequestLayout.h"

namespace {

constexpr std::int32_t kStall = -32;

// Bytes past the end count as zero, so a short message gives a smaller value instead of a read out
// of bounds. For example, 00 02 with width 2 gives 0x0200. The width may be at most 4.
std::uint32_t readLittleEndian(const ScriptedUsbServer::Bytes& bytes, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// Negative values arrive cast to unsigned, so -32 goes out as E0 FF FF FF.
void appendLittleEndian(ScriptedUsbServer::Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

MessageType replyTypeOf(std::uint8_t requestType)
{
    switch (requestType) {
    case MSG_CTRL_TRANSFER:
        return MSG_CTRL_TRANSFER_ACK;
    case MSG_ENDPOINT_RESET:
    case MSG_ENDPOINT_RESET_V2:
        return MSG_ENDPOINT_RESET_ACK;
    // Bulk, interrupt and stream transfers share this reply type, and so does any type not listed
    // above.
    default:
        return MSG_BULK_INT_TRANSFER_ACK;
    }
}

} // namespace

ScriptedUsbServer::ScriptedUsbServer()
{
    addConnection(kConnectionId, { 4, 2, 0 });
}

void ScriptedUsbServer::attach(ClientDriver* driver)
{
    std::lock_guard lock(mutex_);
    driver_ = driver;
}

void ScriptedUsbServer::setScript(Script script)
{
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

const ScriptedUsbServer::Bytes& ScriptedUsbServer::deviceDescriptor()
{
    static const Bytes descriptor { 18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0,
        0, 0, 1 };
    return descriptor;
}

// The total length in byte 2 must equal the bytes listed: 9 + 9 + 3 * 7 = 39.
const ScriptedUsbServer::Bytes& ScriptedUsbServer::configuration()
{
    // One vendor interface: bulk OUT 0x02, bulk IN 0x81, interrupt IN 0x83.
    static const Bytes block { 9, 2, 39, 0, 1, 1, 0, 0x80, 50, //
        9, 4, 0, 0, 3, 0xFF, 0, 0, 0, //
        7, 5, 0x02, 2, 0x00, 0x02, 0, //
        7, 5, 0x81, 2, 0x00, 0x02, 0, //
        7, 5, 0x83, 3, 0x08, 0x00, 10 };
    return block;
}

std::unique_ptr<Message> ScriptedUsbServer::bindAck()
{
    const Bytes& device = deviceDescriptor();
    const Bytes& block = configuration();
    // The 5 is a 4-byte status and a 1-byte speed code, so the payload is 5 + 18 + 39 = 62 bytes.
    auto message
        = Message::create(MSG_BIND_ACK, 5 + static_cast<std::uint32_t>(device.size() + block.size()));
    message->setDeviceAddress(kAddress);
    (void)message->write<std::int32_t>(MessageLayout::BindAck::kStatus, 1);
    (void)message->write<std::uint8_t>(MessageLayout::BindAck::kSpeed, 2);
    auto out = message->bytes().begin() + MessageLayout::BindAck::kDescriptors;
    out = std::copy(device.begin(), device.end(), out);
    std::copy(block.begin(), block.end(), out);
    return message;
}

std::vector<ScriptedUsbServer::Bytes> ScriptedUsbServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ScriptedUsbServer::Bytes> ScriptedUsbServer::requests(MessageType type) const
{
    std::lock_guard lock(mutex_);
    std::vector<Bytes> out;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
        [type](const Bytes& request) { return request[0] == type; });
    return out;
}

bool ScriptedUsbServer::waitForRequests(MessageType type, std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // Requests are never removed from the record, so the count runs from the start: after one
    // earlier request of the type, waiting for the next one takes a count of 2.
    return requestsChanged_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                   [type](const Bytes& request) { return request[0] == type; }))
            >= count;
    });
}

// Takes a recorded request, as returned by requests(), and reuses the tag at its byte 17, so the
// reply carries the same tag as the request. The payload excludes the header.
void ScriptedUsbServer::answer(const Bytes& request, const Bytes& payload)
{
    std::uint64_t tag = 0;
    std::memcpy(&tag, request.data() + 17, sizeof tag);
    queueReply(replyTypeOf(request[0]), tag, payload);
}

// Echoes the 8 setup bytes, then adds status, actual length and data: 16 bytes plus the data, so
// 34 for the device descriptor. The request must reach at least to the end of its setup packet.
ScriptedUsbServer::Bytes ScriptedUsbServer::ctrlReply(
    const Bytes& request, std::int32_t status, const Bytes& data)
{
    Bytes payload(request.begin() + kCtrlSetup, request.begin() + kCtrlSetup + 8);
    appendLittleEndian(payload, static_cast<std::uint32_t>(status));
    appendLittleEndian(payload, static_cast<std::uint32_t>(data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

ScriptedUsbServer::Bytes ScriptedUsbServer::bulkReply(std::int32_t result, const Bytes& data)
{
    Bytes payload;
    appendLittleEndian(payload, static_cast<std::uint32_t>(result));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

bool ScriptedUsbServer::sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message)
{
    if (connectionId != kConnectionId)
        return false;
    const auto bytes = message->bytes();
    Script script;
    {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(bytes.begin(), bytes.end());
        // The script is copied so it can run without the lock; it may then call requests() or
        // setScript() without deadlock, and it finds the current request already recorded.
        script = script_;
    }
    requestsChanged_.notify_all();
    Answer answer = script ? script(*message) : Answer {};
    if (answer.kind == Answer::Kind::Silent)
        return true;
    if (answer.kind == Answer::Kind::AsDevice) {
        // Held only while the device state is used. queueReply locks the same mutex, which isn't
        // recursive, so the lock must end before that call.
        std::lock_guard lock(mutex_);
        answer.payload = answerAsDevice(*message);
    }
    queueReply(replyTypeOf(message->type()), message->requestTag(), answer.payload);
    return true;
}

// Runs with mutex_ held by the caller, as it changes fifo_ and vendorData_.
ScriptedUsbServer::Bytes ScriptedUsbServer::answerAsDevice(const Message& message)
{
    const Bytes request(message.bytes().begin(), message.bytes().end());
    switch (message.type()) {
    case MSG_CTRL_TRANSFER: {
        const std::uint8_t requestType = request[kCtrlSetup];
        const std::uint8_t number = request[kCtrlSetup + 1];
        const std::uint32_t value = readLittleEndian(request, kCtrlSetup + 2, 2);
        const std::uint32_t length = readLittleEndian(request, kCtrlSetup + 6, 2);
        const auto upTo = [length](const Bytes& data) {
            return Bytes(data.begin(), data.begin() + std::min<std::size_t>(length, data.size()));
        };
        // The descriptor type is the high byte of the value: 0x0200 asks for type 2, the
        // configuration. The reply is cut to the requested length.
        if (requestType == 0x80 && number == 6 && (value >> 8) == 1)
            return ctrlReply(request, 0, upTo(deviceDescriptor()));
        if (requestType == 0x80 && number == 6 && (value >> 8) == 2)
            return ctrlReply(request, 0, upTo(configuration()));
        if (requestType == 0x00 && number == 9)
            return ctrlReply(request, 0);
        if (requestType == 0x40 && number == 1) {
            // Each vendor write replaces the last one, and reading it back leaves it in place, so
            // repeated reads return the same bytes.
            vendorData_.assign(request.begin() + kCtrlData, request.end());
            return ctrlReply(request, 0);
        }
        if (requestType == 0xC0 && number == 1)
            return ctrlReply(request, 0, upTo(vendorData_));
        return ctrlReply(request, kStall);
    }
    case MSG_BULK_INT_TRANSFER:
    case MSG_BULK_STREAM_TRANSFER: {
        const std::uint32_t endpoint = readLittleEndian(request, kBulkEndpoint, 4);
        const std::uint32_t length = readLittleEndian(request, kBulkLength, 4);
        // Only the direction bit is checked, so all endpoints share one fifo and an interrupt IN
        // also drains it.
        if ((endpoint & 0x80) == 0) {
            fifo_.insert(fifo_.end(), request.begin() + kBulkData, request.end());
            return bulkReply(static_cast<std::int32_t>(request.size() - kBulkData));
        }
        // Gives what is there without waiting: with 10 bytes stored, a read of 4 returns 4 and
        // leaves 6, and a read from an empty fifo completes at once with result 0.
        const std::size_t count = std::min<std::size_t>(length, fifo_.size());
        Bytes data(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(count));
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(count));
        return bulkReply(static_cast<std::int32_t>(count), data);
    }
    default:
        // Endpoint resets end up here and get a 4-byte zero result.
        return bulkReply(0);
    }
}

void ScriptedUsbServer::queueReply(MessageType type, std::uint64_t requestTag, const Bytes& payload)
{
    auto reply = Message::create(type, static_cast<std::uint32_t>(payload.size()));
    reply->setRequestTag(requestTag);
    reply->setDeviceAddress(kAddress);
    std::copy(payload.begin(), payload.end(), reply->payload().begin());
    ClientDriver* driver = nullptr;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    // Called outside the lock, because a driver that sends its next request from here would enter
    // sendToConnection, which locks the mutex again.
    if (driver)
        driver->queueDriverMsg(std::move(reply), kConnectionId);
}
