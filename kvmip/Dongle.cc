#include "Dongle.h"

#include <fcntl.h> // for open
#include <sys/stat.h> // for fstat
#include <unistd.h> // for read, close

#include <cerrno>
#include <thread> // for std::this_thread::sleep_for
#include <utility> // for std::move

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/thread.h> // for wxIsMainThread

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "Min.h"
#include "MinFrameId.h"
#include "MutexLock.h"
#include "ProductInfo.h"

namespace {

// How long a queue's consumer waits before it looks at the stop flag
// again; a push or an end marker wakes it at once, this only bounds a lost
// wake-up.
constexpr auto kQueueWait = std::chrono::milliseconds { 100 };

// A state byte whose low two bits are 01 asks for MIN_ID_STATE_RESPONSE.
constexpr std::uint8_t kStateAnswerMask = 0x03;
constexpr std::uint8_t kStateWantsAnswer = 0x01;

// What the base reads of the frames it handles itself.
constexpr std::uint8_t kFirmwareVersionBytes = 3;
constexpr std::uint8_t kStateBytes = 1;
constexpr std::uint8_t kSyncReplyBytes = 1;

// The firmware file is read into a buffer of this size, grown to the
// file's length and as much again when it is larger.
constexpr std::size_t kFirmwareReadChunk = 1024;

// The library's message followed by its category and number, which tell
// apart codes that share a number (an end of file in the library's own
// category, a missing file in the system's).
wxString describe(const boost::system::error_code& error)
{
    return wxString::Format(
        "%s [%s:%d]", wxString::FromUTF8(error.message()), error.category().name(), error.value());
}

// Errors of a read that say the port went away under it or was closed on
// purpose: the watchdog deals with the one, the stop with the other.
bool quietReadError(const boost::system::error_code& error)
{
    return error == boost::asio::error::operation_aborted
        || error == boost::system::errc::no_such_file_or_directory
        || error == boost::system::errc::bad_file_descriptor;
}

std::int64_t nanosecondsOf(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::int64_t wholeSecondsOf(std::int64_t nanoseconds)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds { nanoseconds }).count();
}

std::uint64_t millisecondsOf(std::chrono::system_clock::time_point time)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// What the firmware dialog tells about the chosen file. No firmware is ever
// sent: a file is either not an update, unreadable, or not signed.
wxString firmwareVerdict(const wxString& path)
{
    if (path.EndsWith("_initial.cab"))
        return wxString::Format("%s is not a firmware update file.", path);

    const int fd = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return wxString::Format("Error %d opening %s", errno, path);

    struct stat info { };
    std::size_t length = 0;
    int readError = 0;
    if (::fstat(fd, &info) == 0)
        length = static_cast<std::size_t>(info.st_size);
    else
        readError = errno;

    std::vector<char> buffer(kFirmwareReadChunk);
    if (length > buffer.size())
        buffer.resize(length + kFirmwareReadChunk);
    std::size_t got = 0;
    while (readError == 0 && got < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            readError = errno;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);

    if (readError != 0 || got < length)
        return wxString::Format("Error %d reading firmware file %s.", readError, path);
    return wxString::Format("%s is an invalid firmware file (not signed by Quorvane).", path);
}

} // namespace

Dongle::Dongle(const OsDeviceBoundEventPayload& device)
    : Dongle(device, Options {})
{
}

Dongle::Dongle(const OsDeviceBoundEventPayload& device, Options options)
    : device_(device)
    , portName_(device.comPortName)
    , portPath_(device.comPortName.utf8_string())
    , options_(std::move(options))
    , baseTimeMs_(millisecondsOf(options_.wallClock()))
{
    wxASSERT(wxIsMainThread());
    bindings_.bind(BUS_DONGLE_RESTART_IO, &Dongle::handleRestartRequest, this);
    bindings_.bind(BUS_DONGLE_UPDATE_FIRMWARE, &Dongle::handleFirmwareUpdateRequest, this);
    bindings_.bind(BUS_DONGLE_STATE_QUERY, &Dongle::handleStateRequest, this);
    bindings_.bind(BUS_DONGLE_SEND_FRAME, &Dongle::handleDongleRequest, this);
    bindings_.bind(BUS_DONGLE_SET_BAUD, &Dongle::handleSetBaudRequest, this);
    bindings_.bind(BUS_DONGLE_PLATFORM_REQUEST, &Dongle::handleStringRequest, this);
}

