// The system's side of the ports: power, enumeration, the devices' functions and the waits for their state.

#include "SimulatedHostController.h"

#include <algorithm>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <string>
#include <utility> // for std::exchange

#include "CaptureDeviceCenter.h"
#include "DeviceFunctions.h"
#include "EndpointCommandData.h"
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

namespace {

namespace D = UsbDescriptor;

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

} // namespace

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
