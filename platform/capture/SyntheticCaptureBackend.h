#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CaptureBackend.h"
#include "Mutex.h"
#include "SyntheticCaptureStream.h"
#include "ThreadAnnotations.h"

// The capture devices of the simulated USB host: every device connected to
// the system's capture-device centre, named exactly as its announcement
// names it, streaming the documented synthetic picture. The client carries
// no isochronous stream, so a used capture device's video is this test
// pattern. Tests give devices their formats, make parts of the kit fail
// and read what the back-end recorded of opens and closes.
class SyntheticCaptureBackend final : public CaptureBackend {
public:
    // What a test makes fail.
    struct Failures {
        bool noContext = false; // no kit context can be created
        bool streamDoesNotOpen = false;
        bool formatInfoWhileOpen = false; // format info of a device with an open stream
        bool framesStop = false; // open streams make no more frames
    };

    // An open as it started, a stream once it had stopped and freed its
    // buffers, or a kit context released (that had listed its devices).
    struct Record {
        enum class Kind : std::uint8_t { OpenStarted, Closed, ContextReleased };
        Kind kind = Kind::OpenStarted;
        std::string deviceId; // empty for a context
        std::uint64_t stream = 0; // numbers the streams of the back-end from 1
        std::uint32_t format = 0; // the format an open asked for
        std::chrono::steady_clock::time_point at;
    };

    // The one back-end of the process, shared by every kit context.
    static const std::shared_ptr<SyntheticCaptureBackend>& instance();

    // 1920x1080 and 1280x720 at 60 and 1024x768 at 30 frames a second,
    // delivered as RGB, and 640x480 at 30 in a code the kit does not
    // deliver as RGB.
    [[nodiscard]] static const std::vector<CapFormatInfo>& defaultFormats();
    static constexpr std::uint32_t kRgbFourcc = 0x32797576; // "2yuv": 'v' in the lowest byte
    static constexpr std::uint32_t kOtherFourcc = 0x4D4A5047; // "MJPG"

    SyntheticCaptureBackend(const SyntheticCaptureBackend&) = delete;
    SyntheticCaptureBackend& operator=(const SyntheticCaptureBackend&) = delete;
    SyntheticCaptureBackend(SyntheticCaptureBackend&&) = delete;
    SyntheticCaptureBackend& operator=(SyntheticCaptureBackend&&) = delete;

    // The formats of the device with that id from now on.
    void setFormats(const std::string& deviceId, std::vector<CapFormatInfo> formats);
    // The rotation of the device's colour bars from now on (see
    // SyntheticPicture), so that two devices' pictures tell apart.
    void setBarRotation(const std::string& deviceId, std::uint32_t rotation);
    void setFailures(const Failures& failures);
    [[nodiscard]] std::vector<Record> records() const;
    // The frames captured from all streams so far.
    [[nodiscard]] std::uint64_t captures() const { return counters_->captures.load(); }
    // The frames all streams have made so far.
    [[nodiscard]] std::uint64_t framesProduced() const { return counters_->produced.load(); }
    // Default formats, no failures, no records.
    void reset();

    [[nodiscard]] bool available() override;
    [[nodiscard]] std::vector<std::string> deviceIds() override;
    [[nodiscard]] std::optional<std::vector<CapFormatInfo>> formats(const std::string& deviceId) override;
    [[nodiscard]] std::optional<CapFormatInfo> formatInfo(
        const std::string& deviceId, std::uint32_t format) override;
    [[nodiscard]] std::unique_ptr<CaptureStream> openStream(
        const std::string& deviceId, std::uint32_t format) override;
    void contextReleased() override;

private:
    SyntheticCaptureBackend() = default;

    [[nodiscard]] bool present(const std::string& deviceId) const;
    void closed(const std::string& deviceId, std::uint64_t stream);

    mutable Mutex mutex_;
    std::map<std::string, std::vector<CapFormatInfo>> formats_ QV_GUARDED_BY(mutex_);
    std::map<std::string, std::uint32_t> barRotations_ QV_GUARDED_BY(mutex_);
    Failures failures_ QV_GUARDED_BY(mutex_);
    std::vector<Record> records_ QV_GUARDED_BY(mutex_);
    std::map<std::string, int> openStreams_ QV_GUARDED_BY(mutex_); // by device
    std::uint64_t lastStream_ QV_GUARDED_BY(mutex_) = 0;
    // Read by the producers of the open streams.
    const std::shared_ptr<std::atomic<bool>> framesStop_ = std::make_shared<std::atomic<bool>>(false);
    // Counted by the streams.
    const std::shared_ptr<SyntheticCaptureStream::Counters> counters_
        = std::make_shared<SyntheticCaptureStream::Counters>();
};