Dongle::~Dongle()
{
    // Too late for a link still running: its dispatcher may be in the
    // concrete dongle's handler, whose object is gone.
    wxASSERT_MSG(shutDown_, "a concrete dongle calls shutDown() first in its destructor");
    shutDown();
}

void Dongle::startLink()
{
    wxASSERT(wxIsMainThread());
    if (device_.deviceSerial == kPlaceholderSerial)
        return;
    startIO(false);
}

void Dongle::shutDown(std::chrono::milliseconds drainLimit)
{
    wxASSERT(wxIsMainThread());
    if (shutDown_)
        return;
    shutDown_ = true;
    {
        MutexLock lock(startStopMutex_);
        drainLimit_ = drainLimit;
    }
    {
        MutexLock lock(waitMutex_);
        destroying_ = true;
    }
    waitChanged_.notify_all();
    bindings_.unbindAll();
    // A restart or baud thread sees the flag at its next step and ends; one
    // in the middle of startIO() leaves an open link, which stopIO() below
    // closes.
    joinBackgroundThreads();
    stopIO();
    receiveQueue_.clear();
    sendQueue_.clear();
}

void Dongle::startIO(bool reopen)
{
    MutexLock lock(startStopMutex_);
    if (open_ || destroying_)
        return;

    auto context = std::make_unique<boost::asio::io_context>();
    auto port = std::make_unique<boost::asio::serial_port>(*context);
    boost::system::error_code error;
    // The library's open makes the line raw (8 bits, no parity, receiver on,
    // modem lines ignored, no processing either way) and leaves the speed
    // as it is: a USB serial dongle does not care.
    port->open(portPath_, error);
    if (error) {
        if (reopen && error == boost::system::errc::permission_denied)
            wxLogMessage("Error %d reopening dongle %s, %s", error.value(), portName_, describe(error));
        else
            wxLogMessage("Error %d opening dongle %s, %s", error.value(), portName_, describe(error));
        return;
    }

    {
        MutexLock minLock(minMutex_);
        minInitContext(minContext_, 0, this);
        stagedCount_ = 0;
    }
    setStop(false);
    // A frame that slipped in while the last link stopped belongs to it,
    // not to this one; the next refusal is logged again.
    sendQueue_.clear();
    refusedWhileClosed_ = false;
    ioContext_ = std::move(context);
    port_ = std::move(port);

    heartbeatThread_ = std::thread(&Dongle::heartbeatThreadRoutine, this);
    watchdogThread_ = std::thread(&Dongle::watchdogThreadRoutine, this);
    open_ = true;
    ++openCount_;
    startRead();
    minPollThread_ = std::thread(&Dongle::minPollThreadRoutine, this);
    sendThread_ = std::thread(&Dongle::minTxThreadRoutine, this);
    ioThread_ = std::thread(&Dongle::ioContextThreadRoutine, this);
    rxDispatchThread_ = std::thread(&Dongle::rxDispatchThreadRoutine, this);
}

