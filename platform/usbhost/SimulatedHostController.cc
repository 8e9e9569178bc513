#include "SimulatedHostController.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <string>
#include <utility> // for std::exchange

#include "CaptureDeviceCenter.h"
#include "DeviceFunctions.h"

#include "IOUSBHostCIControllerStateMachine.h"
#include "IOUSBHostCIDoorbell.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostControllerInterface.h"
#include "MutexLock.h"
#include "PlatformRoot.h"
#include "SerialPortBridge.h"
#include "SerialRegistry.h"
#include "SimulatedUsbHost.h"
#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"
#include "VirtualPortRegistry.h"

namespace {

// How long an idle thread of the controller sleeps before it looks at its
// queue again, should a wake-up have been lost.
constexpr auto kIdleWait = std::chrono::seconds { 1 };

namespace D = UsbDescriptor;

// A normal transfer's length has 28 bits.
constexpr std::size_t kMaxTransferLength = 0x0FFFFFFF;
constexpr std::uint16_t kUsEnglish = 0x0409;
// What a capture device is called when its device names no product.
constexpr const char* kUnnamedVideoDevice = "USB Video Device";
constexpr const char* kUnknownManufacturer = "Unknown";

// UTF-16LE code units, as a string descriptor holds them, to UTF-8. A unit
// of a surrogate pair is not decoded: device names keep to the basic plane,
// and a broken pair must not turn into bytes that are not UTF-8.
std::string utf8Of(std::span<const std::uint8_t> units)
{
    std::string text;
    for (std::size_t i = 0; units.size() - i >= 2; i += 2) {
        const unsigned unit = units[i] | (units[i + 1] << 8);
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | (unit >> 6));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit < 0xE000) {
            text += '?';
        } else {
            text += static_cast<char>(0xE0 | (unit >> 12));
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

std::string hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
    return text;
}

// The call-out device of a modem on that port: the system names it after
// the port's location, written without its trailing zero digits, and the
// function's number on the device.
std::string modemCalloutDevice(std::uint32_t portLocation)
{
    std::string digits = hex(portLocation, 8);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    return "/dev/cu.usbmodem" + digits + "1";
}

std::uint16_t endpointKey(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return static_cast<std::uint16_t>((deviceAddress << 8) | endpointAddress);
}

std::uint32_t endpointCommandData(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return static_cast<std::uint32_t>(deviceAddress) | (static_cast<std::uint32_t>(endpointAddress) << 8);
}

std::string nameOf(const IOUSBHostCIMessage& command)
{
    return std::string(IOUSBHostCIMessageTypeToString(command.type())) + " (data0 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(command.data0));
        return std::string(text);
    }() + ")";
}

} // namespace

SimulatedHostController::SimulatedHostController(IOUSBHostControllerInterface& controller,
    std::uint8_t portCount, CommandHandler commandHandler, DoorbellHandler doorbellHandler)
    : controller_(controller)
    , portCount_(portCount)
    , commandHandler_(std::move(commandHandler))
    , doorbellHandler_(std::move(doorbellHandler))
    , controllerStateMachine_(std::make_unique<IOUSBHostCIControllerStateMachine>(*this))
{
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        ports_.push_back(std::make_unique<IOUSBHostCIPortStateMachine>(*this, port));
}

SimulatedHostController::~SimulatedHostController()
{
    stop();
}

void SimulatedHostController::start()
{
    registerPorts();
    // Each thread keeps its own hold on the flag: it reads it after a
    // handler, when the controller may be gone.
    commandThread_ = std::thread([this, released = released_] { commandThreadRoutine(*released); });
    doorbellThread_ = std::thread([this, released = released_] { doorbellThreadRoutine(*released); });
    systemThread_ = std::thread([this, released = released_] { systemThreadRoutine(*released); });
    queueJob([this] { powerOn(); });
}

