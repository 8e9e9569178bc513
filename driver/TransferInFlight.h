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
//
// A control transfer is carried the same way; the endpoint's worker ends
// it at its time-out when no reply came.
struct TransferInFlight {
    enum class Kind : std::uint8_t {
        BulkInterrupt,
        ControlWithData, // message: the data stage; its status stage follows
        ControlWithoutData, // message: the status stage
    };

    Kind kind = Kind::BulkInterrupt;
    EndpointSlot* slot = nullptr; // lives as long as the driver
    std::shared_ptr<IOUSBHostCIEndpointStateMachine> machine;
    IOUSBHostCIMessage message; // the system's message the reply completes
    std::uint32_t requestNumber = 0;
    // Bulk or interrupt: the transfer's own length; control: the most the
    // data stage may move.
    std::uint32_t length = 0;
    std::uint8_t endpoint = 0;
    bool in = false;
};