void Dongle::stopIO()
{
    MutexLock lock(startStopMutex_);
    if (!open_)
        return;

    setStop(true);

    receiveQueue_.push(nullptr);
    heartbeatThread_.join();
    watchdogThread_.join();

    sendQueue_.push(nullptr);
    sendThread_.join();
    minPollThread_.join();
    // One last poll sends what the send thread queued last; its write is
    // handed to the I/O thread ahead of the close below.
    //
    // A dongle being destroyed may need more than that one poll: the ATX
    // dongle's release of a held button has to reach the dongle, and MIN
    // sends nothing new while its window is full. Then polling goes on
    // until the dongle has acknowledged every frame (one sent into a gap
    // it has not yet seen is dropped there and must go again) or the limit
    // passes, the I/O thread meanwhile feeding MIN its acknowledgements.
    bool unsent = false;
    for (std::chrono::milliseconds waited { 0 };; waited += options_.pollInterval) {
        {
            MutexLock lock(minMutex_);
            minPoll(minContext_, nullptr, 0);
            unsent = minContext_.framesQueued > 0;
        }
        if (!unsent || waited >= drainLimit_)
            break;
        std::this_thread::sleep_for(options_.pollInterval);
    }
    if (unsent && drainLimit_.count() > 0)
        wxLogMessage("Dongle %s closed before its last frames could be sent", portName_);

    // The port belongs to the I/O thread while that runs, so the close is
    // handed to it, and the context stops right behind it.
    boost::asio::post(*ioContext_, [this] {
        closePort();
        ioContext_->stop();
    });
    ioThread_.join();
    // The I/O thread may have run out of work before the close reached it
    // (reading ends after a read error); then the port is closed here.
    closePort();
    ioContext_->stop();
    rxDispatchThread_.join();

    writes_.clear();
    port_.reset();
    ioContext_.reset();

    state_ = kStateClosed;
    open_ = false;

    sendQueue_.clear();
    // Frames that arrived while the link stopped, and an end marker the
    // dispatcher left when it saw the stop flag first, would otherwise
    // reach the next link's dispatcher: the marker would end it at once.
    receiveQueue_.clear();
}

void Dongle::queueFrame(std::uint8_t id, const std::uint8_t* payload, std::uint8_t length)
{
    // Kept until the link opens, maybe minutes later, a frame would act
    // long after it was asked for (an ATX press would become a power
    // pulse out of the blue), and the queue would grow without bound.
    if (!open_) {
        if (!refusedWhileClosed_.exchange(true))
            wxLogMessage("Dongle %s is not open: frame %u refused, and those after it until it opens", portName_,
                static_cast<unsigned>(id));
        return;
    }
    sendQueue_.push(DongleFrame::make(id, payload, length));
}

void Dongle::setState(std::uint8_t state)
{
    if (state_.exchange(state) == state)
        return;
    if ((state & kStateAnswerMask) == kStateWantsAnswer) {
        queueFrame(MIN_ID_STATE_RESPONSE, nullptr, 0);
        return;
    }
    KVMIPDongleStatePayload report;
    report.connectionId = device_.connectionId;
    report.address = device_.address;
    report.state = state;
    Bus::post(BUS_DONGLE_STATE, report);
}

std::array<std::uint8_t, 3> Dongle::firmwareVersion() const
{
    const std::uint32_t packed = firmwareVersion_;
    return { static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
        static_cast<std::uint8_t>(packed >> 16) };
}

std::optional<std::uint8_t> Dongle::syncReply() const
{
    MutexLock lock(syncReplyMutex_);
    if (!syncReplyArrived_)
        return std::nullopt;
    return syncReplyValue_;
}

// --- the MIN context's hooks ---------------------------------------------------

void Dongle::minApplicationHandler(
    std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t)
{
    receiveQueue_.push(DongleFrame::make(id, payload, length));
}

std::uint32_t Dongle::minTimeMs()
{
    return static_cast<std::uint32_t>(millisecondsOf(options_.wallClock()) - baseTimeMs_);
}

std::uint16_t Dongle::minTxSpace(std::uint8_t)
{
    return static_cast<std::uint16_t>(kStagingBytes - 1 - stagedCount_);
}

void Dongle::minTxStart(std::uint8_t)
{
    stagedCount_ = 0;
}

void Dongle::minTxByte(std::uint8_t, std::uint8_t byte)
{
    // minTxSpace() keeps MIN far below the end; this only guards the count.
    if (stagedCount_ < kStagingBytes - 1)
        staging_[stagedCount_++] = byte;
}

