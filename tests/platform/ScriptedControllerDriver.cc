/*
 * Acts as the driver side of a host controller interface and as the USB devices behind its ports.
 * The command callback answers commands through the controller, port, device or endpoint state
 * machine they concern and keeps the created machines in maps; the doorbell callback finds an
 * endpoint there and completes its transfers in a loop until none is left or one has to wait.
 * Callbacks and test calls share this state under one mutex, which is released before a command is
 * answered or a transfer completed. create() has to succeed before a port can be connected.
 */
#include "ScriptedControllerDriver.h"

#include <algorithm>
#include <cstring> // for std::memcpy

#include "IOUSBHostCIControllerStateMachine.h"
#include "IOUSBHostCIDeviceStateMachine.h"
#include "IOUSBHostCIDoorbell.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostControllerInterface.h"

namespace {

// Used for both the announced port count and the number of port messages in capabilities(), so the
// two agree.
constexpr std::uint8_t kPorts = 15;

// The device address takes the high byte: device 3 with endpoint 0x81 gives 0x0381. The direction
// bit is part of the endpoint address, so IN and OUT endpoints of one number get separate keys.
std::uint16_t key(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return static_cast<std::uint16_t>((deviceAddress << 8) | endpointAddress);
}

void appendMessage(std::vector<std::uint8_t>& out, std::uint32_t control, std::uint32_t data0)
{
    // The struct is copied byte for byte, so the block has the byte order of the machine the test
    // runs on.
    IOUSBHostCIMessage message { control, data0, 0 };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&message);
    out.insert(out.end(), bytes, bytes + sizeof message);
}

// A string descriptor of the text, which keeps to ASCII.
std::vector<std::uint8_t> stringDescriptor(const std::string& text)
{
    // The first byte is the total length, two header bytes plus two per character: "Camera" gives
    // 2 + 12 = 14. It has to fit a byte, which limits the text to 126 characters.
    std::vector<std::uint8_t> descriptor { static_cast<std::uint8_t>(2 + 2 * text.size()), 3 };
    // Characters are sent as UTF-16, low byte first, so an ASCII character is followed by a zero.
    for (const char c : text)
        descriptor.insert(descriptor.end(), { static_cast<std::uint8_t>(c), 0 });
    return descriptor;
}

} // namespace

ScriptedControllerDriver::ScriptedControllerDriver() = default;

ScriptedControllerDriver::~ScriptedControllerDriver()
{
    // controller_ is declared before the mutexes and maps and so would be released after them;
    // destroying the controller here ends its work while the members its callbacks reach through
    // this still exist.
    destroy();
}

std::vector<std::uint8_t> ScriptedControllerDriver::capabilities()
{
    std::vector<std::uint8_t> bytes;
    // The port count or number sits from bit 16 up: 15 ports give 0xFC000 here, and port 3 gives
    // 0x3C001 below. One controller message and 15 port messages of 16 bytes make 256 bytes.
    appendMessage(bytes, 0xC000 | (kPorts << 16), 0xC3);
    for (std::uint32_t port = 1; port <= kPorts; ++port)
        appendMessage(bytes, 0xC001 | (port << 16), 0x7D);
    return bytes;
}

const std::vector<std::uint8_t>& ScriptedControllerDriver::deviceDescriptor()
{
    // Two-byte fields are low byte first, so the vendor is 0x1234 and the product 0x5678. The last
    // four bytes are the string indexes for manufacturer (1), product (2) and serial number (3),
    // then the number of configurations; serve() clears the product index for some devices.
    static const std::vector<std::uint8_t> descriptor { 18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78,
        0x56, 0x00, 0x01, 1, 2, 3, 1 };
    return descriptor;
}

const std::vector<std::uint8_t>& ScriptedControllerDriver::configuration()
{
    // Total length and endpoint counts are written by hand: 9 + 9 + 3 * 7 + 9 + 7 = 55. A
    // descriptor added or removed means changing them as well.
    static const std::vector<std::uint8_t> block {
        9, 2, 55, 0, 1, 1, 0, 0x80, 50, // configuration 1, 55 bytes
        9, 4, 0, 0, 3, 0xFF, 0, 0, 0, // interface 0, setting 0, 3 endpoints
        7, 5, kBulkIn, 2, 0x00, 0x02, 0, //
        7, 5, kBulkOut, 2, 0x00, 0x02, 0, //
        7, 5, kInterruptIn, 3, 8, 0, 10, //
        9, 4, 0, 1, 1, 0xFF, 0, 0, 0, // setting 1
        7, 5, kAlternateOnly, 2, 0x00, 0x02, 0, //
    };
    return block;
}

