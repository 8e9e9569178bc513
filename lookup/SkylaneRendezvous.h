#pragma once

#include <functional>
#include <memory>
#include <string>

#include "LocalIPv4Addresses.h"
#include "RendezvousTimes.h"

struct RendezvousRequest;

// The rendezvous engine: for one request it agrees a key with the
// rendezvous service and registers there, asks the service for the server
// with the request's identifier and PIN, punches through to the server's
// endpoints and, when both sides have seen each other, hands the UDP socket
// with both keys to the lookup service. It runs on the calling thread and
// returns when the attempt is over; every thread it starts is joined
// before it returns, and the request is freed.
//
// A host longer than 254 bytes or a port text longer than 8 is refused with
// a log line and no attempt. The times and the source of the local
// addresses are the system's unless a test gives its own.
void skylaneRendezvous_open(std::unique_ptr<RendezvousRequest> request, const RendezvousTimes& times = {},
    LocalAddressSource localAddresses = listLocalIPv4Addresses);

// Formats as printf does into at most 1023 bytes (longer texts are cut)
// and passes the text to the callback.
void logToCallback(const std::function<void(const std::string&)>& callback, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
