#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "CapFormatInfo.h"

class CaptureBackend;

// The capture kit the KVM viewer takes its video from: ten operations on
// contexts, each of which lists the capture devices present when it was
// created, by index, and opens streams of them. Any number of contexts may
// live at once; a context is released after its streams are closed (the
// release closes any left). Every operation is safe from any thread: a
// render thread polls one stream while other threads open and close
// others.
//
// One device streams once at a time: opening a device waits until the
// stream it had before, in whatever context, has stopped and freed its
// buffers, so that a stream closed on one thread and the device opened
// again on another never overlap (a camera refuses a second stream while
// the first holds its buffers).
class CaptureKit {
public:
    struct Context;
    using Backends = std::vector<std::shared_ptr<CaptureBackend>>;

    // Unless the back-ends are set: the synthetic devices of the simulated
    // USB host, then the system's cameras; with this variable set to
    // "synthetic" in the environment, the synthetic devices alone (as the
    // tests have them).
    static constexpr const char* kBackendsVariable = "QV_CAPTURE_BACKENDS";
    // How long an open waits for the device's previous stream to stop.
    static constexpr auto kDeviceBusyLimit = std::chrono::seconds { 5 };

    CaptureKit() = delete;

    // The back-ends that contexts created from now on list, in this order.
    static void setBackends(Backends backends);

    // A context; null when a back-end cannot serve one.
    [[nodiscard]] static Context* createContext();
    // Closes the context's streams and frees it; false for a context that
    // is not (or no longer) one.
    static bool releaseContext(Context* context);
    [[nodiscard]] static std::uint32_t deviceCount(Context* context);
    // UTF-8, the name the system announced the device by; valid while the
    // context lives. Null for an index the context does not have.
    [[nodiscard]] static const char* deviceUniqueId(Context* context, std::uint32_t device);
    // -1 for an index the context does not have (or a device gone since).
    [[nodiscard]] static std::int32_t formatCount(Context* context, std::uint32_t device);
    [[nodiscard]] static bool formatInfo(
        Context* context, std::uint32_t device, std::uint32_t format, CapFormatInfo& info);
    // The stream's id, or -1.
    [[nodiscard]] static std::int32_t openStream(
        Context* context, std::uint32_t device, std::uint32_t format);
    // Stops the stream and frees it before it returns.
    static bool closeStream(Context* context, std::int32_t stream);
    [[nodiscard]] static bool hasNewFrame(Context* context, std::int32_t stream);
    // Copies the newest frame as 24-bit RGB, rows top to bottom, packed;
    // fails for a buffer that is not exactly the frame's size.
    [[nodiscard]] static bool captureFrame(
        Context* context, std::int32_t stream, void* buffer, std::uint32_t bufferBytes);
};
