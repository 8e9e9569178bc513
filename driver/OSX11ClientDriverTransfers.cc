// Transfers: a control transfer travels as one MSG_CTRL_TRANSFER with its
// setup packet and OUT data, a bulk or interrupt transfer as one
// MSG_BULK_INT_TRANSFER (MSG_BULK_STREAM_TRANSFER on a stream); the reply's
// status, length and IN data complete it. OUT data is copied once into the
// request, IN data once out of the reply into the system's buffer.

#include "LogFront.h"
#include "OSX11ClientDriver.h"

#include <algorithm>
#include <cstring> // for std::memcpy

#include <wx/log.h>

#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostCIPortStatus.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "PendingRequest.h"
#include "UsbDescriptors.h"
#include "UsbSetupPacket.h"

namespace {

namespace E = UsbDescriptor::Endpoint;

// A doorbell packs the port into bits 0 to 7, the endpoint address into bits 8 to 15 and the
// stream into the bits from 16 up. This mask picks bits 16 to 23: 0x00038104 is port 4, endpoint
// 0x81, stream 3.
constexpr std::uint32_t kStreamMask = 0x00FF0000;

// The status the system is given for a server's negative status.
std::uint8_t mappedStatus(std::int32_t status)
{
    // The numbers are Linux errno values, negated. Callers deal with 0 and with positive byte
    // counts before they come here, because the default branch would turn a success into an error.
    switch (status) {
    case -2: // ENOENT
        return IOUSBHostCIMessageStatusEndpointStopped;
    case -19: // ENODEV
    case -108: // ESHUTDOWN
        return IOUSBHostCIMessageStatusOffline;
    case -32: // EPIPE
        return IOUSBHostCIMessageStatusStallError;
    default:
        return IOUSBHostCIMessageStatusError;
    }
}

// Only for messages whose data1 holds a buffer address; in a setup message the same field holds
// the setup packet itself. The result may be null, so callers test it before they copy.
std::uint8_t* bufferOf(const IOUSBHostCIMessage& message)
{
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(message.data1));
}

// The next valid message of an active endpoint; nothing otherwise.
std::optional<IOUSBHostCIMessage> nextMessage(IOUSBHostCIEndpointStateMachine& machine)
{
    // An endpoint that is no longer active looks the same to callers as one with nothing queued:
    // either way they stop without touching a message.
    if (machine.endpointState() != IOUSBHostCIEndpointStateActive)
        return std::nullopt;
    const auto message = machine.currentTransferMessage();
    if (!message || !message->valid())
        return std::nullopt;
    return message;
}

// Zeroes a control request's data stage from offset on: the request is
// made without zeroing it, and whatever the system's buffer did not fill
// must still go out as 0.
void zeroDataFrom(Message& request, std::size_t offset)
{
    // An offset at or past the end leaves the message alone, so callers need not ask whether there
    // is a data stage. Without the test the unsigned subtraction below would wrap to a huge
    // length.
    const auto bytes = request.bytes();
    if (offset < bytes.size())
        std::memset(bytes.data() + offset, 0, bytes.size() - offset);
}

} // namespace

