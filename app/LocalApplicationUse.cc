// The use and stop-use flow of LocalApplication: client driver creation,
// the user's hook commands around binding and unbinding, the server's
// acknowledgements, and the bulk stop requests.
#include "LocalApplication.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <wx/log.h>

#include "Base58.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "ClientDriver.h"
#include "CommandRunner.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "HostPort.h"
#include "IgnoreDevicePayload.h"
#include "LogFront.h"
#include "QualifiedAddressPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "UnbindAckEvent.h"

namespace {

constexpr const char* kProductName = "Quorvane Client";

// A device's state bits as the stop-all request tests them: any bit of an
// attached device.
constexpr std::uint8_t kStopAllStateMask = 5;

using Hook = ConnectionRegistry::Hook;
using HookRun = ConnectionRegistry::HookRun;

void runHooks(LocalApplication& application, const std::vector<Hook>& hooks)
{
    for (const Hook& hook : hooks)
        application.executeClientHook(hook.key, hook.command);
}

// Which servers a stop-all request names: all of them, a Skylane identifier
// and PIN, a host, or a host and port.
class ServerFilter {
public:
    explicit ServerFilter(const wxString& text)
    {
        if (text.empty()) {
            kind_ = Kind::Every;
        } else if (isSkylaneAddress(text)) {
            kind_ = Kind::Skylane;
            const std::string utf8 = text.utf8_string();
            const std::size_t dash = utf8.find('-');
            const std::string_view whole(utf8);
            // A text that does not decode names no server.
            decoded_ = base58DecodeFixed(whole.substr(0, dash), skylaneId_)
                && base58DecodeFixed(whole.substr(dash + 1), skylanePin_);
        } else if (!text.Contains(":")) {
            kind_ = Kind::Host;
            host_ = text;
        } else {
            kind_ = Kind::HostPort;
            // The last ":" splits, so an IPv6 address keeps its own colons.
            const std::size_t colon = text.rfind(':');
            host_ = text.substr(0, colon);
            port_ = decimalPort(text.substr(colon + 1));
        }
    }

    [[nodiscard]] bool matches(const ConnectionEvent& connection) const
    {
        switch (kind_) {
        case Kind::Every:
            return true;
        case Kind::Skylane:
            return decoded_ && connection.skylaneId == skylaneId_ && connection.skylanePin == skylanePin_;
        case Kind::Host:
            return connection.host == host_;
        case Kind::HostPort:
            return port_ && connection.port == *port_ && connection.host == host_;
        }
        return false;
    }

private:
    enum class Kind { Every, Skylane, Host, HostPort };

    // Digits only: a port part that is not a decimal number names no
    // server, rather than a port its leading digits happen to spell.
    static std::optional<std::int64_t> decimalPort(const wxString& text)
    {
        constexpr std::size_t kMaxDigits = 10;
        if (text.empty() || text.length() > kMaxDigits)
            return std::nullopt;
        std::int64_t value = 0;
        for (const wxUniChar c : text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c.GetValue() - '0');
        }
        return value;
    }

    Kind kind_ = Kind::Every;
    wxString host_;
    std::optional<std::int64_t> port_;
    bool decoded_ = false;
    std::array<std::uint8_t, 16> skylaneId_ {};
    std::array<std::uint8_t, 4> skylanePin_ {};
};

} // namespace

// Records ---------------------------------------------------------------

wxString LocalApplication::serverKeyOf(const ConnectionEvent& connection) const
{
    return qualifiedServerKey(connection.serverName, connection.serverSerial, connection.interfaceName);
}

// Driver and hooks ------------------------------------------------------

void LocalApplication::createClientDriver()
{
    if (clientDriver)
        return;
    std::unique_ptr<ClientDriver> driver;
    if (services_.clientDriverFactory)
        driver = services_.clientDriverFactory();
    if (driver && driver->bindToDriver()) {
        // The driver bound its own steps on the bus when it
        // was made (a driver that cannot attach is destroyed here, which
        // drops them); its shut-down step drops them again.
        // Connection threads read the sink slot for every driver message.
        // It is filled only once the driver is attached, so none of them
        // can take hold of a driver that is about to be destroyed for
        // failing.
        clientDriver = driver.release();
        driverSink.set(clientDriver);
        return;
    }
    // The driver that could not attach goes now; the next use tries again.
    driver.reset();
    responseOutputter(wxString::Format(
                          "The %s drivers could not be loaded.\n\nTry rebooting your machine and running %s again.",
                          kProductName, kProductName),
        true);
}

void LocalApplication::executeClientHook(const wxString& key, const wxString& command)
{
    // The shell takes the text in the multibyte encoding of the C locale;
    // a command that cannot be written in it runs as the empty command.
    const wxScopedCharBuffer converted = command.mb_str(wxConvLibc);
    const char* text = converted.data() != nullptr && converted.length() > 0 ? converted.data() : "";
    QV_LOG_INFO("Executed %s \"%s\" returned %d", key, command, runShellCommand(text));
}

int LocalApplication::runShellCommand(const char* text)
{
    // As std::system, with its raw wait status, but started with no
    // signal blocked: SIGTERM is blocked in every thread of the program
    // (it is read from a descriptor), and a hook's shell would otherwise
    // inherit that and ignore the ordinary request to end.
    const CommandResult result = CommandRunner::run({ "/bin/sh", "-c", text });
    return result.started && result.waited ? result.waitStatus : -1;
}

// Use -------------------------------------------------------------------