void SimulatedHostController::stop()
{
    {
        MutexLock lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        // A doorbell delivered inline on another thread finishes first, as
        // a handler on the doorbell thread does before the join below.
        lock.wait(doorbellIdle_, [this] {
            mutex_.assertHeld();
            return !inlineDoorbell_ || *inlineDoorbell_ == std::this_thread::get_id();
        });
    }
    commandsChanged_.notify_all();
    doorbellsChanged_.notify_all();
    jobsChanged_.notify_all();
    answered_.notify_all();
    stateChanged_.notify_all();
    // A handler that runs now finishes what it does; only once the threads
    // have ended is the controller gone for the rules.
    for (std::thread* thread : { &commandThread_, &doorbellThread_, &systemThread_ }) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id()) {
            SimulatedUsbHost::instance().reportViolation(
                "a controller was destroyed from its own handler thread");
            // It cannot join itself: it ends once its handler returns,
            // without touching the controller again, and the host joins it.
            released_->store(true);
            SimulatedUsbHost::instance().adoptThread(std::move(*thread));
        } else {
            thread->join();
        }
    }
    // The endpoints hold this object; letting go of them here ends that
    // cycle. They are released outside the lock.
    std::map<std::uint16_t, std::shared_ptr<IOUSBHostCIEndpointStateMachine>> endpoints;
    {
        MutexLock lock(mutex_);
        destroyed_ = true;
        // Whoever waits for a transfer hears that it ended.
        for (auto& [key, endpoint] : endpoints_)
            endpoint->endTransfersLocked(IOUSBHostCIMessageStatusOffline);
        endpoints.swap(endpoints_);
        devices_.clear();
    }
    stateChanged_.notify_all();
    // The devices went with the controller, and so do its ports.
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        withdrawFunctions(port);
    unregisterPorts();
}

std::uint32_t SimulatedHostController::portLocationId(std::uint8_t port) const
{
    return controller_.locationId() | (static_cast<std::uint32_t>(port) << kPortLocationShift);
}

void SimulatedHostController::registerPorts()
{
    std::vector<std::uint64_t> registered;
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        registered.push_back(VirtualPortRegistry::instance().registerVirtualPort(portLocationId(port), port));
    MutexLock lock(mutex_);
    virtualPorts_.insert(virtualPorts_.end(), registered.begin(), registered.end());
}

void SimulatedHostController::unregisterPorts()
{
    std::vector<std::uint64_t> registered;
    {
        MutexLock lock(mutex_);
        registered.swap(virtualPorts_);
    }
    for (const std::uint64_t id : registered)
        static_cast<void>(VirtualPortRegistry::instance().unregisterVirtualPort(id));
}

bool SimulatedHostController::stopped() const
{
    MutexLock lock(mutex_);
    return destroyed_;
}

// Threads ------------------------------------------------------------------

void SimulatedHostController::commandThreadRoutine(const std::atomic<bool>& released)
{
    for (;;) {
        IOUSBHostCIMessage command;
        {
            MutexLock lock(mutex_);
            (void)lock.waitFor(commandsChanged_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || !commands_.empty();
            });
            if (stopping_)
                return;
            if (commands_.empty())
                continue;
            command = commands_.front();
            commands_.pop_front();
        }
        commandHandler_(controller_, command);
        if (released)
            return;
    }
}

void SimulatedHostController::doorbellThreadRoutine(const std::atomic<bool>& released)
{
    std::vector<std::uint32_t> batch;
    for (;;) {
        batch.clear();
        {
            MutexLock lock(mutex_);
            (void)lock.waitFor(doorbellsChanged_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || (!doorbells_.empty() && !doorbellBusy_);
            });
            if (stopping_)
                return;
            if (doorbells_.empty() || doorbellBusy_)
                continue;
            batch.assign(doorbells_.begin(), doorbells_.end());
            doorbells_.clear();
            doorbellBusy_ = true;
        }
        doorbellHandler_(controller_, batch.data(), static_cast<std::uint32_t>(batch.size()));
        if (released)
            return;
        MutexLock lock(mutex_);
        doorbellBusy_ = false;
    }
}