// Serves one transfer of the endpoint. InFlight means that a request was handed to
// sendTransferRequest and that completeTransfer ends the serving through finishServing; Done means
// that no request was sent and no such call will follow.
OSX11ClientDriver::Served OSX11ClientDriver::processDoorbell(EndpointSlot& slot, std::uint8_t controller, std::uint32_t doorbell)
{
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine;
    std::array<std::uint8_t, 7> descriptor {};
    {
        // Machine and descriptor are copied under one lock so that they belong together. The
        // shared pointer keeps the machine alive for the rest of the call even if the slot lets go
        // of it meanwhile.
        MutexLock lock(slot.queueMutex);
        machine = slot.stateMachine;
        descriptor = slot.descriptor;
    }
    const int port = doorbell & 0xFF;
    const unsigned endpoint = (doorbell >> 8) & 0xFF;
    if (!machine)
        return Served::Done;
    IOUSBHostError error;
    // The state machine must take the doorbell before its current message is read; a doorbell it
    // refuses is logged and goes no further.
    if (!machine->processDoorbell(doorbell, &error)) {
        QV_LOG_WARNING("Error %ld calling processDoorbell for hc %d p %d ep 0x%02x, %s (%s)", error.code,
            static_cast<int>(controller), port, endpoint, error.localizedDescription,
            error.localizedFailureReason);
        return Served::Done;
    }
    const auto message = nextMessage(*machine);
    if (!message)
        return Served::Done;
    switch (message->type()) {
    case IOUSBHostCIMessageTypeIsochronousTransfer:
        handleIsoRequest();
        break;
    case IOUSBHostCIMessageTypeNormalTransfer:
        // Bit 1 of the attributes separates the transfer types: bulk is 2 and interrupt is 3, both
        // with the bit set, while control is 0 and isochronous is 1. A control endpoint's data
        // stage is not expected here, since handleCtrlRequest picks it up itself after the setup
        // stage.
        if ((descriptor[E::kAttributes] & 0x2) != 0) {
            return handleBulkIntRequest(slot, controller, doorbell, *message);
        } else {
            QV_LOG_ERROR("Unexpected NormalTransfer doorbell for %s hc %d p %d ep 0x%02x s 0x%02x",
                (descriptor[E::kAttributes] & E::kTransferTypeMask) == E::kTransferTypeIsochronous ? "iso"
                                                                                                   : "ctrl",
                static_cast<int>(controller), port, endpoint, static_cast<unsigned>(doorbell >> 16));
        }
        break;
    case IOUSBHostCIMessageTypeSetupTransfer:
        return handleCtrlRequest(slot, controller, static_cast<std::uint8_t>(port), *message);
    default:
        QV_LOG_ERROR("Unexpected doorbell %s", IOUSBHostCIMessageTypeToString(message->type()));
        break;
    }
    return Served::Done;
}

void OSX11ClientDriver::handleIsoRequest()
{
    QV_LOG_ERROR("TODO handle Iso");
}

// Folds the system's separate setup, data and status stages into one request. The setup stage is
// completed locally, which makes the machine show the next message, and that message's type
// decides whether the transfer has a data stage.
OSX11ClientDriver::Served OSX11ClientDriver::handleCtrlRequest(
    EndpointSlot& slot, std::uint8_t controller, std::uint8_t port, const IOUSBHostCIMessage& setupMessage)
{
    const std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine = stateMachineOf(slot);
    // The shut-down lets go of the machines without joining a thread that
    // rang a doorbell; the controller's stop ends the transfer.
    if (!machine)
        return Served::Done;
    // A missing record and a disconnected port are treated alike: the setup stage fails at once
    // with no bytes moved, and the server is not asked.
    PortRecord* record = portRecord(controller, port);
    IOUSBHostError error;
    if (!record || !record->portStateMachine || !record->portStateMachine->connected()) {
        if (!machine->enqueueTransferCompletionForMessage(
                setupMessage, IOUSBHostCIMessageStatusError, 0, &error))
            QV_LOG_INFO("Ctrl transfer enqueue (port disconnected) return error %ld , %s (%s)", error.code,
                error.localizedDescription, error.localizedFailureReason);
        return Served::Done;
    }
    // The eight bytes of the setup packet sit directly in data1; they are not behind a pointer.
    const UsbSetupPacket setup = UsbSetupPacket::fromWord(setupMessage.data1);
    // An OUT packet with wLength 64 reserves 64 bytes behind the head. An IN packet with the same
    // wLength reserves none, as its data comes with the reply.
    const std::uint32_t outLength = setup.isIn() ? 0 : setup.wLength;
    // The OUT data stage is written in sendCtrlWithData, which zeroes
    // whatever of it the system's buffer does not fill: only the head is
    // zeroed here.
    auto request = Message::createForOverwrite(MSG_CTRL_TRANSFER,
        MessageLayout::CtrlTransfer::kBasePayloadLength + outLength, MessageLayout::CtrlTransfer::kData);
    if (!request)
        return Served::Done;
    request->setDeviceAddress(boundDeviceOn(*record).deviceAddress);
    // sendCtrlWithData reads this word back out of the request to learn direction and length, so
    // it has to be written before the request is passed on.
    const std::uint64_t setupWord = setup.toWord();
    (void)request->write<std::uint64_t>(MessageLayout::CtrlTransfer::kSetup, setupWord);

    // The setup stage is accepted here; data and status follow the reply.
    if (!machine->enqueueTransferCompletionForMessage(
            setupMessage, IOUSBHostCIMessageStatusSuccess, 0, &error)) {
        // Nothing has been sent at this point, so the request is dropped here along with its
        // owner.
        QV_LOG_INFO("Ctrl SetupTransfer enqueue return Error %ld , %s (%s)", error.code,
            error.localizedDescription, error.localizedFailureReason);
        return Served::Done;
    }
    // This must follow the completion above: only then does the machine's current message move on
    // from the setup stage to the data or status stage.
    const auto next = nextMessage(*machine);
    if (!next)
        return Served::Done;
    if (next->type() == IOUSBHostCIMessageTypeStatusTransfer)
        return sendCtrlWithoutData(slot, machine, controller, port, std::move(request), *next);
    if (next->type() == IOUSBHostCIMessageTypeNormalTransfer)
        return sendCtrlWithData(slot, machine, controller, port, std::move(request), *next);
    QV_LOG_INFO("ERROR, unexpected msg after ctrl setup %s", IOUSBHostCIMessageTypeToString(next->type()));
    return Served::Done;
}

