#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CapFormatInfo.h"

class CaptureStream;

// A source of capture devices for the capture kit: the synthetic devices of
// the simulated USB host, or the system's cameras. Devices are named by
// their unique id; every call is safe from any thread.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Whether the back-end can serve a new kit context now.
    [[nodiscard]] virtual bool available() = 0;
    // The devices present now, in a stable order.
    [[nodiscard]] virtual std::vector<std::string> deviceIds() = 0;
    // The device's formats; nothing for a device it does not have.
    [[nodiscard]] virtual std::optional<std::vector<CapFormatInfo>> formats(const std::string& deviceId) = 0;
    // One format of the device; nothing when it has no such format (or,
    // for a device being tested, when told to fail).
    [[nodiscard]] virtual std::optional<CapFormatInfo> formatInfo(
        const std::string& deviceId, std::uint32_t format)
        = 0;
    // A kit context that listed this back-end's devices was released, its
    // streams closed before.
    virtual void contextReleased() { }
    // Opens a stream of the device in the format; null when it cannot.
    [[nodiscard]] virtual std::unique_ptr<CaptureStream> openStream(
        const std::string& deviceId, std::uint32_t format)
        = 0;

protected:
    CaptureBackend() = default;
    CaptureBackend(const CaptureBackend&) = default;
    CaptureBackend& operator=(const CaptureBackend&) = default;
};