void Dongle::minTxFinished(std::uint8_t)
{
    auto block = std::make_shared<const std::vector<std::uint8_t>>(
        staging_.begin(), staging_.begin() + stagedCount_);
    boost::asio::post(
        *ioContext_, [this, block = std::move(block)]() mutable { startWrite(std::move(block)); });
}

// --- I/O completions ------------------------------------------------------------

void Dongle::startRead()
{
    auto buffer = std::make_shared<std::array<std::uint8_t, kReadBytes>>();
    port_->async_read_some(boost::asio::buffer(*buffer),
        [this, buffer](const boost::system::error_code& error, std::size_t count) {
            dongleReadSomeHandler(buffer->data(), count, error);
        });
}

void Dongle::dongleReadSomeHandler(
    const std::uint8_t* bytes, std::size_t count, const boost::system::error_code& error)
{
    if (!error) {
        {
            MutexLock lock(minMutex_);
            minPoll(minContext_, bytes, static_cast<std::uint32_t>(count));
        }
        startRead();
        return;
    }
    // No further read: the watchdog notices the silence and restarts the
    // link.
    if (!stop_ && !quietReadError(error))
        wxLogMessage("Error %d reading dongle %s, %s", error.value(), portName_, describe(error));
}

void Dongle::startWrite(std::shared_ptr<const std::vector<std::uint8_t>> block)
{
    writes_.push_back(std::move(block));
    if (writes_.size() == 1)
        writeFront();
}

void Dongle::writeFront()
{
    boost::asio::async_write(*port_, boost::asio::buffer(*writes_.front()),
        [this](const boost::system::error_code& error, std::size_t) { dongleWriteFinishedHandler(error); });
}

void Dongle::dongleWriteFinishedHandler(const boost::system::error_code& error)
{
    writes_.pop_front();
    // The frame is lost; MIN sends a transport frame again until it is
    // acknowledged.
    if (error && !stop_ && error != boost::asio::error::operation_aborted)
        wxLogMessage("Error %d writing to dongle %s, %s", error.value(), portName_, describe(error));
    if (!writes_.empty())
        writeFront();
}

void Dongle::closePort()
{
    boost::system::error_code ignored;
    if (port_->is_open())
        port_->close(ignored);
}

// --- the link's threads -----------------------------------------------------------

void Dongle::heartbeatThreadRoutine()
{
    while (!waitForStop(options_.heartbeatInterval))
        queueFrame(MIN_ID_HEARTBEAT, nullptr, 0);
}

void Dongle::watchdogThreadRoutine()
{
    stampLastFrameTime();
    while (!waitForStop(options_.watchdogInterval)) {
        // Compared in whole seconds: what counts is how many second
        // boundaries the silence spans, so three of them in a little over
        // two seconds are enough.
        const std::int64_t silence
            = wholeSecondsOf(nanosecondsOf(options_.monotonicClock())) - wholeSecondsOf(lastFrameTimeNs_);
        if (silence < kSilenceLimit.count())
            continue;
        setState(kStateSilent);
        KVMIPDongleRequestPayload restart;
        restart.connectionId = device_.connectionId;
        restart.address = device_.address;
        Bus::post(BUS_DONGLE_RESTART_IO, restart);
        return;
    }
}

void Dongle::minPollThreadRoutine()
{
    do {
        MutexLock lock(minMutex_);
        minPoll(minContext_, nullptr, 0);
    } while (!waitForStop(options_.pollInterval));
}

void Dongle::minTxThreadRoutine()
{
    // Ends on the end marker alone, not on the stop flag: a frame queued
    // just before a stop (a button's release) still goes into MIN, and the
    // stop's last poll puts it on the wire.
    for (;;) {
        std::optional<std::unique_ptr<DongleFrame>> entry = sendQueue_.pop(kQueueWait);
        if (!entry)
            continue;
        const std::unique_ptr<DongleFrame>& frame = *entry;
        if (!frame)
            return;
        bool queued = false;
        {
            MutexLock lock(minMutex_);
            queued = minQueueFrame(minContext_, frame->id, frame->payload.data(), frame->length);
        }
        if (!queued)
            wxLogMessage("Failed to queue min frame!");
    }
}

