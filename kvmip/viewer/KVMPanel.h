#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <wx/glcanvas.h>

#include "BusBindings.h"
#include "CaptureFormat.h"
#include "CaptureKit.h"
#include "Mutex.h"
#include "OsDeviceBoundEventPayload.h"
#include "ThreadAnnotations.h"

class Application;
class wxFrame;

// The video area of a KVM viewer: it finds the local capture device of the
// target among the capture kit's devices, lists the formats the device
// offers, streams the chosen one and draws each captured frame as one
// texture stretched over the whole canvas.
//
// A render thread polls the stream at the format's rate and holds at most
// one captured frame until a paint has shown it: a slow main thread lowers
// the frame rate instead of queueing frames. The capture and the upload of
// a frame both hold frameMutex_, so no paint ever reads a frame being
// written.
//
// Until the canvas is shown the toolkit cannot make its GL context current;
// the GL set-up that construction or startStream could not do then is done
// at the first paint or size event instead.
class KVMPanel : public wxGLCanvas {
public:
    // What the paints cost, counted on the main thread.
    struct PaintStatistics {
        std::uint64_t paints = 0;
        std::uint64_t framesShown = 0; // paints that showed a newly captured frame
        std::chrono::nanoseconds paintTime { 0 }; // drawing and the buffer swap
        std::chrono::nanoseconds uploadTime { 0 }; // the frame's upload and its mipmaps
    };

    // Builds the canvas in the holder (the viewer's frame) and everything
    // below it, appending the device's formats to captureFormats; on
    // success the stream runs when it returns. A failure is logged and
    // leaves a panel without capture.
    KVMPanel(Application* application, wxFrame* viewer, std::int32_t videoPort,
        const OsDeviceBoundEventPayload& captureDevice, std::vector<CaptureFormat>& captureFormats);
    // stopStream must have run before.
    ~KVMPanel() override;

    KVMPanel(const KVMPanel&) = delete;
    KVMPanel& operator=(const KVMPanel&) = delete;
    KVMPanel(KVMPanel&&) = delete;
    KVMPanel& operator=(KVMPanel&&) = delete;

    // Opens the stream of the active format and starts the render thread.
    void startStream();
    // Stops the render thread, hands the stream and its context to a
    // closing thread, and frees the frame.
    void stopStream();

    // What the viewer and tests read.
    [[nodiscard]] const OsDeviceBoundEventPayload& captureDevice() const { return captureDevice_; }
    [[nodiscard]] std::int32_t streamId() const { return streamId_; }
    [[nodiscard]] std::uint64_t activeFormat() const { return activeFormat_; }
    [[nodiscard]] std::int32_t renderPeriodMs() const { return renderPeriodMs_; }
    [[nodiscard]] wxSize frameSize() const { return { frameWidth_, frameHeight_ }; }
    // Construction went to its end: handlers bound, stream started.
    [[nodiscard]] bool capturing() const { return capturing_; }
    [[nodiscard]] bool rendering() const { return renderThread_.joinable(); }
    [[nodiscard]] const PaintStatistics& paintStatistics() const { return paintStatistics_; }

private:
    // A new capture context with the device found in it; false, with the
    // failure logged, when either is not there.
    [[nodiscard]] bool connectCapture();
    [[nodiscard]] bool initializeCapture();
    void loadActiveFormat(const std::vector<CaptureFormat>& formats);
    void renderTimerThreadRoutine();
    void closeStreamThreadRoutine(CaptureKit::Context* context, std::int32_t stream);
    // Saves what the panel shows as PNG, for its own device.
    void handleTakeScreenshot(wxThreadEvent& event);
    // Switches to another format of its own device: the stream closes,
    // and opens again in the format with a new capture context.
    void handleSetResolution(wxThreadEvent& event);
    void onPaint(wxPaintEvent& event);
    // Draws the frame into the back buffer; false when the context cannot
    // be current.
    [[nodiscard]] bool drawFrame();
    void onSize(wxSizeEvent& event);
    // Makes the context current; false while the canvas cannot have one.
    [[nodiscard]] bool makeCurrent();
    // The stream's GL set-up, once the context can be current.
    void setUpStreamGl();
    void updateViewSize();
    void setViewProjection();

    Application* const application_;
    wxFrame* const viewer_;
    const std::int32_t videoPort_;
    const OsDeviceBoundEventPayload captureDevice_;
    std::unique_ptr<wxGLContext> glContext_;
    std::uint32_t textureId_ = 0;
    CaptureKit::Context* captureContext_ = nullptr;
    std::int32_t deviceIndex_ = -1;
    std::int32_t renderPeriodMs_ = 0;
    std::int32_t viewWidth_ = 0;
    std::int32_t viewHeight_ = 0;
    std::int32_t frameWidth_ = 0;
    std::int32_t frameHeight_ = 0;
    std::int32_t streamId_ = -1;
    std::uint64_t activeFormat_ = 0;
    bool capturing_ = false;
    // The stream's GL set-up waits for a context that can be current.
    bool streamGlPending_ = false;

    // Render thread and paint hand-over. The frame buffer is written by the
    // render thread's captures and read by paints, both under frameMutex_;
    // the main thread allocates and frees it while no render thread runs.
    Mutex frameMutex_;
    std::condition_variable frameCondition_;
    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    std::int64_t frameBufferSize_ = 0;
    bool frameConsumed_ QV_GUARDED_BY(frameMutex_) = true;
    std::atomic<bool> stopRender_ { false };
    std::thread renderThread_;

    PaintStatistics paintStatistics_;

    // The streams being closed, each with the context it was opened in;
    // joined by the destructor, so none outlives the panel.
    std::vector<std::thread> closingThreads_;

    // Last, so the bus handlers go first.
    BusBindings bindings_;
};