std::vector<std::uint8_t> ScriptedControllerDriver::configurationOf(Function function)
{
    // Bytes 2 and 3 of a block hold its total length and have to match the descriptors listed, as
    // in 9 + 9 + 2 * 7 = 32 for the disk.
    switch (function) {
    case Function::Plain:
        return configuration();
    case Function::Storage:
        return {
            9, 2, 32, 0, 1, 1, 0, 0x80, 50, //
            9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0, // bulk-only SCSI disk
            7, 5, kBulkIn, 2, 0x00, 0x02, 0, //
            7, 5, kBulkOut, 2, 0x00, 0x02, 0, //
        };
    case Function::Serial:
        return {
            9, 2, 48, 0, 2, 1, 0, 0x80, 50, //
            9, 4, 0, 0, 1, 0x02, 0x02, 0x01, 0, // modem control
            7, 5, kInterruptIn, 3, 8, 0, 10, //
            9, 4, 1, 0, 2, 0x0A, 0x00, 0x00, 0, // modem data
            7, 5, kBulkIn, 2, 0x00, 0x02, 0, //
            7, 5, kBulkOut, 2, 0x00, 0x02, 0, //
        };
    case Function::Video:
        return {
            9, 2, 34, 0, 2, 1, 0, 0x80, 50, //
            9, 4, 0, 0, 1, 0x0E, 0x01, 0x00, 0, // video control
            7, 5, kInterruptIn, 3, 8, 0, 10, //
            9, 4, 1, 0, 0, 0x0E, 0x02, 0x00, 0, // video streaming, idle setting
        };
    }
    // Reached only with a value outside the enumerators, which then counts as a plain device.
    return configuration();
}

void ScriptedControllerDriver::setDevice(std::uint8_t port, Function function, std::string product)
{
    std::lock_guard lock(mutex_);
    // serve() looks this record up at each control data stage, by device address, which equals the
    // port number. Set it before connect(), or the answers change in the middle of the host's
    // reading.
    played_[port] = Played { .function = function, .product = std::move(product) };
}

bool ScriptedControllerDriver::create(IOUSBHostError* error)
{
    const auto bytes = capabilities();
    // The callbacks keep a bare pointer to this driver. The handlers work on the controller passed
    // to them and not on controller_, so they don't depend on this assignment having happened.
    controller_ = IOUSBHostControllerInterface::initWithCapabilities(
        bytes, nullptr, 0, error,
        [this](IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command) {
            handleCommand(controller, command);
        },
        [this](IOUSBHostControllerInterface& controller, const std::uint32_t* doorbells,
            std::uint32_t count) { handleDoorbells(controller, doorbells, count); },
        nullptr);
    return controller_ != nullptr;
}

void ScriptedControllerDriver::destroy()
{
    // Called without mutex_, because a handler that is still running takes that mutex itself. The
    // recorded commands and bulk data are kept, so a test can still read them afterwards.
    if (controller_)
        controller_->destroy();
    std::lock_guard lock(mutex_);
    endpoints_.clear();
    devices_.clear();
}

bool ScriptedControllerDriver::waitForDestroyInHandler(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The flag is checked before sleeping, so a destroy that finished before this call isn't
    // missed. It is not reset, so later calls return true at once.
    return destroyedInHandlerChanged_.wait_for(lock, limit, [this] { return destroyedInHandler_; });
}

void ScriptedControllerDriver::connect(std::uint8_t port)
{
    // The port number counts from 1 to 15, and neither the controller nor the port is checked
    // here, so create() must have succeeded.
    controller_->portStateMachine(port)->setConnected(true);
}

void ScriptedControllerDriver::disconnect(std::uint8_t port)
{
    controller_->portStateMachine(port)->setConnected(false);
}

std::vector<std::uint8_t> ScriptedControllerDriver::commandsSeen() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the test can walk through it while the handler goes
    // on appending.
    return commands_;
}

