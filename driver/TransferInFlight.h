#pragma once

#include <cstdint>
#include <memory>

#include "IOUSBHostCIMessage.h"

class IOUSBHostCIEndpointStateMachine;
struct EndpointSlot;

// A bulk or interrupt transfer that has been sent and that no thread waits
// for: its reply, or nothing when it is given up, completes the system's
// transfer on whichever thread delivers it (mostly the connection's receive
// thread). Parking a thread per transfer only to have it woken by the
// reader, and then wake the system's caller in turn, cost two context
// switches per transfer.
struct TransferInFlight {
    EndpointSlot* slot = nullptr; // lives as long as the driver
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine;
    IOUSBHostCIMessage normalMessage;
    std::uint32_t requestNumber = 0;
    std::uint32_t length = 0; // the transfer's own length
    std::uint8_t endpoint = 0;
    bool in = false;
};