// Here statusMessage is what the system waits on, so it is kept in the transfer and completed once
// the reply's status is known. Length 0 and the OUT direction are passed because no bytes are to
// be moved.
OSX11ClientDriver::Served OSX11ClientDriver::sendCtrlWithoutData(EndpointSlot& slot,
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine, std::uint8_t controller, std::uint8_t port,
    std::unique_ptr<Message> request, const IOUSBHostCIMessage& statusMessage)
{
    // The table is indexed without a check because handleCtrlRequest has already found this record
    // for the same controller and port.
    const std::uint16_t connectionId = boundDeviceOn((*portTable_)[controller][port]).connectionId;
    // An OUT request whose system transfer has no data stage still sends
    // its wLength bytes, as zeros.
    zeroDataFrom(*request, MessageLayout::CtrlTransfer::kData);
    sendTransferRequest(transferRequest(slot, TransferInFlight::Kind::ControlWithoutData, std::move(machine),
                            statusMessage, 0, 0, false),
        std::move(request), connectionId, kControlTransferTimeout);
    // The transfer may already be complete by now: the reply can be handled on another thread, and
    // a stopping driver completes it inside the call above. The slot's state must not be inferred
    // from this value.
    return Served::InFlight;
}

void OSX11ClientDriver::completeCtrlWithoutData(const TransferInFlight& transfer, const Message* reply)
{
    IOUSBHostCIEndpointStateMachine& machine = *transfer.machine;
    IOUSBHostError error;
    // A null reply stands for a request that timed out, was given up or was cut off by the
    // driver's stop. The system sees a time-out in each case.
    if (!reply) {
        if (!machine.enqueueTransferCompletionForMessage(
                transfer.message, IOUSBHostCIMessageStatusTimeout, 0, &error))
            QV_LOG_INFO("Error %ld enqueuing timeout ctrl no data, %s (%s)", error.code,
                error.localizedDescription, error.localizedFailureReason);
        return;
    }
    const auto status = reply->read<std::int32_t>(MessageLayout::CtrlTransferAck::kStatus);
    // This value stands when the reply is too short to hold a status. Otherwise 0 becomes success
    // and, for example, -32 becomes a stall.
    std::uint8_t mapped = IOUSBHostCIMessageStatusError;
    if (status)
        mapped = *status == 0 ? std::uint8_t { IOUSBHostCIMessageStatusSuccess } : mappedStatus(*status);
    if (!machine.enqueueTransferCompletionForMessage(transfer.message, mapped, 0, &error))
        QV_LOG_INFO("Error %ld enqueuing status ctrl no data, %s (%s)", error.code,
            error.localizedDescription, error.localizedFailureReason);
}