void Dongle::ioContextThreadRoutine()
{
    ioContext_->run();
}

void Dongle::rxDispatchThreadRoutine()
{
    while (!stop_) {
        std::optional<std::unique_ptr<DongleFrame>> entry = receiveQueue_.pop(kQueueWait);
        if (!entry)
            continue;
        const std::unique_ptr<DongleFrame>& frame = *entry;
        if (!frame)
            return;
        dispatch(*frame);
    }
}

void Dongle::dispatch(const DongleFrame& frame)
{
    stampLastFrameTime();
    switch (frame.id) {
    case MIN_ID_FIRMWARE_VERSION:
        if (payloadHolds(frame, kFirmwareVersionBytes)) {
            firmwareVersion_ = static_cast<std::uint32_t>(frame.payload[0])
                | static_cast<std::uint32_t>(frame.payload[1]) << 8
                | static_cast<std::uint32_t>(frame.payload[2]) << 16;
        }
        return;
    case MIN_ID_STATE_REPORT:
        if (payloadHolds(frame, kStateBytes)) {
            setState(frame.payload[0]);
            stampLastFrameTime();
        }
        return;
    case MIN_ID_STATE_UPDATE:
        if (payloadHolds(frame, kStateBytes))
            setState(frame.payload[0]);
        return;
    case MIN_ID_SYNC_REPLY:
        if (payloadHolds(frame, kSyncReplyBytes)) {
            {
                MutexLock lock(syncReplyMutex_);
                syncReplyArrived_ = true;
                syncReplyValue_ = frame.payload[0];
            }
            syncReplyChanged_.notify_all();
        }
        return;
    default:
        handleDongleFrame(frame);
        return;
    }
}

bool Dongle::payloadHolds(const DongleFrame& frame, std::uint8_t needed) const
{
    if (frame.length >= needed)
        return true;
    wxLogMessage("Dongle %s sent frame %u with %u payload bytes, %u needed; ignored", portName_,
        static_cast<unsigned>(frame.id), static_cast<unsigned>(frame.length), static_cast<unsigned>(needed));
    return false;
}

void Dongle::stampLastFrameTime()
{
    lastFrameTimeNs_ = nanosecondsOf(options_.monotonicClock());
}

bool Dongle::waitForStop(std::chrono::milliseconds limit)
{
    MutexLock lock(waitMutex_);
    return lock.waitFor(waitChanged_, limit, [this] { return stop_.load(); });
}

bool Dongle::waitForDestruction(std::chrono::milliseconds limit)
{
    MutexLock lock(waitMutex_);
    return lock.waitFor(waitChanged_, limit, [this] { return destroying_.load(); });
}

void Dongle::setStop(bool stop)
{
    {
        MutexLock lock(waitMutex_);
        stop_ = stop;
    }
    waitChanged_.notify_all();
}

// --- the background threads ---------------------------------------------------------

void Dongle::restartDongleIOThreadRoutine()
{
    stopIO();
    if (destroying_)
        return;
    for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
        startIO(true);
        if (open_ || destroying_)
            return;
        if (waitForDestruction(options_.restartRetryInterval))
            return;
    }
    wxLogMessage("Dongle %s dropped timed out after 3 sec with multiple retries", portName_);
}

