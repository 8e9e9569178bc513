/*
 * Plays a server with one mass-storage device inside the test process. Each message the base class
 * accepts is taken back out of it, matched with an answer, kept for the test, and only then
 * answered through the driver's queue, all within the send call. One mutex guards the settings,
 * the driver pointer and the kept messages; a test waits on the condition variable until a message
 * of its type is kept. Until a driver is set, requests are kept but their answers are dropped.
 */
#include "ScriptedDeviceServices.h"

#include <algorithm>
#include <cstring> // for std::memcpy

#include "ClientDriver.h"
#include "MessageLayout.h"

namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::uint8_t kConfigurationDescriptorType = 2;
constexpr std::uint32_t kCtrlAckBaseLength = 16; // setup echoed, status, actual length

} // namespace

std::vector<std::uint8_t> ScriptedDeviceServices::deviceDescriptor()
{
    return { 18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0, 1 };
}

std::vector<std::uint8_t> ScriptedDeviceServices::configuration()
{
    // Bytes 2 and 3 hold the total length and must match the list: 9 + 9 + 7 + 7 = 32. Another
    // endpoint means raising that total and the interface's endpoint count of 2.
    return {
        9, 2, 32, 0, 1, 1, 0, 0x80, 50, // one interface
        9, 4, 0, 0, 2, 8, 6, 0x50, 0, // mass storage, bulk only
        7, 5, kBulkIn, 2, 0x00, 0x02, 0, //
        7, 5, kBulkOut, 2, 0x00, 0x02, 0, //
    };
}

std::unique_ptr<Message> ScriptedDeviceServices::bindAck(std::uint32_t address, std::uint8_t speedCode)
{
    const auto device = deviceDescriptor();
    const auto config = configuration();
    // The part of the payload ahead of the descriptors; the message must have room for it plus 18
    // + 32 descriptor bytes.
    constexpr std::uint32_t kBeforeDescriptors
        = MessageLayout::BindAck::kDescriptors - MessageLayout::kPayload;
    auto message = Message::create(
        MSG_BIND_ACK, static_cast<std::uint32_t>(kBeforeDescriptors + device.size() + config.size()));
    message->setDeviceAddress(address);
    (void)message->write<std::int32_t>(MessageLayout::BindAck::kStatus, 1);
    (void)message->write<std::uint8_t>(MessageLayout::BindAck::kSpeed, speedCode);
    std::uint8_t* at = message->bytes().data() + MessageLayout::BindAck::kDescriptors;
    std::memcpy(at, device.data(), device.size());
    std::memcpy(at + device.size(), config.data(), config.size());
    return message;
}

void ScriptedDeviceServices::setDriver(ClientDriver* driver)
{
    std::lock_guard lock(mutex_);
    driver_ = driver;
}

void ScriptedDeviceServices::setPortResetStatus(std::optional<std::int32_t> status)
{
    std::lock_guard lock(mutex_);
    portResetStatus_ = status;
}

void ScriptedDeviceServices::setAnswerControl(bool answer)
{
    std::lock_guard lock(mutex_);
    answerControl_ = answer;
}

std::unique_ptr<Message> ScriptedDeviceServices::waitForSent(
    MessageType type, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    const auto of = [type](const std::unique_ptr<Message>& message) {
        return message->type() == type;
    };
    if (!sentChanged_.wait_for(lock, limit, [&] { return std::any_of(kept_.begin(), kept_.end(), of); }))
        return nullptr;
    // The lock has been held since the predicate came true, so the search is sure to find a
    // message. It is moved out first because erase destroys its slot.
    const auto found = std::find_if(kept_.begin(), kept_.end(), of);
    std::unique_ptr<Message> message = std::move(*found);
    kept_.erase(found);
    return message;
}

// Counts only messages still kept; one taken by waitForSent no longer counts.
std::size_t ScriptedDeviceServices::sentCount(MessageType type) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(),
        [type](const std::unique_ptr<Message>& message) { return message->type() == type; }));
}

bool ScriptedDeviceServices::sendToConnection(std::uint16_t connectionId, std::unique_ptr<Message>& message)
{
    if (!FakeDriverServices::sendToConnection(connectionId, message))
        return false;
    for (auto& [connection, sent] : takeSent()) {
        std::unique_ptr<Message> answer;
        ClientDriver* driver = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Must come before the push_back below, which moves the message away.
            answer = answerFor(*sent);
            driver = driver_;
            kept_.push_back(std::move(sent));
        }
        sentChanged_.notify_all();
        // Done with the mutex released, so a driver that sends again from inside this call can
        // lock it. The request is already kept, so a test woken by the answer will find it.
        if (answer && driver)
            driver->queueDriverMsg(std::move(answer), connection);
    }
    return true;
}

// The caller must hold mutex_, since the settings are read here without locking. Null means the
// server stays silent.
std::unique_ptr<Message> ScriptedDeviceServices::answerFor(const Message& request) const
{
    std::unique_ptr<Message> answer;
    if (request.type() == MSG_PORT_RESET) {
        if (!portResetStatus_)
            return nullptr;
        answer = Message::create(MSG_PORT_RESET_ACK, 4);
        (void)answer->write<std::int32_t>(MessageLayout::StatusReply::kStatus, *portResetStatus_);
    } else if (request.type() == MSG_CTRL_TRANSFER) {
        if (!answerControl_)
            return nullptr;
        const std::span<const std::uint8_t> setup
            = request.bytes().subspan(MessageLayout::CtrlTransfer::kSetup, 8);
        const auto wLength = static_cast<std::size_t>(setup[6] | (setup[7] << 8));
        std::vector<std::uint8_t> data;
        if ((setup[0] & 0x80) != 0 && setup[1] == kGetDescriptor) {
            if (setup[3] == kDeviceDescriptorType)
                data = deviceDescriptor();
            else if (setup[3] == kConfigurationDescriptorType)
                data = configuration();
        }
        // Cuts the data to wLength and never pads it: for the 32-byte configuration, wLength 9
        // gives 9 bytes and 255 gives 32. Other control requests carry no data but are still
        // acknowledged, with actual length 0.
        data.resize(std::min(data.size(), wLength));
        answer = Message::create(
            MSG_CTRL_TRANSFER_ACK, kCtrlAckBaseLength + static_cast<std::uint32_t>(data.size()));
        std::memcpy(
            answer->bytes().data() + MessageLayout::CtrlTransferAck::kSetup, setup.data(), setup.size());
        (void)answer->write<std::uint32_t>(
            MessageLayout::CtrlTransferAck::kActualLength, static_cast<std::uint32_t>(data.size()));
        if (!data.empty())
            std::memcpy(
                answer->bytes().data() + MessageLayout::CtrlTransferAck::kData, data.data(), data.size());
    } else {
        return nullptr;
    }
    answer->setRequestTag(request.requestTag());
    answer->setDeviceAddress(request.deviceAddress());
    return answer;
}