OSX11ClientDriver::Served OSX11ClientDriver::sendCtrlWithData(EndpointSlot& slot,
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine, std::uint8_t controller, std::uint8_t port,
    std::unique_ptr<Message> request, const IOUSBHostCIMessage& normalMessage)
{
    const UsbSetupPacket setup = UsbSetupPacket::fromWord(
        request->read<std::uint64_t>(MessageLayout::CtrlTransfer::kSetup).value_or(0));
    std::uint8_t* buffer = bufferOf(normalMessage);
    // The data stage never moves more than the transfer's own length.
    const std::uint32_t room = std::min<std::uint32_t>(setup.wLength, normalMessage.transferLength());
    std::size_t written = 0;
    // The copy fits because the request was made with wLength data bytes for an OUT transfer and
    // room is never larger than that.
    if (!setup.isIn() && room > 0 && buffer) {
        std::memcpy(request->bytes().data() + MessageLayout::CtrlTransfer::kData, buffer, room);
        written = room;
    }
    // For an OUT transfer with wLength 64 and room 48, the last 16 bytes are zeroed here. If
    // nothing was copied, the whole data stage is.
    zeroDataFrom(*request, MessageLayout::CtrlTransfer::kData + written);
    const std::uint16_t connectionId = boundDeviceOn((*portTable_)[controller][port]).connectionId;
    sendTransferRequest(transferRequest(slot, TransferInFlight::Kind::ControlWithData, std::move(machine),
                            normalMessage, room, 0, setup.isIn()),
        std::move(request), connectionId, kControlTransferTimeout);
    return Served::InFlight;
}

// Completes two messages from one reply: first the data stage with its status and length, then the
// status stage that the machine shows next.
void OSX11ClientDriver::completeCtrlWithData(const TransferInFlight& transfer, const Message* reply)
{
    IOUSBHostCIEndpointStateMachine& machine = *transfer.machine;
    const bool in = transfer.in;
    const char* direction = in ? "in" : "out";
    const std::uint32_t room = transfer.length;
    std::uint8_t* buffer = bufferOf(transfer.message);
    IOUSBHostError error;
    // Without a reply these starting values go to the system unchanged: a time-out with no bytes
    // moved.
    std::uint8_t status = IOUSBHostCIMessageStatusTimeout;
    std::uint32_t length = 0;
    if (reply) {
        const auto serverStatus = reply->read<std::int32_t>(MessageLayout::CtrlTransferAck::kStatus);
        const auto actual = reply->read<std::uint32_t>(MessageLayout::CtrlTransferAck::kActualLength);
        // Tested before subtracting, since a reply shorter than its own head would otherwise wrap
        // to a huge count and defeat the check below.
        const std::size_t carried = reply->size() > MessageLayout::CtrlTransferAck::kData
            ? reply->size() - MessageLayout::CtrlTransferAck::kData
            : 0;
        // With room 64, an IN reply that claims 32 bytes but carries 20 fails here and reports
        // length 0. An OUT reply is held to room alone, because its count describes bytes sent and
        // not bytes carried back.
        if (!serverStatus || !actual || *actual > room || (in && *actual > carried)) {
            // A reply that claims more than the transfer holds, or more
            // than it carries, completes nothing with made-up bytes.
            status = IOUSBHostCIMessageStatusError;
        } else {
            // A failed data stage still reports what moved before it
            // failed: a device that stalls after a short read has handed
            // over those bytes.
            status = *serverStatus == 0 ? std::uint8_t { IOUSBHostCIMessageStatusSuccess }
                                        : mappedStatus(*serverStatus);
            length = *actual;
            // The checks above bound this copy on both sides: length is at most room, which never
            // exceeds the system's buffer, and at most what the reply carries.
            if (in && length > 0 && buffer)
                std::memcpy(buffer, reply->bytes().data() + MessageLayout::CtrlTransferAck::kData, length);
        }
    }
    const char* timedOut = reply ? "" : " (timed out)";
    if (!machine.enqueueTransferCompletionForMessage(transfer.message, status, length, &error)) {
        QV_LOG_INFO("Error %ld enqueuing normal for ctrl %s with data%s, %s (%s)", error.code, direction,
            timedOut, error.localizedDescription, error.localizedFailureReason);
        return;
    }
    // If the completion above took the endpoint out of its active state, nothing comes back here
    // and the status stage is left alone.
    const auto next = nextMessage(machine);
    if (!next)
        return;
    if (next->type() != IOUSBHostCIMessageTypeStatusTransfer) {
        QV_LOG_INFO("Error, unexpected state for ctrl %s with data%s %s", direction, timedOut,
            IOUSBHostCIMessageTypeToString(next->type()));
        return;
    }
    // The status stage repeats the data stage's result, so a stall is reported for both, but its
    // length is always 0.
    if (!machine.enqueueTransferCompletionForMessage(*next, status, 0, &error))
        QV_LOG_INFO("Error %ld enqueuing status for ctrl %s with data%s, %s (%s)", error.code, direction,
            timedOut, error.localizedDescription, error.localizedFailureReason);
}