void Dongle::dongleSetBaudThreadRoutine(std::int32_t baudRate)
{
    stopIO();
    if (destroying_)
        return;

    boost::asio::io_context context;
    boost::asio::serial_port port(context);
    boost::system::error_code error;
    port.open(portPath_, error);
    if (error) {
        wxLogError("Failed to open the serial port for setbaud %d, %s", baudRate, describe(error));
        return;
    }
    using Base = boost::asio::serial_port_base;
    port.set_option(Base::character_size(8), error);
    if (error) {
        wxLogError("Failed to set char size for baud %d, %s", baudRate, describe(error));
        return;
    }
    port.set_option(Base::parity(Base::parity::none), error);
    if (error) {
        wxLogError("Failed to set parity for set baud %d, %s", baudRate, describe(error));
        return;
    }
    port.set_option(Base::stop_bits(Base::stop_bits::one), error);
    if (error) {
        wxLogError("Failed to set stop bits for set baud, %s", describe(error));
        return;
    }
    port.set_option(Base::baud_rate(static_cast<unsigned int>(baudRate)), error);
    if (error) {
        wxLogError("Failed to set baudrate %d", baudRate);
        return;
    }
    // The link stays closed until a restart request: the port is closed
    // with the context when they go out of scope.
}

void Dongle::startBackgroundThread(std::function<void()> routine)
{
    joinFinishedBackgroundThreads();
    BackgroundThread& entry = backgroundThreads_.emplace_back();
    entry.thread = std::thread([&entry, routine = std::move(routine)] {
        routine();
        entry.finished = true;
    });
}

void Dongle::joinFinishedBackgroundThreads()
{
    for (auto it = backgroundThreads_.begin(); it != backgroundThreads_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        it->thread.join();
        it = backgroundThreads_.erase(it);
    }
}

void Dongle::joinBackgroundThreads()
{
    for (BackgroundThread& entry : backgroundThreads_)
        entry.thread.join();
    backgroundThreads_.clear();
}

// --- bus handlers ---------------------------------------------------------------------

void Dongle::handleRestartRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    if (!Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address))
        return;
    startBackgroundThread([this] { restartDongleIOThreadRoutine(); });
}

void Dongle::handleFirmwareUpdateRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    const auto request
        = Bus::payloadForDevice<AddressConnIdStringPayload>(event, device_.connectionId, device_.address);
    if (!request)
        return;
    // Asked once this event has been dispatched. A modal loop inside a bus
    // handler lets the toolkit tidy the application's handler table (the
    // entries of handlers unbound earlier) while that table is being
    // walked for this event; the walk then calls handlers a second time,
    // and the user would be asked twice.
    CallAfter([this, suggestedName = request->string] { askForFirmware(suggestedName); });
}

void Dongle::askForFirmware(const wxString& suggestedName)
{
    wxASSERT(wxIsMainThread());
    wxFileDialog picker(nullptr, "Choose Firmware file", wxEmptyString, suggestedName,
        "Firmware files (*.cab)|*.cab", wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize,
        "filedlg");
    // Some toolkits name their file dialog themselves whatever it is given.
    picker.SetName("filedlg");
    if (picker.ShowModal() != wxID_OK)
        return;
    wxMessageDialog box(nullptr, firmwareVerdict(picker.GetPath()), productName(), wxOK | wxICON_ERROR);
    box.ShowModal();
}

void Dongle::handleStateRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    if (!Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address))
        return;
    KVMIPDongleStatePayload reply;
    reply.connectionId = device_.connectionId;
    reply.address = device_.address;
    reply.state = state_;
    Bus::post(BUS_DONGLE_STATE_REPLY, reply);
}

void Dongle::handleDongleRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    if (!Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address))
        return;
    // The dongle expects nothing in it and answers nothing.
    queueFrame(MIN_ID_DONGLE_REQUEST, nullptr, 0);
}

void Dongle::handleSetBaudRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    const auto request
        = Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address);
    if (!request)
        return;
    const std::int32_t baudRate = request->value;
    startBackgroundThread([this, baudRate] { dongleSetBaudThreadRoutine(baudRate); });
}

void Dongle::handleStringRequest(wxThreadEvent& event)
{
    // Platform requests mean nothing to the dongles of this platform; taken
    // and passed on.
    wxASSERT(wxIsMainThread());
    event.Skip();
}