void SimulatedHostController::systemThreadRoutine(const std::atomic<bool>& released)
{
    for (;;) {
        Job job;
        {
            MutexLock lock(mutex_);
            (void)lock.waitFor(jobsChanged_, kIdleWait, [this] {
                mutex_.assertHeld();
                return stopping_ || !jobs_.empty();
            });
            if (stopping_)
                return;
            if (jobs_.empty())
                continue;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            jobRunning_ = true;
        }
        if (!job)
            return;
        job();
        if (released)
            return;
        {
            MutexLock lock(mutex_);
            jobRunning_ = false;
        }
        stateChanged_.notify_all();
    }
}

void SimulatedHostController::queueJob(Job job)
{
    {
        MutexLock lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    jobsChanged_.notify_one();
}

void SimulatedHostController::ring(std::uint32_t doorbell)
{
    MutexLock lock(mutex_);
    if (stopping_)
        return;
    ringQueued(lock, doorbell);
}

void SimulatedHostController::ringQueued(MutexLock& lock, std::uint32_t doorbell)
{
    if (doorbellBusy_ || !doorbells_.empty()) {
        doorbells_.push_back(doorbell);
        lock.unlock();
        doorbellsChanged_.notify_one();
        return;
    }
    // Nothing is being delivered: the handler, which queues the doorbell
    // for its endpoint or at most sends its transfer's request, never
    // waiting for the reply, runs right here. Handing it to the doorbell
    // thread cost a wake-up and a context switch per transfer.
    doorbellBusy_ = true;
    inlineDoorbell_ = std::this_thread::get_id();
    lock.unlock();
    doorbellHandler_(controller_, &doorbell, 1);
    lock.lock();
    doorbellBusy_ = false;
    inlineDoorbell_.reset();
    if (stopping_) {
        // Woken under the lock: stop() may let the controller go as soon
        // as it sees this delivery over.
        doorbellIdle_.notify_all();
        lock.unlock();
        return;
    }
    const bool more = !doorbells_.empty();
    lock.unlock();
    if (more)
        doorbellsChanged_.notify_one();
}

// Commands -----------------------------------------------------------------

std::optional<std::uint8_t> SimulatedHostController::issueCommand(const IOUSBHostCIMessage& command)
{
    const auto answer = issue(command);
    if (!answer)
        return std::nullopt;
    return answer->status;
}

std::optional<SimulatedHostController::Answer> SimulatedHostController::issue(
    const IOUSBHostCIMessage& command)
{
    const auto limit = SimulatedUsbHost::instance().answerLimit();
    MutexLock issuing(issueMutex_);
    MutexLock lock(mutex_);
    if (stopping_)
        return std::nullopt;
    outstanding_ = Outstanding { command };
    commands_.push_back(command);
    commandsChanged_.notify_one();
    (void)lock.waitFor(answered_, limit, [this] {
        mutex_.assertHeld();
        return stopping_ || outstanding_->answered;
    });
    std::optional<Answer> answer;
    if (outstanding_->answered) {
        answer = Answer { outstanding_->status, outstanding_->deviceAddress };
        lastAnswered_ = command;
    }
    const bool stopping = stopping_;
    outstanding_.reset();
    lock.unlock();
    if (!answer && !stopping)
        SimulatedUsbHost::instance().reportViolation(
            nameOf(command) + " was not answered within " + std::to_string(limit.count()) + " ms");
    return answer;
}

bool SimulatedHostController::takeAnswer(const IOUSBHostCIMessage& command, std::uint8_t status,
    std::uint8_t deviceAddress, const std::function<void()>& onAccepted)
{
    bool twice = false;
    {
        MutexLock lock(mutex_);
        if (outstanding_ && outstanding_->command == command && !outstanding_->answered) {
            outstanding_->answered = true;
            outstanding_->status = status;
            outstanding_->deviceAddress = deviceAddress;
            onAccepted();
            answered_.notify_all();
            return true;
        }
        // The system stopped waiting because the controller is going away;
        // a handler that was still at work may finish it, as stop() allows,
        // and its answer reaches no one.
        if (stopping_ && !outstanding_)
            return false;
        twice = (outstanding_ && outstanding_->command == command)
            || (lastAnswered_ && *lastAnswered_ == command);
    }
    SimulatedUsbHost::instance().reportViolation(
        nameOf(command) + (twice ? " was answered twice" : " was answered but is not waiting for an answer"));
    return false;
}

// What the system does -----------------------------------------------------

void SimulatedHostController::powerOn()
{
    const auto on = issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeControllerPowerOn));
    if (on != IOUSBHostCIMessageStatusSuccess)
        return;
    const auto started = issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeControllerStart));
    if (started != IOUSBHostCIMessageStatusSuccess)
        return;
    for (std::uint8_t port = 1; port <= portCount_; ++port)
        static_cast<void>(issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortPowerOn, port)));
    {
        MutexLock lock(mutex_);
        poweredOn_ = true;
    }
    stateChanged_.notify_all();
}

