#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CaptureBackend.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "V4L2Calls.h"

// The system's cameras through video4linux, with the conversion library in
// between: a device is named "card (driver) bus info", and each of its
// formats (pixel format, frame size, frame interval) that the library
// delivers as 24-bit RGB is reported with 'v' in the lowest byte of its
// code, the other three bytes being the device's own. Formats it cannot
// deliver as RGB keep the device's code.
class V4L2CaptureBackend final : public CaptureBackend {
public:
    // The device nodes are the entries of the folder whose names start
    // with "video"; every call on them goes through the calls given.
    explicit V4L2CaptureBackend(std::shared_ptr<V4L2Calls> calls = std::make_shared<V4L2Calls>(),
        std::filesystem::path deviceFolder = "/dev");

    V4L2CaptureBackend(const V4L2CaptureBackend&) = delete;
    V4L2CaptureBackend& operator=(const V4L2CaptureBackend&) = delete;
    V4L2CaptureBackend(V4L2CaptureBackend&&) = delete;
    V4L2CaptureBackend& operator=(V4L2CaptureBackend&&) = delete;

    [[nodiscard]] bool available() override { return true; }
    [[nodiscard]] std::vector<std::string> deviceIds() override;
    [[nodiscard]] std::optional<std::vector<CapFormatInfo>> formats(const std::string& deviceId) override;
    [[nodiscard]] std::optional<CapFormatInfo> formatInfo(
        const std::string& deviceId, std::uint32_t format) override;
    [[nodiscard]] std::unique_ptr<CaptureStream> openStream(
        const std::string& deviceId, std::uint32_t format) override;

    // The format code reported for a device format the library converts.
    [[nodiscard]] static std::uint32_t rgbCode(std::uint32_t deviceCode)
    {
        return (deviceCode & 0xFFFFFF00U) | 'v';
    }

private:
    struct Device {
        std::string path;
        std::vector<CapFormatInfo> formats;
    };

    // Looks at the device nodes again; the devices by id.
    std::map<std::string, Device> scan();

    const std::shared_ptr<V4L2Calls> calls_;
    const std::filesystem::path deviceFolder_;
    mutable Mutex mutex_;
    std::map<std::string, Device> devices_ QV_GUARDED_BY(mutex_); // as last scanned
};
