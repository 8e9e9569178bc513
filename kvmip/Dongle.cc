#include "Dongle.h"

#include <utility> // for std::move

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "Min.h"
#include "MinFrameId.h"
#include "MutexLock.h"

namespace {

// A state byte whose low two bits are 01 asks for MIN_ID_STATE_RESPONSE.
constexpr std::uint8_t kStateAnswerMask = 0x03;
constexpr std::uint8_t kStateWantsAnswer = 0x01;
// A state whose low three bits are 011: the dongle is ready.
constexpr std::uint8_t kReadyMask = 0x07;
constexpr std::uint8_t kReady = 0x03;
constexpr int kReadyTag = 1;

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

// How long the I/O thread waits for the dispatcher to make room before it
// looks again; a pop or the stop's end marker wakes it at once, this only
// bounds a lost wake-up.
constexpr auto kRoomWait = std::chrono::milliseconds { 100 };

std::uint64_t millisecondsOf(std::chrono::system_clock::time_point time)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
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

void Dongle::beginGoing()
{
    wxASSERT(wxIsMainThread());
    if (goingSince_)
        return;
    goingSince_ = std::chrono::steady_clock::now();
    stopTakingRequests();
    // Read before the flag below ends a restart's wait, and with it the
    // restart.
    const bool restarting = restartsUnderWay_ > 0;
    {
        MutexLock lock(waitMutex_);
        destroying_ = true;
    }
    waitChanged_.notify_all();
    bindings_.unbindAll();
    // A restart or baud thread sees the flag at its next step and ends; one
    // in the middle of an opening finishes it. From here on the link stays
    // as it is: what lets go below is never refused for an opening under
    // way. A restart that the flag ended between two attempts gets one
    // more, now: its link was meant to open, and the dongle may hold what
    // the user let go while it was closed.
    joinBackgroundThreads();
    if (restarting && !open_ && openLink(true, true))
        openedUnrestored_ = true;
    letGo(openedUnrestored_);
    MutexLock lock(startStopMutex_);
    if (open_)
        markDrain();
}

void Dongle::shutDown()
{
    wxASSERT(wxIsMainThread());
    if (shutDown_)
        return;
    beginGoing();
    shutDown_ = true;
    stopLink(*goingSince_ + options_.goingDrainLimit);
    receiveQueue_.clear();
    sendQueue_.clear();
}

void Dongle::startIO(bool reopen)
{
    if (!openLink(reopen))
        return;
    // Outside the start/stop mutex: the concrete dongle takes locks of its
    // own and may post. A stop that comes meanwhile has its frames
    // refused, and the next opening asks again. A going dongle is not
    // restored (it would press again what it is about to let go): its
    // let-go hears of the opening instead.
    if (!destroying_)
        restoreDongleState();
    else
        openedUnrestored_ = true;
}

bool Dongle::openLink(bool reopen, bool forGoing)
{
    MutexLock lock(startStopMutex_);
    if (open_ || (destroying_ && !forGoing))
        return false;

    auto context = std::make_unique<boost::asio::io_context>();
    auto port = std::make_unique<boost::asio::serial_port>(*context);
    boost::system::error_code error;
    // The library's open makes the line raw (8 bits, no parity, receiver on,
    // modem lines ignored, no processing either way) and leaves the speed
    // as it is: a USB serial dongle does not care.
    port->open(portPath_, error);
    if (error) {
        if (reopen && error == boost::system::errc::permission_denied)
            QV_LOG_MESSAGE("Error %d reopening dongle %s, %s", error.value(), portName_, describe(error));
        else
            QV_LOG_MESSAGE("Error %d opening dongle %s, %s", error.value(), portName_, describe(error));
        return false;
    }

    {
        MutexLock minLock(minMutex_);
        minInitContext(minContext_, 0, this);
        stagedCount_ = 0;
        settlingSinceMs_.reset();
        framesTaken_ = 0;
        draining_ = false;
        drainMarksAhead_ = 0;
        drainTarget_ = 0;
        framesAcknowledged_ = 0;
        acknowledgementTarget_.reset();
    }
    setStop(false);
    readFailed_ = false;
    // A frame that slipped in while the last link stopped belongs to it,
    // not to this one; the next refusal is logged again.
    reportDroppedFrames(sendQueue_.clear());
    refusedWhileClosed_ = false;
    minRefused_ = false;
    ioContext_ = std::move(context);
    port_ = std::move(port);

    // The silence counts from the link's opening, stamped here rather than
    // when the watchdog thread first runs: a thread that starts late would
    // otherwise stamp over frames already dispatched, or over time that
    // already passed in silence, and so miss a dongle that never answers.
    stampLastFrameTime();
    heartbeatThread_ = startLoggedThread(&Dongle::heartbeatThreadRoutine, this);
    watchdogThread_ = startLoggedThread(&Dongle::watchdogThreadRoutine, this);
    open_ = true;
    ++openCount_;
    startRead();
    minPollThread_ = startLoggedThread(&Dongle::minPollThreadRoutine, this);
    sendThread_ = startLoggedThread(&Dongle::minTxThreadRoutine, this);
    ioThread_ = startLoggedThread(&Dongle::ioContextThreadRoutine, this);
    rxDispatchThread_ = startLoggedThread(&Dongle::rxDispatchThreadRoutine, this);
    return true;
}

void Dongle::stopIO()
{
    stopLink(std::nullopt);
}

void Dongle::stopLink(std::optional<std::chrono::steady_clock::time_point> drainUntil)
{
    MutexLock lock(startStopMutex_);
    if (!open_)
        return;

    if (drainUntil)
        waitDrained(*drainUntil);
    setStop(true);

    receiveQueue_.push(nullptr);
    heartbeatThread_.join();
    watchdogThread_.join();

    sendQueue_.push(nullptr);
    sendThread_.join();
    minPollThread_.join();
    // What the send thread handed MIN last goes out now; its writes are
    // handed to the I/O thread ahead of the close below.
    std::size_t dropped = 0;
    {
        MutexLock lock(minMutex_);
        flushAll();
        // The next opening starts MIN afresh: what the dongle has not
        // acknowledged by now is lost to it.
        dropped = unacknowledgedFrames();
    }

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

    // Frames queued behind the end marker, while the link stopped.
    dropped += sendQueue_.clear();
    reportDroppedFrames(dropped);
    // Frames that arrived while the link stopped, and an end marker the
    // dispatcher left when it saw the stop flag first, would otherwise
    // reach the next link's dispatcher: the marker would end it at once.
    receiveQueue_.clear();
}

bool Dongle::queueFrame(std::uint8_t id, const std::uint8_t* payload, std::uint8_t length)
{
    // Kept until the link opens, maybe minutes later, a frame would act
    // long after it was asked for (an ATX press would become a power
    // pulse out of the blue), and the queue would grow without bound.
    if (!open_) {
        reportRefusedWhileClosed(id);
        return false;
    }
    sendQueue_.push(DongleFrame::make(id, payload, length));
    return true;
}

void Dongle::reportRefusedWhileClosed(std::uint8_t id)
{
    if (!refusedWhileClosed_.exchange(true))
        QV_LOG_MESSAGE("Dongle %s is not open: frame %u refused, and those after it until it opens", portName_,
            static_cast<unsigned>(id));
}

void Dongle::markDrain()
{
    // The mark goes behind every frame queued so far. The link runs on
    // meanwhile: the send thread hands MIN the frames up to the mark, MIN
    // sends, resends into a gap the dongle has not yet seen, and takes the
    // dongle's acknowledgements on the I/O thread. Heartbeats queued after
    // the mark do not count: a dongle that is gone never acknowledges
    // them, and they carry nothing the dongle must have.
    {
        MutexLock minLock(minMutex_);
        draining_ = true;
        ++drainMarksAhead_;
    }
    sendQueue_.push(DongleFrame::makeDrainMark());
}

void Dongle::waitDrained(std::chrono::steady_clock::time_point until)
{
    MutexLock minLock(minMutex_);
    if (!draining_)
        return;
    (void)minLock.waitUntil(drainChanged_, until, [this] {
        minMutex_.assertHeld();
        return readFailed_ || (drainMarksAhead_ == 0 && stateFramesBeforeMark() == 0);
    });
    draining_ = false;
}

void Dongle::flushAll()
{
    // The link polls no more: all that MIN holds goes out now, as far as
    // its window reaches, rather than one frame a poll.
    for (;;) {
        const std::uint8_t windowEnd = minContext_.windowEnd;
        minPoll(minContext_, nullptr, 0);
        if (minContext_.windowEnd == windowEnd)
            return;
    }
}

Dongle::MarkedFrames Dongle::queueMarkedFrames(std::span<const DongleFrame> frames)
{
    const MarkedFrames outcome = handMarkedFramesToMin(frames);
    // Logged with no lock held.
    if (outcome == MarkedFrames::closed && !frames.empty())
        reportRefusedWhileClosed(frames.front().id);
    return outcome;
}

Dongle::MarkedFrames Dongle::handMarkedFramesToMin(std::span<const DongleFrame> frames)
{
    std::size_t bytes = 0;
    for (const DongleFrame& frame : frames)
        bytes += frame.length;
    MutexLock lock(minMutex_);
    // Under the MIN lock the opening initialises MIN, so a link seen open
    // here stays the one these frames go to.
    if (!open_)
        return MarkedFrames::closed;
    if (acknowledgementTarget_)
        return MarkedFrames::marked;
    if (minContext_.framesQueued + frames.size() > MinContext::kMaxFrames
        || minContext_.ringBytesUsed + bytes > MinContext::kRingBytes) {
        minRefused_ = true;
        return MarkedFrames::noRoom;
    }
    for (const DongleFrame& frame : frames) {
        [[maybe_unused]] const bool queued
            = minQueueFrame(minContext_, frame.id, frame.payload.data(), frame.length);
        wxASSERT(queued);
    }
    framesTaken_ += frames.size();
    // Everything MIN holds now came before the mark.
    acknowledgementTarget_ = framesAcknowledged_ + minContext_.framesQueued;
    return MarkedFrames::taken;
}

bool Dongle::takeReachedMark()
{
    if (!acknowledgementTarget_ || framesAcknowledged_ < *acknowledgementTarget_)
        return false;
    acknowledgementTarget_.reset();
    return true;
}

std::size_t Dongle::stateFramesBeforeMark() const
{
    // MIN holds the frames from the oldest unacknowledged one on, in
    // order; those of them taken before the mark are the first ones.
    // Acknowledgements come in order too, so a heartbeat among them that
    // the dongle has not acknowledged leaves the frames behind it
    // unacknowledged as well, and is only not waited for at the end.
    const std::uint64_t acknowledged = framesTaken_ - minContext_.framesQueued;
    const std::uint64_t beforeMark = drainTarget_ > acknowledged ? drainTarget_ - acknowledged : 0;
    std::size_t count = 0;
    for (std::size_t n = 0; n < beforeMark && n < minContext_.framesQueued; ++n) {
        const MinTransportFrame& frame = minContext_.transportFrames[(minContext_.head + n) % MinContext::kMaxFrames];
        count += frame.minId != MIN_ID_HEARTBEAT ? 1 : 0;
    }
    return count;
}

std::size_t Dongle::unacknowledgedFrames() const
{
    std::size_t count = 0;
    for (std::size_t n = 0; n < minContext_.framesQueued; ++n) {
        const MinTransportFrame& frame = minContext_.transportFrames[(minContext_.head + n) % MinContext::kMaxFrames];
        count += frame.minId != MIN_ID_HEARTBEAT ? 1 : 0;
    }
    return count;
}

void Dongle::reportDroppedFrames(std::size_t count) const
{
    if (count > 0)
        QV_LOG_LIMITED_MESSAGE("dongle " + portName_.utf8_string(),
            "Dongle %s closed before its last frames could be sent: %zu dropped", portName_, count);
}

void Dongle::setState(std::uint8_t state)
{
    const std::uint8_t previous = state_.exchange(state);
    if (previous == state)
        return;
    if ((state & kStateAnswerMask) == kStateWantsAnswer) {
        queueFrame(MIN_ID_STATE_RESPONSE, nullptr, 0);
    } else {
        // The viewer answers a dongle that has become ready: that state
        // reaches it even when another follows at once.
        const int tag = (state & kReadyMask) == kReady ? kReadyTag : 0;
        postNews(BUS_DONGLE_STATE, state, DongleEventMailbox::Merge::latest, tag);
    }
    if (!destroying_)
        stateChanged(previous, state);
}

void Dongle::postNews(BusEventId id, std::int32_t value, DongleEventMailbox::Merge merge, int tag)
{
    news_.post(id, value, merge, tag);
}

void Dongle::deliverNews(BusEventId id, std::int32_t value)
{
    if (id == BUS_DONGLE_STATE) {
        KVMIPDongleStatePayload report;
        report.connectionId = device_.connectionId;
        report.address = device_.address;
        report.state = static_cast<std::uint8_t>(value);
        postCounted(BUS_DONGLE_STATE, report);
    } else if (id == BUS_DONGLE_RESTART_IO) {
        KVMIPDongleRequestPayload restart;
        restart.connectionId = device_.connectionId;
        restart.address = device_.address;
        postCounted(BUS_DONGLE_RESTART_IO, restart);
    }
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
    if (settlingSinceMs_) {
        if (minContext_.nowMs - *settlingSinceMs_ < kResetSettleMs)
            return 0;
        settlingSinceMs_.reset();
    }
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
        bool transportRestarted = false;
        bool marked = false;
        bool drainAgain = false;
        bool freedRoom = false;
        {
            MutexLock lock(minMutex_);
            const std::uint32_t resets = minContext_.resetsReceived;
            // Received bytes never add frames to MIN's queue, only take
            // the acknowledged ones off it.
            const std::uint64_t held = minContext_.framesQueued;
            minPoll(minContext_, bytes, static_cast<std::uint32_t>(count));
            transportRestarted = minContext_.resetsReceived != resets;
            if (transportRestarted) {
                // Its acknowledgements of copies on their way come first.
                settlingSinceMs_ = minContext_.nowMs;
                // The restoring below sends what a refused frame carried.
                minRefused_ = false;
                // Dropped, not acknowledged: the mark goes with its frames.
                acknowledgementTarget_.reset();
                // The drain waits for what the restoring queues below.
                if (draining_) {
                    ++drainMarksAhead_;
                    drainAgain = true;
                }
            } else {
                framesAcknowledged_ += held - minContext_.framesQueued;
                freedRoom = held != minContext_.framesQueued;
                marked = takeReachedMark();
            }
        }
        // Acknowledgements may be what a stopping link's drain waits for.
        drainChanged_.notify_all();
        if (marked && !destroying_)
            framesAcknowledged();
        // The dongle's reset dropped every frame queued for it, a button's
        // release or a key-up among them: even a going dongle sends its
        // releases again, within its drain's deadline.
        // MIN dropped a frame for want of room, and now has some.
        const bool refusedFrameRoom = !transportRestarted && freedRoom && minRefused_.exchange(false);
        if ((transportRestarted || refusedFrameRoom) && !stop_)
            restoreDongleState();
        if (drainAgain)
            sendQueue_.push(DongleFrame::makeDrainMark());
        // A dongle gone wrong may send frames faster than the dispatcher
        // hands them on. Then the port is read no further until the
        // dispatcher has caught up, and the line's buffers hold the dongle
        // back; memory here does not grow with the flood, and no frame is
        // lost. The wait holds no MIN lock, so polling and sending go on,
        // and the stop's end marker ends it.
        while (!receiveQueue_.waitForRoom(kRoomWait)) { }
        startRead();
        return;
    }
    // No further read: the watchdog notices the silence and restarts the
    // link. A going dongle's drain waits for nothing more.
    {
        MutexLock lock(minMutex_);
        readFailed_ = true;
    }
    drainChanged_.notify_all();
    if (!stop_ && !quietReadError(error))
        QV_LOG_LIMITED_MESSAGE("dongle " + portName_.utf8_string(), "Error %d reading dongle %s, %s",
            error.value(), portName_, describe(error));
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
        QV_LOG_LIMITED_MESSAGE("dongle " + portName_.utf8_string(), "Error %d writing to dongle %s, %s",
            error.value(), portName_, describe(error));
    if (!writes_.empty())
        writeFront();
}