void SimulatedHostController::portConnectionChanged(std::uint8_t port, bool connected)
{
    if (connected)
        queueJob([this, port] { enumerate(port); });
    else
        queueJob([this, port] { tearDown(port); });
}

void SimulatedHostController::setDeviceState(std::uint8_t port, SimulatedHostDevice::State state)
{
    {
        MutexLock lock(mutex_);
        const auto found = devices_.find(port);
        if (found != devices_.end())
            found->second.state = state;
    }
    stateChanged_.notify_all();
}

void SimulatedHostController::enumerate(std::uint8_t port)
{
    // A device that connects again without having gone first leaves
    // nothing of its former self behind.
    withdrawFunctions(port);
    {
        MutexLock lock(mutex_);
        SimulatedHostDevice& device = devices_[port];
        device = {};
        device.port = port;
    }
    stateChanged_.notify_all();
    const auto fail = [this, port] {
        setDeviceState(port, SimulatedHostDevice::State::Failed);
    };
    const auto success = std::optional<std::uint8_t>(IOUSBHostCIMessageStatusSuccess);

    if (issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortStatus, port)) != success
        || issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortReset, port)) != success
        || issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortStatus, port)) != success)
        return fail();
    const auto created = issue(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeDeviceCreate, port));
    if (!created || created->status != IOUSBHostCIMessageStatusSuccess || created->deviceAddress == 0)
        return fail();
    const std::uint8_t address = created->deviceAddress;
    const std::uint8_t* controlEndpoint = nullptr;
    {
        // The descriptors stay where they are, in the device's record, from
        // here until the device is torn down on this thread: endpoint create
        // commands point into them.
        MutexLock lock(mutex_);
        SimulatedHostDevice& device = devices_[port];
        device.address = address;
        device.speed = ports_[port - 1]->speedLocked();
        controlEndpoint = device.controlEndpoint.data();
    }
    if (!createEndpoint(address, 0x00, controlEndpoint))
        return fail();

    std::vector<std::uint8_t> deviceDescriptor(D::kDeviceLength);
    const auto readDevice = controlTransfer(address,
        UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, D::kDeviceLength),
        deviceDescriptor);
    if (!readDevice || readDevice->status != IOUSBHostCIMessageStatusSuccess || readDevice->length < 8)
        return fail();
    deviceDescriptor.resize(readDevice->length);

    std::vector<std::uint8_t> configuration(D::kConfigurationLength);
    const auto readHeader = controlTransfer(address,
        UsbSetupPacket::getDescriptor(UsbSetupPacket::kConfigurationDescriptor, D::kConfigurationLength),
        configuration);
    if (!readHeader || readHeader->status != IOUSBHostCIMessageStatusSuccess
        || readHeader->length < D::kConfigurationLength)
        return fail();
    const std::uint16_t total = static_cast<std::uint16_t>(configuration[2] | (configuration[3] << 8));
    if (total < D::kConfigurationLength)
        return fail();
    configuration.assign(total, 0);
    const auto readAll = controlTransfer(address,
        UsbSetupPacket::getDescriptor(UsbSetupPacket::kConfigurationDescriptor, total), configuration);
    if (!readAll || readAll->status != IOUSBHostCIMessageStatusSuccess
        || readAll->length < D::kConfigurationLength)
        return fail();
    configuration.resize(readAll->length);

    const UsbSetupPacket setConfiguration { 0x00, UsbSetupPacket::kSetConfiguration, configuration[D::Configuration::kConfigurationValue], 0, 0 };
    const auto set = controlTransfer(address, setConfiguration, {});
    if (!set || set->status != IOUSBHostCIMessageStatusSuccess)
        return fail();

    const std::uint8_t* stored = nullptr;
    std::vector<std::size_t> endpointOffsets;
    {
        MutexLock lock(mutex_);
        SimulatedHostDevice& device = devices_[port];
        device.deviceDescriptor = std::move(deviceDescriptor);
        device.configuration = std::move(configuration);
        stored = device.configuration.data();
        // The endpoints of each interface's first alternate setting are
        // created, as a configured device has them.
        std::uint8_t alternate = 0;
        UsbDescriptorWalker walker(device.configuration);
        for (auto descriptor = walker.next(); !descriptor.empty(); descriptor = walker.next()) {
            if (descriptor[1] == D::kInterface && descriptor.size() > D::Interface::kAlternateSetting)
                alternate = descriptor[D::Interface::kAlternateSetting];
            else if (descriptor[1] == D::kEndpoint && descriptor.size() >= D::kEndpointLength && alternate == 0)
                endpointOffsets.push_back(walker.offset());
        }
    }
    for (const std::size_t offset : endpointOffsets) {
        if (!createEndpoint(address, stored[offset + 2], stored + offset))
            return fail();
    }

    std::optional<SimulatedHostDevice> configured = device(port);
    if (!configured)
        return;
    if (DeviceFunctions::of(configured->configuration).video) {
        // Only a capture device is named after its strings.
        const auto& descriptor = configured->deviceDescriptor;
        if (descriptor.size() > D::Device::kProductIndex) {
            configured->manufacturer = readString(address, descriptor[D::Device::kManufacturerIndex]);
            configured->product = readString(address, descriptor[D::Device::kProductIndex]);
        }
        MutexLock lock(mutex_);
        const auto found = devices_.find(port);
        if (found != devices_.end()) {
            found->second.manufacturer = configured->manufacturer;
            found->second.product = configured->product;
        }
    }
    // Published before the device counts as configured, so that whoever
    // waits for the device finds its system devices there.
    publishFunctions(*configured);
    setDeviceState(port, SimulatedHostDevice::State::Configured);
}

