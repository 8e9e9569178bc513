#include "KVMPanel.h"

#include <GL/gl.h> // mipmap generation comes with GL_GLEXT_PROTOTYPES

#include <algorithm> // for std::max
#include <cmath> // for std::lround
#include <cstdlib> // for std::strtoull, std::malloc
#include <utility> // for std::move

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/gdicmn.h> // for wxGetDisplaySize
#include <wx/image.h>
#include <wx/log.h>

#include "Application.h"
#include "Bus.h"
#include "CaptureFormatList.h"
#include "KVMIPSetResolutionPayload.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "KvmConfigKey.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"

namespace {

constexpr const char* kActiveFormatKey = "/KVM/Video_ActiveFormatBySerial.%s.%s";
constexpr const char* kRelativeHotKeysKey = "/KVM/RelativeHotKeysWithWindows";
// A frame larger than this share of the display in either direction opens
// the viewer at half its size.
constexpr double kLargeFrameShare = 0.8;
// The render thread's wait for a paint, in slices that let a stop end it.
constexpr auto kPaintWaitSlice = std::chrono::milliseconds { 100 };
constexpr double kFar = 100.0;

// A decimal number at the start of the text, its low 32 bits.
std::uint32_t decimalOf(const wxString& text)
{
    return static_cast<std::uint32_t>(std::strtoull(text.utf8_string().c_str(), nullptr, 10));
}

wxGLAttributes defaultAttributes()
{
    wxGLAttributes attributes;
    attributes.PlatformDefaults().DoubleBuffer().Depth(16).EndList();
    return attributes;
}

} // namespace

KVMPanel::KVMPanel(Application* application, wxFrame* viewer, KVMInputTarget input, std::int32_t videoPort,
    const OsDeviceBoundEventPayload& captureDevice, std::vector<CaptureFormat>& captureFormats)
    // Every key is the target's, Tab, Return and the arrows too.
    : wxGLCanvas(viewer, defaultAttributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
        wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS)
    , application_(application)
    , viewer_(viewer)
    , videoPort_(videoPort)
    , captureDevice_(captureDevice)
    , input_(std::move(input))
    , pointer_(*this)
{
    relativeHotKeysWithWindows_ = application_->configReadBool(kRelativeHotKeysKey, false);

    glContext_ = std::make_unique<wxGLContext>(this);
    if (!glContext_->IsOK())
        QV_LOG_ERROR("Could not create GL context!");
    static_cast<void>(makeCurrent());

    updateViewSize();
    if (!connectCapture())
        return;

    const std::size_t firstEntry = captureFormats.size();
    const std::int32_t formats
        = CaptureKit::formatCount(captureContext_, static_cast<std::uint32_t>(deviceIndex_));
    for (std::int32_t format = 0; format < formats; ++format) {
        CapFormatInfo info;
        if (CaptureKit::formatInfo(captureContext_, static_cast<std::uint32_t>(deviceIndex_),
                static_cast<std::uint32_t>(format), info))
            CaptureFormatList::appendEntries(captureFormats, info, static_cast<std::uint32_t>(format));
    }
    CaptureFormatList::sort(captureFormats);
    if (captureFormats.size() == firstEntry) {
        QV_LOG_ERROR("Video dongle doesnt support any resolution!");
        return;
    }
    loadActiveFormat(captureFormats);

    Bind(wxEVT_PAINT, &KVMPanel::onPaint, this);
    Bind(wxEVT_SIZE, &KVMPanel::onSize, this);
    bindInputEvents();
    bindings_.bind(BUS_KVM_SET_RESOLUTION, &KVMPanel::handleSetResolution, this);
    bindings_.bind(BUS_KVM_CAPTURE_SCREENSHOT, &KVMPanel::handleTakeScreenshot, this);
    capturing_ = true;
    startStream();
}

KVMPanel::~KVMPanel()
{
    // A viewer stops the stream before the panel goes; a render thread
    // left running would otherwise end the program.
    if (renderThread_.joinable())
        stopStream();
    for (std::thread& closing : closingThreads_)
        closing.join();
    // A context whose stream never opened has no closing thread to
    // release it.
    if (captureContext_ != nullptr)
        CaptureKit::releaseContext(captureContext_);
    if (textureId_ != 0 && makeCurrent())
        glDeleteTextures(1, &textureId_);
    glContext_.reset();
}