std::vector<std::uint8_t> ScriptedControllerDriver::bulkOutReceived() const
{
    std::lock_guard lock(mutex_);
    // The bytes of successive transfers follow each other without a mark where one ended.
    return bulkOut_;
}

void ScriptedControllerDriver::queueInterruptReport(std::vector<std::uint8_t> report)
{
    // Keeps the endpoint alive after the lock is released, even if a destroy command removes it
    // from the map meanwhile.
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> waiting;
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        // The loop runs to the end, so with several such endpoints the one with the highest device
        // address is served. With none, the report stays queued until a doorbell brings a
        // transfer.
        for (const auto& [k, endpoint] : endpoints_) {
            if (endpoint->endpointAddress() == kInterruptIn)
                waiting = endpoint;
        }
    }
    // serve() locks mutex_ itself, which is not recursive, so this has to come after the block
    // above.
    if (waiting)
        serve(*waiting);
}

std::shared_ptr<IOUSBHostCIEndpointStateMachine> ScriptedControllerDriver::endpoint(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress) const
{
    std::lock_guard lock(mutex_);
    const auto found = endpoints_.find(key(deviceAddress, endpointAddress));
    return found == endpoints_.end() ? nullptr : found->second;
}

void ScriptedControllerDriver::answer(
    IOUSBHostCIStateMachine& machine, const IOUSBHostCIMessage& command, bool accepted)
{
    const std::uint8_t status = accepted ? IOUSBHostCIMessageStatusSuccess : IOUSBHostCIMessageStatusError;
    static_cast<void>(machine.respondToCommand(command, status, nullptr));
    // The default of -1 matches no command type, since the types are unsigned bytes.
    if (answerTwiceType == command.type())
        static_cast<void>(machine.respondToCommand(command, status, nullptr));
}

