// Auto-use of LocalApplication: switching the rules under "/AutoShare",
// using the devices they cover when a rule goes on or a device becomes
// free, and the delayed uses.
#include "LocalApplication.h"

#include <algorithm>
#include <climits> // for INT_MIN, INT_MAX
#include <system_error>

#include <wx/log.h>

#include "AutoUseRuleKeys.h"
#include "Bus.h"
#include "ClearAutoUsePayload.h"
#include "ConfigurationStore.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LogFront.h"
#include "QualifiedAddressPayload.h"
#include "TextRules.h"
#include "ToggleAutoUsePayload.h"

namespace {

// How long auto-use leaves a device alone after another client took it
// from us, so the two clients do not snatch it back and forth.
constexpr int kKickedOffDelaySeconds = 3;

// "/General/AutoUseDelaySec" as the C library reads a number: text without
// leading digits is 0.
int autoUseDelaySeconds(Application& application)
{
    const std::int64_t value = leadingInteger(application.configReadString("/General/AutoUseDelaySec", "0"));
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Switches the rule: off when it is on, on otherwise. True when it is on
// now; a rule that cannot be stored is never on.
bool toggleRule(Application& application, const wxString& key)
{
    const bool on = !AutoUseRuleKeys::isOn(application, key);
    return AutoUseRuleKeys::write(application, key, on ? "1" : "0") && on;
}

bool isFree(std::uint8_t state)
{
    return (state & DeviceEvent::kStateBound) == 0;
}

} // namespace

// Using covered devices -------------------------------------------------

void LocalApplication::useAutomatically(std::uint32_t address, std::uint16_t connectionId)
{
    const int delay = autoUseDelaySeconds(*this);
    if (delay != 0)
        startDelayedAutoUse(address, connectionId, delay);
    else
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(address, connectionId));
}

void LocalApplication::startDelayedAutoUse(
    std::uint32_t address, std::uint16_t connectionId, int delaySeconds)
{
    try {
        // Refused only once the shut-down stopped the delayed uses: nobody
        // is left to use the device then.
        static_cast<void>(delayedAutoUse_.schedule(address, connectionId, delaySeconds));
    } catch (const std::system_error& error) {
        // Nothing retries it: the next report of the device decides again.
        QV_LOG_ERROR("Cannot start the delayed use of device %u on connection %u: %s", address,
            static_cast<unsigned>(connectionId), error.what());
    }
}

void LocalApplication::autoUseReportedDevice(const DeviceEvent& device, const wxString& serverKey)
{
    if ((device.state & DeviceEvent::kStateAttached) == 0)
        return;
    const QualifiedAddressPayload reference(device.address, device.connectionId);
    if (!isFree(device.state)) {
        // Whoever has it now, a use that waited for it is over.
        pendingUseDevices.removeFirst(reference);
        return;
    }
    // Free again: the serial ports it had belong to no one now.
    registry_.clearComPorts(device.connectionId, device.address);
    const bool covered
        = autoUseRules_.deviceRules(*this, config.get(), serverKey, device.idProduct, device.idVendor, device.address)
              .any();
    if (!covered) {
        if (pendingUseDevices.removeFirst(reference))
            Bus::post(BUS_USE_DEVICE, reference);
        return;
    }
    const int delay = autoUseDelaySeconds(*this);
    if (delay != 0) {
        startDelayedAutoUse(device.address, device.connectionId, delay);
        return;
    }
    if (kickedOffDevices.removeFirst(reference)) {
        startDelayedAutoUse(device.address, device.connectionId, kKickedOffDelaySeconds);
        return;
    }
    Bus::post(BUS_USE_DEVICE, reference);
}

// Rule switches ---------------------------------------------------------

void LocalApplication::toggleDeviceRule(wxThreadEvent& event, DeviceRule rule)
{
    const auto toggle = Bus::payload<ToggleAutoUsePayload>(event);
    if (!toggle)
        return;
    const AutoUseRuleKeys keys(
        qualifiedServerKey(toggle->serverName, toggle->serverSerial, toggle->serverInterfaceName),
        toggle->idProduct, toggle->idVendor, toggle->address);
    const wxString* own = nullptr;
    const wxString* others[2] = {};
    switch (rule) {
    case DeviceRule::DevicePort:
        own = &keys.devicePort;
        others[0] = &keys.device;
        others[1] = &keys.port;
        break;
    case DeviceRule::Device:
        own = &keys.device;
        others[0] = &keys.devicePort;
        others[1] = &keys.port;
        break;
    case DeviceRule::Port:
        own = &keys.port;
        others[0] = &keys.devicePort;
        others[1] = &keys.device;
        break;
    }
    if (toggleRule(*this, *own) && isFree(toggle->state))
        useAutomatically(toggle->address, toggle->connectionId);
    // One device-level rule at a time, so switching one off leaves nothing
    // behind that still covers the device.
    for (const wxString* other : others)
        AutoUseRuleKeys::write(*this, *other, "0");
}

void LocalApplication::handleAutoUseDevicePort(wxThreadEvent& event)
{
    toggleDeviceRule(event, DeviceRule::DevicePort);
}

void LocalApplication::handleAutoUseDevice(wxThreadEvent& event)
{
    toggleDeviceRule(event, DeviceRule::Device);
}