bool KVMPanel::connectCapture()
{
    // A context left by a stream that did not open, or by a device that
    // was not found, has no closing thread to release it.
    if (captureContext_ != nullptr) {
        CaptureKit::releaseContext(captureContext_);
        captureContext_ = nullptr;
    }
    captureContext_ = CaptureKit::createContext();
    if (captureContext_ == nullptr) {
        QV_LOG_ERROR("CapContext could not be created!");
        return false;
    }
    if (!initializeCapture()) {
        QV_LOG_ERROR("Failed to initialize capture...");
        return false;
    }
    return true;
}

bool KVMPanel::initializeCapture()
{
    const wxString wanted = captureDevice_.comPortName;
    const std::uint32_t count = CaptureKit::deviceCount(captureContext_);
    for (std::uint32_t device = 0; device < count; ++device) {
        const char* id = CaptureKit::deviceUniqueId(captureContext_, device);
        if (id != nullptr && wxString::FromUTF8(id) == wanted) {
            deviceIndex_ = static_cast<std::int32_t>(device);
            return true;
        }
    }
    QV_LOG_ERROR(
        "Did not match virtual video usb port %d to the captured device at connectionId %d, address %d",
        videoPort_, static_cast<int>(captureDevice_.connectionId), static_cast<int>(captureDevice_.address));
    return false;
}

void KVMPanel::loadActiveFormat(const std::vector<CaptureFormat>& formats)
{
    const wxString key
        = KvmConfigKey::of(kActiveFormatKey, captureDevice_.serverSerial, captureDevice_.deviceSerial);
    const wxString saved = application_->configReadString(key, wxString());
    if (!saved.empty()) {
        const int comma = saved.Find(',');
        const wxString before = comma == wxNOT_FOUND ? saved : saved.Left(static_cast<std::size_t>(comma));
        const wxString after
            = comma == wxNOT_FOUND ? wxString() : saved.Mid(static_cast<std::size_t>(comma) + 1);
        const std::uint32_t rate = decimalOf(before);
        const std::uint32_t index = decimalOf(after);
        // A number the device does not have would only fail to open.
        bool known = false;
        for (const CaptureFormat& format : formats)
            known = known || format.formatIndex == index;
        if (comma != wxNOT_FOUND && !before.empty() && !after.empty() && rate != 0 && known) {
            activeFormat_ = CaptureFormatList::pack(index, rate);
            return;
        }
        QV_LOG_MESSAGE("Invalid saved video format, clearing");
        application_->configWriteString(key, wxString());
    }
    const auto chosen = CaptureFormatList::defaultEntry(formats);
    if (chosen)
        activeFormat_ = CaptureFormatList::pack(chosen->formatIndex, chosen->frameRate);
}

void KVMPanel::startStream()
{
    const std::uint32_t formatIndex = CaptureFormatList::formatIndexOf(activeFormat_);
    streamId_
        = CaptureKit::openStream(captureContext_, static_cast<std::uint32_t>(deviceIndex_), formatIndex);
    if (streamId_ == -1) {
        QV_LOG_ERROR("Error opening video stream");
        return;
    }
    CapFormatInfo info;
    if (!CaptureKit::formatInfo(
            captureContext_, static_cast<std::uint32_t>(deviceIndex_), formatIndex, info)) {
        QV_LOG_ERROR("Cannot retrieve format for video device attached");
        stopStream();
        return;
    }
    const std::uint32_t rate = CaptureFormatList::frameRateOf(activeFormat_);
    // At least a millisecond: a rate above 1000 (or none) would otherwise
    // make the render thread poll in a tight loop holding frameMutex_.
    renderPeriodMs_ = std::max<std::int32_t>(1, rate != 0 ? static_cast<std::int32_t>(1000 / rate) : 1);
    frameWidth_ = static_cast<std::int32_t>(info.width);
    frameHeight_ = static_cast<std::int32_t>(info.height);
    frameBufferSize_ = std::int64_t { frameWidth_ } * frameHeight_ * 3;
    {
        MutexLock lock(frameMutex_);
        // Zero-filled: black until the first frame comes.
        frameBuffer_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(frameBufferSize_));
        frameConsumed_ = true;
    }

    const wxSize display = wxGetDisplaySize();
    wxSize size(frameWidth_, frameHeight_);
    if (frameWidth_ > kLargeFrameShare * display.GetWidth()
        || frameHeight_ > kLargeFrameShare * display.GetHeight())
        size = wxSize(frameWidth_ / 2, frameHeight_ / 2);
    viewer_->SetSize(size);
    viewer_->Centre();

    streamGlPending_ = true;
    if (makeCurrent())
        setUpStreamGl();

    if (!renderThread_.joinable()) {
        stopRender_ = false;
        renderThread_ = startLoggedThread([this] { renderTimerThreadRoutine(); });
    }
}