void ScriptedControllerDriver::handleCommand(
    IOUSBHostControllerInterface& controller, const IOUSBHostCIMessage& command)
{
    {
        // Recorded ahead of the checks below, so commands that are ignored or trigger a destroy
        // also show up in commandsSeen().
        std::lock_guard lock(mutex_);
        commands_.push_back(command.type());
    }
    if (ignoreType == command.type())
        return;
    if (destroyOnType == command.type()) {
        // Runs without mutex_, and the flag is set only once it has returned, which is what
        // waitForDestroyInHandler() promises. The command itself gets no answer.
        controller.destroy();
        {
            std::lock_guard lock(mutex_);
            destroyedInHandler_ = true;
        }
        destroyedInHandlerChanged_.notify_all();
        return;
    }
    const std::uint8_t type = command.type();
    // The range checks here and below rely on the command types of one group having consecutive
    // values.
    if (type >= IOUSBHostCIMessageTypeControllerPowerOn
        && type <= IOUSBHostCIMessageTypeControllerFrameNumber) {
        auto& machine = controller.controllerStateMachine();
        // The state machine's verdict chooses the status, so a command it rejects is answered with
        // an error instead of being dropped.
        answer(machine, command, machine.inspectCommand(command, nullptr));
        return;
    }
    if (type >= IOUSBHostCIMessageTypePortPowerOn && type <= IOUSBHostCIMessageTypePortStatus) {
        IOUSBHostCIPortStateMachine* port = controller.getPortStateMachineForCommand(command, nullptr);
        if (!port)
            return;
        const bool accepted = port->inspectCommand(command, nullptr);
        // Power and link state are changed before the answer goes out, so the host finds the new
        // state once its command completes.
        if (accepted && type == IOUSBHostCIMessageTypePortPowerOn)
            port->setPowered(true);
        if (accepted && type == IOUSBHostCIMessageTypePortPowerOff)
            port->setPowered(false);
        if (accepted && (type == IOUSBHostCIMessageTypePortReset || type == IOUSBHostCIMessageTypePortStatus))
            static_cast<void>(port->updateLinkState(0, port->connected() ? 3 : 0, false, nullptr));
        answer(*port, command, accepted);
        return;
    }
    if (type == IOUSBHostCIMessageTypeDeviceCreate) {
        auto device = IOUSBHostCIDeviceStateMachine::initWithInterface(controller, command, nullptr);
        if (!device) {
            // Without a device machine there is nothing to answer from, so the controller's own
            // machine reports the failure.
            answer(controller.controllerStateMachine(), command, false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Stored before the answer, since the host may use the device as soon as it has its
            // address.
            devices_[command.portNumber()] = device;
        }
        // The device's address is its port's number.
        static_cast<void>(device->respondToCommand(
            command, IOUSBHostCIMessageStatusSuccess, command.portNumber(), nullptr));
        return;
    }
    if (type == IOUSBHostCIMessageTypeDeviceDestroy) {
        std::shared_ptr<IOUSBHostCIDeviceStateMachine> device;
        {
            std::lock_guard lock(mutex_);
            // An unknown address makes operator[] add a null entry, which the erase removes again;
            // the command then stays unanswered.
            device = devices_[command.deviceAddress()];
            devices_.erase(command.deviceAddress());
        }
        if (device)
            answer(*device, command, device->inspectCommand(command, nullptr));
        return;
    }
    if (type == IOUSBHostCIMessageTypeEndpointCreate) {
        auto endpoint = IOUSBHostCIEndpointStateMachine::initWithInterface(controller, command, nullptr);
        if (!endpoint) {
            answer(controller.controllerStateMachine(), command, false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Stored before the answer, because a doorbell for an endpoint missing from the map is
            // skipped and its transfer would stay waiting.
            endpoints_[key(endpoint->deviceAddress(), endpoint->endpointAddress())] = endpoint;
        }
        answer(*endpoint, command, true);
        return;
    }
    if (type >= IOUSBHostCIMessageTypeEndpointDestroy
        && type <= IOUSBHostCIMessageTypeEndpointSetNextTransfer) {
        const auto found = endpoint(command.deviceAddress(), command.endpointAddress());
        if (!found)
            return;
        const bool accepted = found->inspectCommand(command, nullptr);
        if (accepted && type == IOUSBHostCIMessageTypeEndpointPause) {
            // A transfer waiting for the device ends when its endpoint stops.
            if (const auto current = found->currentTransferMessage();
                current && current->valid() && found->endpointState() == IOUSBHostCIEndpointStateActive)
                static_cast<void>(found->enqueueTransferCompletionForMessage(
                    *current, IOUSBHostCIMessageStatusEndpointStopped, 0, nullptr));
        }
        // Follows the completion above, so the stopped transfer is reported before the pause
        // itself is.
        answer(*found, command, accepted);
        if (type == IOUSBHostCIMessageTypeEndpointDestroy) {
            std::lock_guard lock(mutex_);
            endpoints_.erase(key(command.deviceAddress(), command.endpointAddress()));
        }
        return;
    }
    // Any other command stays unanswered, as a controller that does not know
    // it would leave it.
}

void ScriptedControllerDriver::handleDoorbells(
    IOUSBHostControllerInterface& controller, const std::uint32_t* doorbells, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto found
            = endpoint(doorbellDeviceAddress(doorbells[i]), doorbellEndpointAddress(doorbells[i]));
        // A doorbell for an unknown endpoint, or one its state machine refuses, is passed over and
        // the rest of the batch still handled.
        if (found && found->processDoorbell(doorbells[i], nullptr))
            serve(*found);
    }
}

void ScriptedControllerDriver::serve(IOUSBHostCIEndpointStateMachine& endpoint)
{
    // Taken before mutex_ wherever both are held; the opposite order could deadlock.
    std::lock_guard serving(serveMutex_);
    const std::uint16_t endpointKey = key(endpoint.deviceAddress(), endpoint.endpointAddress());
    // The state is read again each time round, so a pause or a halt after a completion ends the
    // loop.
    while (endpoint.endpointState() == IOUSBHostCIEndpointStateActive) {
        const auto message = endpoint.currentTransferMessage();
        if (!message || !message->valid())
            return;
        // For a setup message data1 holds the eight packet bytes rather than an address, and the
        // buffer is left unused.
        auto* buffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(message->data1));
        std::uint8_t status = IOUSBHostCIMessageStatusSuccess;
        std::uint32_t length = 0;
        if (message->type() == IOUSBHostCIMessageTypeSetupTransfer) {
            const auto setup = UsbSetupPacket::fromWord(message->data1);
            std::lock_guard lock(mutex_);
            // The data stage arrives as a separate message, perhaps in a later call, so the
            // request is kept per endpoint until then.
            setups_[endpointKey] = setup;
            if (setup.bRequest == kUnknownRequest)
                status = IOUSBHostCIMessageStatusStallError;
        } else if (message->type() == IOUSBHostCIMessageTypeNormalTransfer
            && endpoint.endpointAddress() == 0) {
            // The message stays current and uncompleted. Clearing the flag doesn't resume it by
            // itself; another doorbell has to call serve() again.
            if (holdControlData)
                return;
            UsbSetupPacket setup;
            {
                std::lock_guard lock(mutex_);
                setup = setups_[endpointKey];
            }
            Played played;
            {
                std::lock_guard lock(mutex_);
                if (const auto found = played_.find(endpoint.deviceAddress()); found != played_.end())
                    played = found->second;
            }
            std::vector<std::uint8_t> answer;
            // Stays null for requests not handled below; their data stage then succeeds at full
            // length without the buffer being touched.
            const std::vector<std::uint8_t>* source = nullptr;
            const bool getDescriptor = setup.bRequest == UsbSetupPacket::kGetDescriptor;
            // wValue carries the descriptor type in its high byte and the index in its low byte:
            // 0x0302 asks for string 2.
            const std::uint8_t descriptorIndex = static_cast<std::uint8_t>(setup.wValue);
            if (getDescriptor && (setup.wValue >> 8) == UsbSetupPacket::kDeviceDescriptor) {
                answer = deviceDescriptor();
                // Index 0 tells the host there is no product string to ask for. A plain device
                // keeps index 2, and a request for it stalls if no product was set.
                if (played.function != Function::Plain && played.product.empty())
                    answer[15] = 0; // no product string
                source = &answer;
            }
            if (getDescriptor && (setup.wValue >> 8) == UsbSetupPacket::kConfigurationDescriptor) {
                answer = configurationOf(played.function);
                source = &answer;
            }
            if (getDescriptor && (setup.wValue >> 8) == UsbSetupPacket::kStringDescriptor) {
                if (descriptorIndex == 0)
                    answer = { 4, 3, 0x09, 0x04 }; // US English only
                else if (descriptorIndex == 1)
                    answer = stringDescriptor(kManufacturer);
                else if (descriptorIndex == 2 && !played.product.empty())
                    answer = stringDescriptor(played.product);
                if (answer.empty())
                    status = IOUSBHostCIMessageStatusStallError;
                source = &answer;
            }
            if (source) {
                // A host that first asks for 9 bytes of a 55-byte configuration gets 9; one that
                // asks for 255 gets 55.
                length = std::min<std::uint32_t>(
                    message->transferLength(), static_cast<std::uint32_t>(source->size()));
                std::memcpy(buffer, source->data(), length);
            } else {
                length = message->transferLength();
            }
        } else if (message->type() == IOUSBHostCIMessageTypeNormalTransfer) {
            const std::uint8_t address = endpoint.endpointAddress();
            if (address == kBulkOut) {
                std::lock_guard lock(mutex_);
                bulkOut_.insert(bulkOut_.end(), buffer, buffer + message->transferLength());
                length = message->transferLength();
            } else if (address == kInterruptIn) {
                std::vector<std::uint8_t> report;
                {
                    std::lock_guard lock(mutex_);
                    // The message stays current, and queueInterruptReport() serves the endpoint
                    // again once a report is there.
                    if (reports_.empty())
                        return; // waits for a report or a pause
                    report = std::move(reports_.front());
                    reports_.erase(reports_.begin());
                }
                // A transfer smaller than the report gets its beginning; the rest is lost, as the
                // report has already left the queue.
                length = std::min<std::uint32_t>(
                    message->transferLength(), static_cast<std::uint32_t>(report.size()));
                std::memcpy(buffer, report.data(), length);
            } else {
                // Serves the remaining endpoints, the alternate setting's too. With the default
                // limit a 512-byte transfer gets the 13 bytes 0 to 12; the pattern starts again at
                // 0 for each transfer and wraps after 255.
                length = std::min<std::uint32_t>(message->transferLength(), bulkInLength);
                for (std::uint32_t i = 0; i < length; ++i)
                    buffer[i] = static_cast<std::uint8_t>(i);
            }
        }
        // Messages that matched no branch, such as a status stage, complete here with success and
        // length 0. Leaving on failure avoids trying the same message over and over.
        if (!endpoint.enqueueTransferCompletionForMessage(*message, status, length, nullptr))
            return;
    }
}