void LocalApplication::handleAutoUsePort(wxThreadEvent& event)
{
    toggleDeviceRule(event, DeviceRule::Port);
}

void LocalApplication::handleAutoUseHub(wxThreadEvent& event)
{
    const auto toggle = Bus::payload<ToggleAutoUsePayload>(event);
    if (!toggle)
        return;
    const wxString key = AutoUseRuleKeys::serverKeyFor(
        qualifiedServerKey(toggle->serverName, toggle->serverSerial, toggle->serverInterfaceName));
    if (key.empty()) {
        QV_LOG_WARNING("Auto-use of server '%s' is not stored: it has no %s to name the rule by",
            toggle->serverName, qualifyByName ? "name" : "serial");
        return;
    }
    if (!toggleRule(*this, key))
        return;
    // The server as the records name it; with qualify-by-interface both
    // sides carry "|" and the interface, even an empty one.
    const auto identity
        = [this](const wxString& name, const wxString& serial, const wxString& interfaceName) {
              wxString text = qualifyByName ? name : serial;
              if (qualifyByInterface)
                  text << "|" << interfaceName;
              return text;
          };
    const wxString wanted = identity(toggle->serverName, toggle->serverSerial, toggle->serverInterfaceName);
    registry_.visit([&](const ConnectionState& record) {
        const ConnectionEvent connection = record.connectionEvent.value_or(ConnectionEvent());
        if (identity(connection.serverName, connection.serverSerial, connection.interfaceName) != wanted)
            return true;
        for (const DeviceEvent& device : record.devices) {
            if (isFree(device.state))
                useAutomatically(device.address, device.connectionId);
        }
        return true;
    });
}

void LocalApplication::handleAutoUseAll(wxThreadEvent&)
{
    if (!toggleRule(*this, AutoUseRuleKeys::allKey()))
        return;
    registry_.visit([&](const ConnectionState& record) {
        for (const DeviceEvent& device : record.devices) {
            if (isFree(device.state))
                useAutomatically(device.address, device.connectionId);
        }
        return true;
    });
}

void LocalApplication::postToggleForDevice(
    std::uint32_t address, std::uint16_t connectionId, BusEventId toggleId)
{
    const auto found = registry_.findDevice(connectionId, address);
    if (!found)
        return;
    const ConnectionEvent& connection = found->connection;
    const DeviceEvent* device = &found->device;
    ToggleAutoUsePayload toggle;
    toggle.serverSerial = device->serverSerial;
    toggle.serverName = connection.serverName;
    toggle.serverInterfaceName = connection.interfaceName;
    toggle.idProduct = device->idProduct;
    toggle.idVendor = device->idVendor;
    toggle.address = device->address;
    toggle.connectionId = connectionId;
    toggle.state = device->state;
    Bus::post(toggleId, toggle);
}

void LocalApplication::handleAutoUsePortByAddress(wxThreadEvent& event)
{
    if (const auto device = Bus::payload<QualifiedAddressPayload>(event))
        postToggleForDevice(device->address, device->connectionId, BUS_TOGGLE_AUTO_USE_PORT);
}

void LocalApplication::handleAutoUseDeviceByAddress(wxThreadEvent& event)
{
    if (const auto device = Bus::payload<QualifiedAddressPayload>(event))
        postToggleForDevice(device->address, device->connectionId, BUS_TOGGLE_AUTO_USE_DEVICE);
}

void LocalApplication::handleAutoUseDevicePortByAddress(wxThreadEvent& event)
{
    if (const auto device = Bus::payload<QualifiedAddressPayload>(event))
        postToggleForDevice(device->address, device->connectionId, BUS_TOGGLE_AUTO_USE_DEVICE_PORT);
}

void LocalApplication::handleAutoUseHubByName(wxThreadEvent& event)
{
    const wxString name = event.GetString();
    registry_.visit([&](const ConnectionState& record) {
        if (!record.connectionEvent || record.connectionEvent->serverName != name)
            return true;
        // A rule about the whole server: no device, address or state.
        ToggleAutoUsePayload toggle;
        toggle.serverSerial = record.connectionEvent->serverSerial;
        toggle.serverName = record.connectionEvent->serverName;
        toggle.serverInterfaceName = record.connectionEvent->interfaceName;
        Bus::post(BUS_TOGGLE_AUTO_USE_HUB, toggle);
        return false;
    });
}

void LocalApplication::handleClearAutoUse(wxThreadEvent& event)
{
    const auto clear = Bus::payload<ClearAutoUsePayload>(event);
    if (!clear || clear->text != "*" || !config)
        return;
    config->deleteGroup("/AutoShare");
}

void LocalApplication::disableAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
    const wxString& interfaceName, std::uint16_t productId, std::uint16_t vendorId, std::uint32_t address)
{
    const AutoUseRuleKeys keys(
        qualifiedServerKey(serverName, serverSerial, interfaceName), productId, vendorId, address);
    // Only rules that are on change; missing keys are not created.
    for (const wxString* key : { &keys.devicePort, &keys.device, &keys.port, &keys.server, &keys.all }) {
        if (AutoUseRuleKeys::isOn(*this, *key))
            AutoUseRuleKeys::write(*this, *key, "0");
    }
}
