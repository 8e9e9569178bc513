/*
 * Gives each known message type a fixed name for log lines and error details, such as those the
 * state machines fill in when they refuse a command. It keeps no state and returns string
 * literals, so the pointer is never null, stays valid for the whole run and needs no freeing.
 */
#include "IOUSBHostCIMessageType.h"

const char* IOUSBHostCIMessageTypeToString(std::uint32_t type)
{
    // The mask lets a caller pass a whole control word: 0x802D, a valid message of type 0x2D,
    // gives "EndpointReset".
    switch (type & 0x3F) {
    // This type is 0, so an all-zero control word is named "ControllerCapabilities" and not
    // "Unknown".
    case IOUSBHostCIMessageTypeControllerCapabilities:
        return "ControllerCapabilities";
    case IOUSBHostCIMessageTypePortCapabilities:
        return "PortCapabilities";
    case IOUSBHostCIMessageTypeControllerPowerOn:
        return "ControllerPowerOn";
    case IOUSBHostCIMessageTypeControllerPowerOff:
        return "ControllerPowerOff";
    case IOUSBHostCIMessageTypeControllerStart:
        return "ControllerStart";
    case IOUSBHostCIMessageTypeControllerPause:
        return "ControllerPause";
    case IOUSBHostCIMessageTypeControllerFrameNumber:
        return "ControllerFrameNumber";
    case IOUSBHostCIMessageTypePortPowerOn:
        return "PortPowerOn";
    case IOUSBHostCIMessageTypePortPowerOff:
        return "PortPowerOff";
    case IOUSBHostCIMessageTypePortResume:
        return "PortResume";
    case IOUSBHostCIMessageTypePortSuspend:
        return "PortSuspend";
    case IOUSBHostCIMessageTypePortReset:
        return "PortReset";
    case IOUSBHostCIMessageTypePortDisable:
        return "PortDisable";
    case IOUSBHostCIMessageTypePortStatus:
        return "PortStatus";
    case IOUSBHostCIMessageTypeDeviceCreate:
        return "DeviceCreate";
    case IOUSBHostCIMessageTypeDeviceDestroy:
        return "DeviceDestroy";
    case IOUSBHostCIMessageTypeDeviceStart:
        return "DeviceStart";
    case IOUSBHostCIMessageTypeDevicePause:
        return "DevicePause";
    case IOUSBHostCIMessageTypeDeviceUpdate:
        return "DeviceUpdate";
    case IOUSBHostCIMessageTypeEndpointCreate:
        return "EndpointCreate";
    case IOUSBHostCIMessageTypeEndpointDestroy:
        return "EndpointDestroy";
    case IOUSBHostCIMessageTypeEndpointStart:
        return "EndpointStart";
    case IOUSBHostCIMessageTypeEndpointPause:
        return "EndpointPause";
    case IOUSBHostCIMessageTypeEndpointUpdate:
        return "EndpointUpdate";
    case IOUSBHostCIMessageTypeEndpointReset:
        return "EndpointReset";
    case IOUSBHostCIMessageTypeEndpointSetNextTransfer:
        return "EndpointSetNextTransfer";
    case IOUSBHostCIMessageTypeSetupTransfer:
        return "SetupTransfer";
    case IOUSBHostCIMessageTypeNormalTransfer:
        return "NormalTransfer";
    case IOUSBHostCIMessageTypeStatusTransfer:
        return "StatusTransfer";
    case IOUSBHostCIMessageTypeIsochronousTransfer:
        return "IsochronousTransfer";
    case IOUSBHostCIMessageTypeLink:
        return "Link";
    case IOUSBHostCIMessageTypeCommandResponse:
        return "CommandResponse";
    // Catches the gaps in the numbering, such as 0x15 or 0x2F. The switch runs over an integer,
    // not the enum, so a type added to the enum lands here, without a compiler warning, until it
    // gets its own case.
    default:
        return "Unknown";
    }
}