void KVMPanel::setUpStreamGl()
{
    streamGlPending_ = false;
    glViewport(0, 0, frameWidth_, frameHeight_);
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, frameWidth_, frameHeight_, 0, 0, kFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClearDepth(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (textureId_ == 0)
        glGenTextures(1, &textureId_);
    // The texture's storage, made once for the stream's frame size: each
    // paint then only replaces its pixels, where making it anew at every
    // paint had the driver free and allocate a frame's memory each time.
    glBindTexture(GL_TEXTURE_2D, textureId_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, frameWidth_, frameHeight_, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
}

void KVMPanel::stopStream()
{
    if (renderThread_.joinable()) {
        {
            MutexLock lock(frameMutex_);
            stopRender_ = true;
        }
        frameCondition_.notify_all();
        renderThread_.join();
    }
    if (streamId_ != -1) {
        // The closes of earlier streams have long ended; their threads go
        // before another starts.
        for (std::thread& closing : closingThreads_)
            closing.join();
        closingThreads_.clear();
        closingThreads_.push_back(startLoggedThread([this, context = captureContext_, stream = streamId_] {
            closeStreamThreadRoutine(context, stream);
        }));
        // The closing thread releases the context; a new stream needs a
        // new one.
        captureContext_ = nullptr;
        streamId_ = -1;
    }
    {
        MutexLock lock(frameMutex_);
        frameBuffer_.reset();
    }
    frameBufferSize_ = 0;
    if (textureId_ != 0 && makeCurrent()) {
        glDeleteTextures(1, &textureId_);
        textureId_ = 0;
    }
}

void KVMPanel::stopForClose()
{
    // A flag rather than unbinding: the close may come from inside a bus
    // dispatch (the target's connection closing), whose walk of the
    // handlers' table an unbinding would disturb.
    closed_ = true;
    stopStream();
}

void KVMPanel::closeStreamThreadRoutine(CaptureKit::Context* context, std::int32_t stream)
{
    CaptureKit::closeStream(context, stream);
    CaptureKit::releaseContext(context);
}

void KVMPanel::renderTimerThreadRoutine()
{
    while (!stopRender_) {
        MutexLock lock(frameMutex_);
        // The polling period, ended early by a stop.
        if (lock.waitFor(frameCondition_, std::chrono::milliseconds { renderPeriodMs_ },
                [this] { return stopRender_.load(); }))
            return;
        if (!CaptureKit::hasNewFrame(captureContext_, streamId_)
            || !CaptureKit::captureFrame(
                captureContext_, streamId_, frameBuffer_.get(), static_cast<std::uint32_t>(frameBufferSize_)))
            continue;
        frameConsumed_ = false;
        // Queued on the panel: a refresh still queued when it goes never
        // reaches it.
        CallAfter([this] { Refresh(false); });
        while (!frameConsumed_ && !stopRender_) {
            (void)lock.waitFor(frameCondition_, kPaintWaitSlice, [this] {
                frameMutex_.assertHeld();
                return frameConsumed_ || stopRender_.load();
            });
        }
    }
}

bool KVMPanel::makeCurrent()
{
    return glContext_ && glContext_->IsOK() && IsShownOnScreen() && SetCurrent(*glContext_);
}

void KVMPanel::updateViewSize()
{
    const wxSize client = GetClientSize();
    const double scale = GetContentScaleFactor();
    viewWidth_ = static_cast<std::int32_t>(std::lround(client.GetWidth() * scale));
    viewHeight_ = static_cast<std::int32_t>(std::lround(client.GetHeight() * scale));
}

void KVMPanel::setViewProjection()
{
    glViewport(0, 0, viewWidth_, viewHeight_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, viewWidth_, viewHeight_, 0, 0, kFar);
    glMatrixMode(GL_MODELVIEW);
}

bool KVMPanel::drawFrame()
{
    if (!makeCurrent())
        return false;
    if (streamGlPending_) {
        setUpStreamGl();
        setViewProjection();
    }
    glViewport(0, 0, viewWidth_, viewHeight_);
    glEnable(GL_TEXTURE_2D);
    glClearColor(0, 0, 0, 0);
    glClearDepth(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        MutexLock lock(frameMutex_);
        if (frameBuffer_ && textureId_ != 0) {
            glBindTexture(GL_TEXTURE_2D, textureId_);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            const auto uploading = std::chrono::steady_clock::now();
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frameWidth_, frameHeight_, GL_RGB, GL_UNSIGNED_BYTE,
                frameBuffer_.get());
            glGenerateMipmap(GL_TEXTURE_2D);
            paintStatistics_.uploadTime += std::chrono::steady_clock::now() - uploading;
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0);
            glVertex2f(0, 0);
            glTexCoord2f(0, 1);
            glVertex2f(0, static_cast<GLfloat>(viewHeight_));
            glTexCoord2f(1, 1);
            glVertex2f(static_cast<GLfloat>(viewWidth_), static_cast<GLfloat>(viewHeight_));
            glTexCoord2f(1, 0);
            glVertex2f(static_cast<GLfloat>(viewWidth_), 0);
            glEnd();
        }
    }
    glDisable(GL_TEXTURE_2D);
    glFlush();
    return true;
}

