#pragma once

#include <string>
#include <utility> // for std::move

// What a failed framework call reports through its error out-parameter.
// A code of 0 means no error.
struct IOUSBHostError {
    long code = 0;
    std::string localizedDescription;
    std::string localizedFailureReason;

    // Fills *error when the caller asked for it; returns false so that a
    // failing call can end with "return fail(error, ...)".
    static bool fail(IOUSBHostError* error, long code, std::string description, std::string reason)
    {
        if (error)
            *error = { code, std::move(description), std::move(reason) };
        return false;
    }
};

// The error codes the stand-in gives.
constexpr long kIOUSBHostErrorBadArgument = 0xE00002C2; // a malformed message or capabilities
constexpr long kIOUSBHostErrorNotPermitted = 0xE00002E2; // not allowed in the present state
constexpr long kIOUSBHostErrorOffline = 0xE00002E8; // the controller has been destroyed
constexpr long kIOUSBHostErrorNoResources = 0xE00002BE; // an injected failure of a create
