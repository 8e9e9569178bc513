#pragma once

#include <chrono>

// Every time the rendezvous engine keeps, in one record, so a test can
// shorten them instead of waiting. The defaults are the ones the
// rendezvous service and the lookup's ten-second passes are made for.
struct RendezvousTimes {
    // The step in which waiting threads look at their end conditions.
    std::chrono::milliseconds tick { 500 };
    // How long one attempt may take before it is stopped; shorter than the
    // lookup's pass, so two attempts for one server do not overlap.
    std::chrono::milliseconds attemptLimit { 7000 };
    // The socket's receive time-out: how long the service has to answer.
    std::chrono::milliseconds receiveTimeout { 1000 };
    // How often the service hears from the client during an attempt.
    std::chrono::milliseconds keepAlive { 10000 };
    // A service silent this long has lost the client: one and a half
    // keep-alive intervals.
    std::chrono::milliseconds silence { 15000 };
    // The pause before registering again when no service accepted.
    std::chrono::milliseconds retryWait { 10000 };
};
