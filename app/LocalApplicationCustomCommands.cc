// Custom commands for the driver, message tracing, commands about one
// device for its server, and the client-side hook commands.

#include "LocalApplication.h"

#include <array>

#include <wx/log.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "ConfigurationStore.h"
#include "LogFront.h"
#include "PortPowerControlPayload.h"
#include "QualifiedAddressPayload.h"
#include "StringPayload.h"

namespace {

// The text after the first comma when the upper-cased text starts with
// prefix (which ends with the comma); nothing otherwise.
bool restAfterPrefix(const wxString& text, const wxString& prefix, wxString* rest)
{
    if (!text.Upper().StartsWith(prefix))
        return false;
    *rest = text.Mid(prefix.length());
    return true;
}

void replaceIds(wxString* text, const DeviceEvent& device)
{
    text->Replace("$VENDOR_ID$", wxString::Format("%04x", device.idVendor));
    text->Replace("$PRODUCT_ID$", wxString::Format("%04x", device.idProduct));
}

// The hooks that the use of a device runs: each name alone, or followed by
// a dot and the fields that narrow it to some devices.
constexpr std::array kHookNames { "onClientBeforeBind", "onClientAfterBind", "onClientBeforeUnbind",
    "onClientAfterUnbind" };

// Only hook keys may be written: the name comes from outside (a local
// client, a server's device menu) and must not reach another group or key.
bool isHookName(const wxString& name)
{
    if (name.Contains("/") || name.Contains("\\") || name.Contains(".."))
        return false;
    for (const wxUniChar c : name)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7f)
            return false;
    // The configuration does not tell names apart by case, so neither does
    // this: "ONCLIENTAFTERBIND=REMOVE" removes the hook "onClientAfterBind".
    const wxString lower = name.Lower();
    for (const char* hook : kHookNames) {
        const wxString base = wxString(hook).Lower();
        if (lower == base || lower.StartsWith(base + "."))
            return true;
    }
    return false;
}

} // namespace

void LocalApplication::handleDebugCommand(wxThreadEvent& event)
{
    event.Skip();
    const auto command = Bus::payload<StringPayload>(event);
    if (!command)
        return;
    wxString rest;
    if (restAfterPrefix(command->string, "DRIVER,", &rest)) {
        if (!rest.empty()) {
            // A driver that cannot be made does not stop the command: it
            // then reaches nobody.
            if (!clientDriver)
                createClientDriver();
            Bus::postString(BUS_DRIVER_CUSTOM_COMMAND, rest);
        }
    } else if (restAfterPrefix(command->string, "USER,", &rest)) {
        if (!rest.empty())
            Bus::postString(BUS_USER_CUSTOM_COMMAND, rest);
    }
}

void LocalApplication::handleTraceCommand(wxThreadEvent& event)
{
    const wxString text = event.GetString();
    if (text == "traceMsgs=on")
        traceMsgs = true;
    else if (text == "traceMsgs=off")
        traceMsgs = false;
}

void LocalApplication::handleCustomCommand(wxThreadEvent& event)
{
    event.Skip();
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request)
        return;
    const auto found = registry_.findDevice(request->connectionId, request->address);
    if (!found)
        return;
    QualifiedAddressPayload device;
    device.address = request->address;
    device.connectionId = request->connectionId;
    const wxString& text = request->string;
    {
        const DeviceEvent& record = found->device;
        if (text == "power_cycle_port") {
            Bus::post(BUS_POWER_CYCLE_PORT, device);
        } else if (text == "claim_port") {
            Bus::post(BUS_CLAIM_PORT, device);
        } else if (text == "release_port") {
            Bus::post(BUS_RELEASE_PORT, device);
        } else if (text == "autoprobe_off") {
            Bus::post(BUS_AUTOPROBE_OFF, device);
        } else if (text == "autoprobe_on") {
            Bus::post(BUS_AUTOPROBE_ON, device);
        } else if (text == "port=on" || text == "port=off") {
            PortPowerControlPayload power;
            power.address = request->address;
            power.connectionId = request->connectionId;
            power.on = text == "port=on" ? 1 : 0;
            Bus::post(BUS_PORT_POWER_CONTROL, power);
        } else if (text.Upper().StartsWith("ONCLIENT")) {
            wxString hook = text;
            replaceIds(&hook, record);
            hook.Replace("$ADDRESS$", wxString::Format("%u", record.address));
            hook.Replace("$SERVER_SERIAL$", record.serverSerial);
            Bus::post(BUS_SET_CLIENT_EVENT, AddressConnIdStringPayload(request->address, request->connectionId, hook));
        } else {
            wxString command = text;
            replaceIds(&command, record);
            Bus::post(
                BUS_SEND_CUSTOM_COMMAND, AddressConnIdStringPayload(request->address, request->connectionId, command));
        }
    }
}

void LocalApplication::handleCustomEvent(wxThreadEvent& event)
{
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request)
        return;
    const int equals = request->string.Find('=');
    if (equals == wxNOT_FOUND)
        return;
    const wxString name = request->string.Left(static_cast<std::size_t>(equals));
    const wxString value = request->string.Mid(static_cast<std::size_t>(equals) + 1);
    if (!isHookName(name)) {
        QV_LOG_ERROR("Refused client event \"%s\": not a client hook", name);
        return;
    }
    const wxString key = "/Events/" + name;
    if (value == "REMOVE") {
        if (config)
            config->deleteEntry(key);
        return;
    }
    configWriteString(key, value);
}

void LocalApplication::handleEchoRequest(wxThreadEvent& event)
{
    // The reply goes to the requester alone, so no other listener of the
    // application's events mistakes it for its own.
    auto* requester = dynamic_cast<wxEvtHandler*>(event.GetEventObject());
    if (!requester) {
        QV_LOG_WARNING("Echo request without a sender, not answered");
        return;
    }
    auto* reply = new wxThreadEvent(wxEVT_THREAD, BUS_ECHO_REPLY);
    reply->SetEventObject(eventHandler_);
    wxQueueEvent(requester, reply);
}

void LocalApplication::handleAppNoop(wxThreadEvent&) { }