std::string SimulatedHostController::readString(std::uint8_t deviceAddress, std::uint8_t index)
{
    if (index == 0)
        return {};
    std::vector<std::uint8_t> buffer(D::kMaxStringLength);
    const auto read = controlTransfer(
        deviceAddress, UsbSetupPacket::getString(index, kUsEnglish, D::kMaxStringLength), buffer);
    // A device refuses a string it does not have with a stall, which halts
    // the default endpoint until the system resets it.
    if (read && read->status == IOUSBHostCIMessageStatusStallError)
        static_cast<void>(resetEndpoint(deviceAddress, 0x00));
    if (!read || read->status != IOUSBHostCIMessageStatusSuccess || read->length < 2
        || buffer[1] != UsbSetupPacket::kStringDescriptor)
        return {};
    const std::size_t length = std::min<std::size_t>({ buffer[0], read->length, buffer.size() });
    if (length < 2)
        return {};
    return utf8Of(std::span<const std::uint8_t>(buffer).subspan(2, length - 2));
}

void SimulatedHostController::publishFunctions(const SimulatedHostDevice& device)
{
    const DeviceFunctions functions = DeviceFunctions::of(device.configuration);
    const std::uint32_t location = portLocationId(device.port);
    Published published;
    if (functions.massStorage) {
        static_cast<void>(SimulatedUsbHost::instance().mountDisk(controller_.locationId(), device.port));
        published.disks = true;
    }
    if (functions.serial) {
        // A port with both data endpoints is a pseudo-terminal that moves
        // the device's data; below a private root it also takes the
        // system's name there, which is where the programs of that root
        // look. Without them (or without a pair) the port is listed by its
        // name alone.
        std::string path = modemCalloutDevice(location);
        if (functions.serialDataIn != 0 && functions.serialDataOut != 0) {
            const PlatformRoot root = PlatformRoot::fromEnvironment();
            std::shared_ptr<SerialPortBridge> bridge = SerialPortBridge::open(*this, device.address,
                functions.serialDataIn, functions.serialDataOut, root.isRealRoot() ? std::string() : root.path(path));
            if (bridge) {
                path = bridge->path();
                published.bridges.push_back(std::move(bridge));
            }
        }
        published.serialPorts.push_back(SerialRegistry::instance().attachSerialPort(path, device.address, location));
    }
    std::optional<CaptureDeviceCenter::CaptureDevice> capture;
    if (functions.video) {
        const auto word = [&](std::size_t offset) {
            return device.deviceDescriptor.size() > offset + 1
                ? static_cast<std::uint32_t>(device.deviceDescriptor[offset] | (device.deviceDescriptor[offset + 1] << 8))
                : 0u;
        };
        // The location first, as the video observer reads it back, then the
        // vendor and product ids that tell two cameras on one port apart.
        capture = CaptureDeviceCenter::CaptureDevice {
            .uniqueID = "0x" + hex(location, 8) + hex(word(8), 4) + hex(word(10), 4),
            .localizedName = device.product.empty() ? kUnnamedVideoDevice : device.product,
            .manufacturer = device.manufacturer.empty() ? kUnknownManufacturer : device.manufacturer,
        };
        published.captureDevices.push_back(capture->uniqueID);
    }
    {
        MutexLock lock(mutex_);
        published_[device.port] = std::move(published);
    }
    // Last, because its observers run now, on this thread.
    if (capture)
        CaptureDeviceCenter::instance().connectCaptureDevice(*capture);
}