void LocalApplication::handleUseDevice(wxThreadEvent& event)
{
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request)
        return;
    if (!clientDriver)
        createClientDriver();
    if (!clientDriver)
        return;
    const auto found
        = registry_.findDeviceHooks("onClientBeforeBind", request->connectionId, request->address, HookRun::Every);
    if (!found)
        return;
    // The hooks run without the records' lock: the records change only on
    // this thread, which waits for them, while the driver and local-interface
    // threads that read the records need not wait for a user's command.
    runHooks(*this, found->hooks);
    Bus::post(BUS_PERFORM_USE_DEVICE, QualifiedAddressPayload(request->address, request->connectionId));
}

void LocalApplication::handleBindAckEvent(wxThreadEvent& event)
{
    // The local-interface server waits for the same acknowledgement.
    event.Skip();
    const auto ack = Bus::payload<BindAckEvent>(event);
    if (!ack)
        return;
    if (ack->code != 0) {
        handleBindAckFailed(*ack);
        return;
    }
    if (ack->address == 0)
        return;
    const auto found
        = registry_.findDeviceHooks("onClientAfterBind", ack->connectionId, ack->address, HookRun::FirstOnly);
    // The server took the password: now it may be kept.
    if (const auto serverKey = registry_.serverKey(ack->connectionId))
        savePendingPassword(ack->address, ack->connectionId, *serverKey);
    if (found)
        runHooks(*this, found->hooks);
}

void LocalApplication::handleUseDevicePending(wxThreadEvent& event)
{
    const auto pending = Bus::payload<QualifiedAddressPayload>(event);
    if (!pending)
        return;
    // Used once the server reports the device free.
    pendingUseDevices.append(*pending);
}

// Stop use --------------------------------------------------------------

void LocalApplication::handleStopUsingDevice(wxThreadEvent& event)
{
    const auto request = Bus::payload<QualifiedAddressPayload>(event);
    if (!request)
        return;
    const auto found = registry_.findDeviceHooks(
        "onClientBeforeUnbind", request->connectionId, request->address, HookRun::FirstOnly);
    if (found && found->record.device.isInUseByThisClient()) {
        // Released by hand, so no rule may take it straight back.
        const ConnectionEvent& connection = found->record.connection;
        const DeviceEvent& device = found->record.device;
        disableAutoUseForDevice(device.serverSerial, connection.serverName, connection.interfaceName,
            device.idProduct, device.idVendor, device.address);
    } else if (!adminMode && !serviceMode) {
        // Someone else's device, or one we do not know: only an
        // administrator may ask the server to release it.
        return;
    }
    if (found)
        runHooks(*this, found->hooks);
    Bus::post(
        BUS_PERFORM_STOP_USING_DEVICE, QualifiedAddressPayload(request->address, request->connectionId));
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event)
{
    // The server's status when another client took the device from us.
    constexpr std::int32_t kTakenByAnotherClient = 2;
    const auto ack = Bus::payload<UnbindAckEvent>(event);
    if (!ack)
        return;
    const auto found
        = registry_.findDeviceHooks("onClientAfterUnbind", ack->connectionId, ack->address, HookRun::FirstOnly);
    if (!found)
        return;
    if (ack->status == kTakenByAnotherClient && found->record.device.isInUseByThisClient()) {
        QV_LOG_INFO("You were just kicked off '%s'", found->record.device.product);
        // Auto-use waits a little before it takes the device back.
        kickedOffDevices.append(QualifiedAddressPayload(ack->address, ack->connectionId));
    }
    runHooks(*this, found->hooks);
}

void LocalApplication::handleStopUsingAll(wxThreadEvent& event)
{
    const auto request = Bus::payload<StringPayload>(event);
    if (!request)
        return;
    const ServerFilter filter(request->string);
    registry_.visit([&](const ConnectionState& record) {
        if (!filter.matches(record.connectionEvent.value_or(ConnectionEvent())))
            return true;
        // Straight to the servers, which decide: no hooks, no rule changes.
        for (const DeviceEvent& device : record.devices) {
            if ((device.state & kStopAllStateMask) != 0)
                Bus::post(BUS_PERFORM_STOP_USING_DEVICE,
                    QualifiedAddressPayload(device.address, device.connectionId));
        }
        return true;
    });
}

void LocalApplication::handleStopUsingAllLocal(wxThreadEvent&)
{
    registry_.visit([](const ConnectionState& record) {
        for (const DeviceEvent& device : record.devices) {
            if ((device.state & DeviceEvent::kStateAttached) != 0 && device.isInUseByThisClient())
                Bus::post(BUS_PERFORM_STOP_USING_DEVICE,
                    QualifiedAddressPayload(device.address, device.connectionId));
        }
        return true;
    });
}

// Rename and ignore -----------------------------------------------------

void LocalApplication::handleSetNickname(wxThreadEvent& event)
{
    // Names every device of that kind (or that serial) when the nickname
    // is not tied to the address.
    constexpr std::uint16_t kAnyId = 0xFFFF;
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request)
        return;
    const auto found = registry_.findDevice(request->connectionId, request->address);
    if (!found)
        return;
    const DeviceEvent* device = &found->device;
    SetDeviceNicknamePayload nickname;
    nickname.connectionId = request->connectionId;
    nickname.nickname = request->string;
    if (configReadBool("/General/QualifyNicknameByAddress", false)) {
        nickname.address = request->address;
        nickname.idVendor = kAnyId;
        nickname.idProduct = kAnyId;
    } else {
        nickname.address = device->address;
        nickname.idVendor = device->idVendor;
        nickname.idProduct = device->idProduct;
        if (configReadBool("/General/QualifyNicknameBySerial", true))
            nickname.deviceSerial = device->deviceSerial;
    }
    Bus::post(BUS_SET_DEVICE_NICKNAME, nickname);
}

void LocalApplication::handleIgnoreDevice(wxThreadEvent& event)
{
    if (const auto rule = Bus::payload<IgnoreDevicePayload>(event))
        Bus::post(BUS_SEND_IGNORE_DEVICE, *rule);
}