// A bulk or interrupt transfer is a single message, so nothing is completed here for a connected
// port: the one completion follows the reply.
OSX11ClientDriver::Served OSX11ClientDriver::handleBulkIntRequest(EndpointSlot& slot, std::uint8_t controller,
    std::uint32_t doorbell, const IOUSBHostCIMessage& normalMessage)
{
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine;
    std::array<std::uint8_t, 7> descriptor {};
    {
        // Read afresh from the slot, as it may have changed since processDoorbell took its own
        // copy and released the lock.
        MutexLock lock(slot.queueMutex);
        machine = slot.stateMachine;
        descriptor = slot.descriptor;
    }
    if (!machine)
        return Served::Done; // let go of by the shut-down, as above
    const auto port = static_cast<std::uint8_t>(doorbell & 0xFF);
    const auto endpoint = static_cast<std::uint8_t>((doorbell >> 8) & 0xFF);
    PortRecord* record = portRecord(controller, port);
    IOUSBHostError error;
    // Unlike a control transfer, which reports a plain error on a disconnected port, this one
    // reports a stopped endpoint.
    if (!record || !record->portStateMachine || !record->portStateMachine->connected()) {
        if (!machine->enqueueTransferCompletionForMessage(
                normalMessage, IOUSBHostCIMessageStatusEndpointStopped, 0, &error))
            QV_LOG_INFO(
                "Error enqueuing ep 0x%02x failed ack (port already disconnected), error %ld  %s (%s)",
                static_cast<unsigned>(endpoint), error.code, error.localizedDescription,
                error.localizedFailureReason);
        return Served::Done;
    }
    const bool in = (descriptor[E::kAddress] & UsbDescriptor::kDirectionIn) != 0;
    const std::uint32_t length = normalMessage.transferLength();
    std::uint8_t* buffer = bufferOf(normalMessage);
    // An IN request carries no data and only names the wanted length in its kLength field; an OUT
    // transfer of 512 bytes adds those 512 bytes behind the head.
    const std::uint32_t outLength = in || !buffer ? 0 : length;
    const bool stream = (doorbell & kStreamMask) != 0;
    namespace L = MessageLayout::BulkIntTransfer;
    // The OUT data is copied in right below: only the head is zeroed.
    auto request = Message::createForOverwrite(
        stream ? MSG_BULK_STREAM_TRANSFER : MSG_BULK_INT_TRANSFER, L::kBasePayloadLength + outLength, L::kData);
    if (!request)
        return Served::Done;
    // Connection and address come from one call, so that both describe the same binding of the
    // port.
    const auto [connectionId, deviceAddress] = boundDeviceOn(*record);
    request->setDeviceAddress(deviceAddress);
    const bool bulk = (descriptor[E::kAttributes] & E::kTransferTypeMask) == E::kTransferTypeBulk;
    // The field has two uses, told apart by the message type. Doorbell 0x00038104 gives a stream
    // message with 3 here; 0x00008104 gives a plain one with the bulk or interrupt code.
    const std::uint32_t kind = stream ? (doorbell >> 16) & 0xFF : bulk ? L::kKindBulk : L::kKindInterrupt;
    (void)request->write<std::uint32_t>(L::kEndpoint, endpoint);
    (void)request->write<std::uint32_t>(L::kKind, kind);
    (void)request->write<std::uint32_t>(L::kLength, length);
    if (outLength > 0)
        std::memcpy(request->bytes().data() + L::kData, buffer, outLength);

    // No thread waits for the reply: the one that reads it completes the
    // transfer, and a pause queued behind it takes the request back.
    sendTransferRequest(transferRequest(slot, TransferInFlight::Kind::BulkInterrupt, std::move(machine),
                            normalMessage, length, endpoint, in),
        std::move(request), connectionId, 0);
    return Served::InFlight;
}