void SimulatedHostController::withdrawFunctions(std::uint8_t port)
{
    Published published;
    {
        MutexLock lock(mutex_);
        const auto found = published_.find(port);
        if (found == published_.end())
            return;
        published = std::move(found->second);
        published_.erase(found);
    }
    // The device is gone under its disks: they are dropped without an
    // unmount, as the system does with a disk pulled out.
    if (published.disks)
        SimulatedUsbHost::instance().forgetDisksOf(controller_.locationId(), port);
    for (const std::uint64_t id : published.serialPorts)
        static_cast<void>(SerialRegistry::instance().detachSerialPort(id));
    // Once the port is no longer listed its pair closes, which a program
    // that has it open reads as the end of the line.
    published.bridges.clear();
    for (const std::string& uniqueID : published.captureDevices)
        static_cast<void>(CaptureDeviceCenter::instance().disconnectCaptureDevice(uniqueID));
}

bool SimulatedHostController::createEndpoint(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress, const std::uint8_t* descriptor)
{
    const auto command = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeEndpointCreate,
        endpointCommandData(deviceAddress, endpointAddress), reinterpret_cast<std::uintptr_t>(descriptor));
    if (issueCommand(command) != IOUSBHostCIMessageStatusSuccess)
        return false;
    MutexLock lock(mutex_);
    for (auto& [port, device] : devices_) {
        if (device.address == deviceAddress)
            device.endpoints.push_back(endpointAddress);
    }
    return true;
}

void SimulatedHostController::tearDown(std::uint8_t port)
{
    std::optional<SimulatedHostDevice> device;
    {
        MutexLock lock(mutex_);
        const auto found = devices_.find(port);
        if (found != devices_.end())
            device = found->second;
    }
    if (!device)
        return;
    withdrawFunctions(port);
    static_cast<void>(issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypePortStatus, port)));
    if (device->address != 0) {
        for (auto endpoint = device->endpoints.rbegin(); endpoint != device->endpoints.rend(); ++endpoint)
            static_cast<void>(issueCommand(IOUSBHostCIMessage::make(
                IOUSBHostCIMessageTypeEndpointDestroy, endpointCommandData(device->address, *endpoint))));
        static_cast<void>(
            issueCommand(IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeDeviceDestroy, device->address)));
    }
    std::vector<std::shared_ptr<IOUSBHostCIEndpointStateMachine>> gone;
    {
        MutexLock lock(mutex_);
        devices_.erase(port);
        for (auto it = endpoints_.begin(); it != endpoints_.end();) {
            if ((it->first >> 8) == device->address) {
                it->second->endTransfersLocked(IOUSBHostCIMessageStatusOffline);
                gone.push_back(std::move(it->second));
                it = endpoints_.erase(it);
            } else {
                ++it;
            }
        }
    }
    stateChanged_.notify_all();
}

