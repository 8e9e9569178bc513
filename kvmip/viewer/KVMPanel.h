#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <wx/glcanvas.h>

#include "BusBindings.h"
#include "CaptureFormat.h"
#include "CaptureKit.h"
#include "KVMInputTarget.h"
#include "Mutex.h"
#include "OsDeviceBoundEventPayload.h"
#include "PointerControl.h"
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
//
// While the pointer is over it, the panel holds the keyboard and mouse for
// the target: key presses become keyboard reports (a modifier byte and up
// to six held usages) and mouse events mouse states, both handed to its
// input target, the viewer. In relative mouse mode the pointer is hidden
// over the panel and put back in its centre every kMotionsPerCentring
// motions, so that it never reaches the panel's edge. Giving the input back
// (leaving, the release combination, the viewer closing) lets go of every
// key and button on the target.
class KVMPanel : public wxGLCanvas {
public:
    // What the paints cost, counted on the main thread.
    struct PaintStatistics {
        std::uint64_t paints = 0;
        std::uint64_t framesShown = 0; // paints that showed a newly captured frame
        std::chrono::nanoseconds paintTime { 0 }; // drawing and the buffer swap
        std::chrono::nanoseconds uploadTime { 0 }; // the frame's upload and its mipmaps
    };

    // Motion events between two returns of the hidden pointer to the centre.
    static constexpr std::int32_t kMotionsPerCentring = 20;
    // Key usages a keyboard report carries.
    static constexpr std::size_t kReportKeys = 6;

    // Builds the canvas in the holder (the viewer's frame) and everything
    // below it, appending the device's formats to captureFormats; on
    // success the stream runs when it returns. A failure is logged and
    // leaves a panel without capture. The keyboard and mouse go to input;
    // a panel given an empty record only shows the video, and so does one
    // whose construction failed.
    KVMPanel(Application* application, wxFrame* viewer, KVMInputTarget input, std::int32_t videoPort,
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
    // Stops the stream for good as the viewer closes: until the panel goes
    // with the frame, its bus handlers only pass the events on.
    void stopForClose();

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

    // Takes the keyboard and mouse: when the pointer enters the panel, and
    // when the viewer opens under the pointer. A panel that takes no input,
    // or holds it already, does nothing.
    void captureInput();
    // Gives them back, letting go of every key and button on the target:
    // when the pointer leaves, at the release combination, and before the
    // viewer destroys the panel. Nothing when not held.
    void releaseInput();
    // Lets go of every key and button on the target and keeps the input:
    // when the viewer loses the focus, whose key-up events then go to
    // another window. Nothing when not held.
    void letGoOfHeldInput();
    // The keyboard report of the held keys and modifiers, or the release
    // combination's giving back.
    void sendKeyboardReport();
    // One mouse state at (x, y) in window coordinates, handed on in
    // physical pixels unless it repeats the last one; a wheel step always
    // goes.
    void onMouse(std::int32_t x, std::int32_t y, std::uint8_t doubleClick, std::int32_t wheel);

    [[nodiscard]] bool inputCaptured() const { return inputCaptured_; }
    [[nodiscard]] std::uint8_t modifiers() const { return modifiers_; }
    [[nodiscard]] const std::set<std::uint8_t>& pressedKeys() const { return pressedKeys_; }
    [[nodiscard]] bool pointerHidden() const { return pointer_.hidden(); }
    // Whether the pointer is over the panel now, as the display shows it.
    [[nodiscard]] bool pointerInside() const { return pointer_.isInside(); }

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

    // The input half.
    void bindInputEvents();
    void onMouseEnter(wxMouseEvent& event);
    void onMouseLeave(wxMouseEvent& event);
    void onMouseMotion(wxMouseEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onLeftDoubleClick(wxMouseEvent& event);
    void onRightDown(wxMouseEvent& event);
    void onRightUp(wxMouseEvent& event);
    void onRightDoubleClick(wxMouseEvent& event);
    void onMouseWheel(wxMouseEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
    // A button pressed or let go, or double-clicked, while captured.
    void changeButton(const wxMouseEvent& event, std::uint8_t bit, bool down);
    void doubleClickButton(const wxMouseEvent& event, std::uint8_t bit);
    void changeKey(wxKeyEvent& event, bool down);
    [[nodiscard]] std::uint8_t modifiersAfter(const wxKeyEvent& event, bool down) const;
    // Whole wheel notches of the event, the rest kept for the next one
    // the same way.
    [[nodiscard]] std::int32_t wheelSteps(const wxMouseEvent& event);
    void handleSendCtrlAltDelHotKey(wxThreadEvent& event);
    void handleNoopA(wxThreadEvent& event);
    void handleNoopB(wxThreadEvent& event);
    void unbindCaptureHandlers();
    // The hidden pointer back in the middle, where relative motion now
    // starts.
    void centreCursor();
    // All keys and buttons up on the target, and nothing held here.
    void giveBackInput();
    void postForEmulator(BusEventId id) const;
    [[nodiscard]] bool relativeMode() const;
    [[nodiscard]] wxPoint physical(const wxPoint& point) const;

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
    // The viewer has closed (see stopForClose).
    bool closed_ = false;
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

    // The keyboard and mouse, all on the main thread.
    struct MouseReport {
        std::uint8_t buttons = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t wheel = 0;
        std::uint8_t doubleClick = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool operator==(const MouseReport&) const = default;
    };
    const KVMInputTarget input_;
    // The input events are bound: construction went through, with a target.
    bool inputBound_ = false;
    bool inputCaptured_ = false;
    bool relativeHotKeysWithWindows_ = false;
    std::uint8_t buttons_ = 0;
    std::set<std::uint8_t> pressedKeys_;
    std::uint8_t modifiers_ = 0;
    std::int32_t motionCount_ = 0;
    std::optional<MouseReport> lastMouseReport_;
    // Where the target's pointer is, as far as this panel told it: the
    // last position handed on, or the centre relative motion starts from.
    std::optional<wxPoint> lastPointer_;
    // Wheel rotation short of a notch, per axis and per direction.
    std::array<std::array<std::int32_t, 2>, 2> wheelCarry_ {};
    PointerControl pointer_;
    BusBindings captureBindings_;

    // The streams being closed, each with the context it was opened in;
    // joined by the destructor, so none outlives the panel.
    std::vector<std::thread> closingThreads_;

    // Last, so the bus handlers go first.
    BusBindings bindings_;
};