// Builds the record that completeTransfer later works from. Because its transfer member is set,
// deliver completes the transfer and does not wake a waiter.
std::shared_ptr<PendingRequest> OSX11ClientDriver::transferRequest(EndpointSlot& slot, TransferInFlight::Kind kind,
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine, const IOUSBHostCIMessage& message,
    std::uint32_t length, std::uint8_t endpoint, bool in)
{
    auto request = std::make_shared<PendingRequest>();
    request->endpointAddress = endpoint;
    // The slot is held by plain pointer and so must outlive the request, while the machine is
    // shared and kept alive by it. The number stays 0 until publishRequest writes the real one.
    request->transfer = TransferInFlight { .kind = kind,
        .slot = &slot,
        .machine = std::move(machine),
        .message = message,
        .requestNumber = 0,
        .length = length,
        .endpoint = endpoint,
        .in = in };
    return request;
}

void OSX11ClientDriver::completeBulkInt(const TransferInFlight& transfer, const Message* reply)
{
    IOUSBHostCIEndpointStateMachine& machine = *transfer.machine;
    const std::uint32_t length = transfer.length;
    const bool in = transfer.in;
    IOUSBHostError error;
    // Kept when there is no reply, which includes a transfer taken back for a pause or a stop as
    // well as one that ran out of time.
    std::uint8_t status = IOUSBHostCIMessageStatusTimeout;
    std::uint32_t actual = 0;
    if (reply) {
        namespace A = MessageLayout::BulkIntTransferAck;
        // One field carries both outcomes: zero or more is the number of bytes moved, a negative
        // value is the server's error.
        const auto result = reply->read<std::int32_t>(A::kResult);
        // The fallback for a reply too short to hold a result and for one whose claimed count
        // fails the check below.
        status = IOUSBHostCIMessageStatusError;
        if (result && *result >= 0) {
            const auto claimed = static_cast<std::uint32_t>(*result);
            const std::size_t carried = reply->size() > A::kData ? reply->size() - A::kData : 0;
            std::uint8_t* buffer = bufferOf(transfer.message);
            // A reply that claims more than the transfer holds, or an IN
            // reply that claims more than it carries, is an error, not data.
            if (claimed <= length && (!in || claimed <= carried)) {
                // For an IN transfer of 512 bytes, a reply with result 13 and 13 bytes of data
                // succeeds with length 13, a normal short transfer. A result of 600 keeps the
                // error and length 0.
                status = IOUSBHostCIMessageStatusSuccess;
                actual = claimed;
                // IN data is copied once, from the reply straight into the
                // system's buffer.
                if (in && actual > 0 && buffer)
                    std::memcpy(buffer, reply->bytes().data() + A::kData, actual);
            }
        } else if (result) {
            status = mappedStatus(*result);
        }
    }
    if (!machine.enqueueTransferCompletionForMessage(transfer.message, status, actual, &error)) {
        if (reply)
            QV_LOG_INFO("Error enqueuing ep 0x%02x ack, error %ld  %s (%s)",
                static_cast<unsigned>(transfer.endpoint), error.code, error.localizedDescription,
                error.localizedFailureReason);
        else
            QV_LOG_INFO("Error enqueuing ep 0x%02x failed ack, error %ld  %s (%s)",
                static_cast<unsigned>(transfer.endpoint), error.code, error.localizedDescription,
                error.localizedFailureReason);
    }
}

// Called through deliver by whoever took the request. The reply is owned here until the function
// returns; the completing methods only borrow it and must not keep the pointer.
void OSX11ClientDriver::completeTransfer(const TransferInFlight& transfer, std::unique_ptr<Message> reply)
{
    switch (transfer.kind) {
    case TransferInFlight::Kind::BulkInterrupt:
        completeBulkInt(transfer, reply.get());
        break;
    case TransferInFlight::Kind::ControlWithData:
        completeCtrlWithData(transfer, reply.get());
        break;
    case TransferInFlight::Kind::ControlWithoutData:
        completeCtrlWithoutData(transfer, reply.get());
        break;
    }
    EndpointSlot& slot = *transfer.slot;
    {
        MutexLock lock(slot.queueMutex);
        // The slot is cleared only if it still names this request. With 8 recorded in the slot,
        // the completion of request 7 leaves both number and deadline as they are.
        if (slot.requestInFlight == transfer.requestNumber) {
            slot.requestInFlight.reset();
            slot.requestDeadline.reset();
        }
    }
    // Comes last, after the system has its completion and the slot's number is cleared, and with
    // queueMutex released. It runs with or without a reply, so a transfer that failed ends its
    // serving too.
    finishServing(slot);
}