void Dongle::closePort()
{
    boost::system::error_code ignored;
    if (port_->is_open())
        port_->close(ignored);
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
    QV_LOG_LIMITED_MESSAGE("dongle " + portName_.utf8_string(),
        "Dongle %s dropped timed out after 3 sec with multiple retries", portName_);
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
        QV_LOG_ERROR("Failed to open the serial port for setbaud %d, %s", baudRate, describe(error));
        return;
    }
    using Base = boost::asio::serial_port_base;
    port.set_option(Base::character_size(8), error);
    if (error) {
        QV_LOG_ERROR("Failed to set char size for baud %d, %s", baudRate, describe(error));
        return;
    }
    port.set_option(Base::parity(Base::parity::none), error);
    if (error) {
        QV_LOG_ERROR("Failed to set parity for set baud %d, %s", baudRate, describe(error));
        return;
    }
    port.set_option(Base::stop_bits(Base::stop_bits::one), error);
    if (error) {
        QV_LOG_ERROR("Failed to set stop bits for set baud, %s", describe(error));
        return;
    }
    port.set_option(Base::baud_rate(static_cast<unsigned int>(baudRate)), error);
    if (error) {
        QV_LOG_ERROR("Failed to set baudrate %d", baudRate);
        return;
    }
    // The link stays closed until a restart request: the port is closed
    // with the context when they go out of scope.
}

void Dongle::startBackgroundThread(std::function<void()> routine)
{
    joinFinishedBackgroundThreads();
    BackgroundThread& entry = backgroundThreads_.emplace_back();
    entry.thread = startLoggedThread([&entry, routine = std::move(routine)] {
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