void KVMPanel::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const auto painting = std::chrono::steady_clock::now();
    if (drawFrame())
        SwapBuffers();
    paintStatistics_.paintTime += std::chrono::steady_clock::now() - painting;
    ++paintStatistics_.paints;
    {
        MutexLock lock(frameMutex_);
        if (!frameConsumed_)
            ++paintStatistics_.framesShown;
        frameConsumed_ = true;
    }
    frameCondition_.notify_one();
}

void KVMPanel::handleTakeScreenshot(wxThreadEvent& event)
{
    event.Skip();
    // Closed: the stream has stopped, and what the frame shows is no
    // picture of the target.
    if (closed_)
        return;
    const auto request = Bus::payloadForDevice<KVMIPTakeScreenshotEventPayload>(
        event, captureDevice_.connectionId, captureDevice_.address);
    if (!request)
        return;
    // Drawn afresh and read from the back buffer before any swap: the
    // picture is this panel's, whatever another window's context left.
    if (viewWidth_ <= 0 || viewHeight_ <= 0 || !drawFrame())
        return;
    const std::size_t bytes
        = static_cast<std::size_t>(viewWidth_) * static_cast<std::size_t>(viewHeight_) * 3;
    // The image takes the bytes over and frees them with free().
    auto* pixels = static_cast<unsigned char*>(std::malloc(bytes));
    if (pixels == nullptr)
        return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, viewWidth_, viewHeight_, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    wxImage image(viewWidth_, viewHeight_, pixels);
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    // The rows of the read-back run bottom to top.
    static_cast<void>(image.Mirror(false).SaveFile(request->fileName, wxBITMAP_TYPE_PNG));
}

void KVMPanel::handleSetResolution(wxThreadEvent& event)
{
    event.Skip();
    // Closed, the frame only waits to go: the stream stopped with the
    // close must not start again in it.
    if (closed_)
        return;
    const auto request = Bus::payloadForDevice<KVMIPSetResolutionPayload>(
        event, captureDevice_.connectionId, captureDevice_.address);
    if (!request)
        return;
    activeFormat_ = request->format;
    stopStream();
    // The new context numbers its devices anew.
    if (!connectCapture())
        return;
    startStream();
    updateViewSize();
    if (makeCurrent())
        setViewProjection();
    Refresh(false);
}

void KVMPanel::onSize(wxSizeEvent& event)
{
    updateViewSize();
    if (makeCurrent()) {
        if (streamGlPending_)
            setUpStreamGl();
        setViewProjection();
    }
    Refresh(false);
    event.Skip();
}