void SimulatedHostController::registerEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress,
    const std::shared_ptr<IOUSBHostCIEndpointStateMachine>& endpoint)
{
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> replaced;
    MutexLock lock(mutex_);
    auto& slot = endpoints_[endpointKey(deviceAddress, endpointAddress)];
    replaced = std::exchange(slot, endpoint);
}

std::shared_ptr<IOUSBHostCIEndpointStateMachine> SimulatedHostController::endpointLocked(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress) const
{
    const auto found = endpoints_.find(endpointKey(deviceAddress, endpointAddress));
    if (found == endpoints_.end() || !found->second->activeForSystemLocked())
        return nullptr;
    return found->second;
}

// Waiting for the system's state -------------------------------------------

bool SimulatedHostController::waitForPowerOn(std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    return lock.waitFor(stateChanged_, limit, [this] {
        mutex_.assertHeld();
        return poweredOn_;
    });
}

std::optional<std::uint8_t> SimulatedHostController::waitForDevice(
    std::uint8_t port, std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    const auto settled = [this, port] {
        mutex_.assertHeld();
        const auto found = devices_.find(port);
        return found != devices_.end() && found->second.state != SimulatedHostDevice::State::Enumerating;
    };
    if (!lock.waitFor(stateChanged_, limit, settled))
        return std::nullopt;
    const SimulatedHostDevice& device = devices_.at(port);
    if (device.state != SimulatedHostDevice::State::Configured)
        return std::nullopt;
    return device.address;
}

bool SimulatedHostController::waitUntilSettled(std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    return lock.waitFor(stateChanged_, limit, [this] {
        mutex_.assertHeld();
        return !jobRunning_ && jobs_.empty();
    });
}

bool SimulatedHostController::waitForDeviceOn(std::uint8_t port, std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    return lock.waitFor(stateChanged_, limit, [this, port] {
        mutex_.assertHeld();
        return devices_.contains(port);
    });
}

bool SimulatedHostController::waitForNoDevice(std::uint8_t port, std::chrono::milliseconds limit)
{
    MutexLock lock(mutex_);
    return lock.waitFor(stateChanged_, limit, [this, port] {
        mutex_.assertHeld();
        return !devices_.contains(port);
    });
}

std::optional<SimulatedHostDevice> SimulatedHostController::device(std::uint8_t port) const
{
    MutexLock lock(mutex_);
    const auto found = devices_.find(port);
    if (found == devices_.end())
        return std::nullopt;
    return found->second;
}

// Transfers ----------------------------------------------------------------

std::shared_ptr<SimulatedTransfer> SimulatedHostController::submitControl(
    std::uint8_t deviceAddress, const UsbSetupPacket& setup, std::span<std::uint8_t> data)
{
    if (data.size() < setup.wLength)
        return nullptr;
    // Setup, data (when there is any) and status stage, in that order.
    std::array<IOUSBHostCIMessage, 3> stages {};
    std::size_t count = 0;
    stages[count++] = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeSetupTransfer, 0, setup.toWord());
    if (setup.wLength > 0)
        stages[count++] = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeNormalTransfer, setup.wLength,
            reinterpret_cast<std::uintptr_t>(data.data()));
    stages[count++] = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeStatusTransfer);
    const std::span<const IOUSBHostCIMessage> messages(stages.data(), count);
    auto transfer = std::make_shared<SimulatedTransfer>();
    transfer->deviceAddress = deviceAddress;
    transfer->data = data.first(setup.wLength);
    {
        MutexLock lock(mutex_);
        const auto endpoint = endpointLocked(deviceAddress, 0x00);
        if (stopping_ || !endpoint)
            return nullptr;
        endpoint->queueTransferLocked(messages, transfer);
        ringQueued(lock, makeDoorbell(deviceAddress, 0x00));
    }
    return transfer;
}

std::shared_ptr<SimulatedTransfer> SimulatedHostController::submitTransfer(std::uint8_t deviceAddress,
    std::uint8_t endpointAddress, std::span<std::uint8_t> data, std::uint16_t streamId,
    std::function<void()> onFinished)
{
    if (data.size() > kMaxTransferLength)
        return nullptr;
    const IOUSBHostCIMessage message = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeNormalTransfer,
        static_cast<std::uint32_t>(data.size()), reinterpret_cast<std::uintptr_t>(data.data()));
    auto transfer = std::make_shared<SimulatedTransfer>();
    transfer->deviceAddress = deviceAddress;
    transfer->endpointAddress = endpointAddress;
    transfer->data = data;
    transfer->onFinished = std::move(onFinished);
    {
        MutexLock lock(mutex_);
        const auto endpoint = endpointLocked(deviceAddress, endpointAddress);
        if (stopping_ || !endpoint)
            return nullptr;
        endpoint->queueTransferLocked(std::span(&message, 1), transfer);
        ringQueued(lock, makeDoorbell(deviceAddress, endpointAddress, streamId));
    }
    return transfer;
}

std::optional<SimulatedTransferResult> SimulatedHostController::wait(
    const std::shared_ptr<SimulatedTransfer>& transfer, std::chrono::milliseconds limit)
{
    if (!transfer)
        return std::nullopt;
    MutexLock lock(mutex_);
    // A stop ends the wait too: the system's own thread may be the waiter,
    // and the stop joins it before it ends the open transfers.
    (void)lock.waitFor(stateChanged_, limit, [&] {
        mutex_.assertHeld();
        return transfer->done || stopping_;
    });
    if (!transfer->done)
        return std::nullopt;
    return SimulatedTransferResult { transfer->status, transfer->length };
}

std::optional<SimulatedTransferResult> SimulatedHostController::controlTransfer(
    std::uint8_t deviceAddress, const UsbSetupPacket& setup, std::span<std::uint8_t> data)
{
    return wait(submitControl(deviceAddress, setup, data));
}

std::optional<SimulatedTransferResult> SimulatedHostController::transfer(
    std::uint8_t deviceAddress, std::uint8_t endpointAddress, std::span<std::uint8_t> data)
{
    return wait(submitTransfer(deviceAddress, endpointAddress, data));
}

void SimulatedHostController::finishTransferLocked(SimulatedTransfer& transfer, std::uint8_t status)
{
    markTransferFinishedLocked(transfer, status);
    stateChanged_.notify_all();
}

void SimulatedHostController::markTransferFinishedLocked(SimulatedTransfer& transfer, std::uint8_t status)
{
    transfer.done = true;
    transfer.status = status;
    if (auto finished = std::exchange(transfer.onFinished, {}))
        finished();
}

bool SimulatedHostController::pauseEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    return issueCommand(IOUSBHostCIMessage::make(
               IOUSBHostCIMessageTypeEndpointPause, endpointCommandData(deviceAddress, endpointAddress)))
        == IOUSBHostCIMessageStatusSuccess;
}

bool SimulatedHostController::resetEndpoint(std::uint8_t deviceAddress, std::uint8_t endpointAddress)
{
    if (issueCommand(IOUSBHostCIMessage::make(
            IOUSBHostCIMessageTypeEndpointReset, endpointCommandData(deviceAddress, endpointAddress)))
        != IOUSBHostCIMessageStatusSuccess)
        return false;
    bool queued = false;
    {
        MutexLock lock(mutex_);
        const auto endpoint = endpointLocked(deviceAddress, endpointAddress);
        queued = endpoint && endpoint->hasQueuedLocked();
    }
    if (queued)
        ring(makeDoorbell(deviceAddress, endpointAddress));
    return true;
}
