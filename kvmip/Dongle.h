#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/string.h>

#include "Bus.h"
#include "BusBindings.h"
#include "BusEventId.h"
#include "BusHandlers.h"
#include "DongleEventMailbox.h"
#include "DongleFrame.h"
#include "DongleFrameQueue.h"
#include "LogFront.h"
#include "MinContext.h"
#include "MinShim.h"
#include "Mutex.h"
#include "OsDeviceBoundEventPayload.h"

// One used KVM dongle's serial link, the base of the concrete dongles. It
// opens the local serial port the client driver reported, runs MIN over it,
// keeps the link alive with a heartbeat, notices a silent dongle and opens
// the port again, keeps the dongle's state byte and firmware version, and
// hands every received frame it does not handle itself to the concrete
// dongle. It answers the dongle requests of the bus for its own connection
// id and device address, and passes every request on to the other dongles.
//
// Threads: an open link runs six (I/O completions, MIN poll, send, receive
// dispatcher, heartbeat, watchdog), started by startIO() and joined by
// stopIO(). Restarts and baud changes run on threads of their own, which
// the dongle also joins: none outlives it. The bus handlers and the firmware
// dialog run on the main thread, where the dongle is made and destroyed.
// While the dispatcher has kReceivedFramesQueued frames waiting, the I/O
// thread reads the port no further, so a dongle that sends faster than its
// frames are handled is held back by the line rather than by memory.
//
// A concrete dongle calls startLink() last in its constructor and
// shutDown() first in its destructor: the link hands frames to
// handleDongleFrame(), which must never run while the concrete dongle is
// still being built or already being destroyed.
//
// Going. However a dongle object goes (the device went, the viewer closed,
// the program ends), what it last sent that changes the target (a key's or
// a button's release, a pin's level) must reach the dongle first: the
// dongle keeps it after the object has gone. So the going takes no more
// requests, lets the link settle (a restart under way ends or finishes its
// opening), has the concrete dongle let go of what it holds, and then waits
// until the dongle has acknowledged every frame queued so far, or its own
// limit has passed, or the link is dead (closed, or its port gone). What is
// left then goes out in one flush before the port closes. The limit is the
// dongle's own: dongles going together call beginGoing() on each before
// destroying any, and their drains run side by side.
//
// Frames are refused while the link is closed, and what the link held
// when it stopped is gone; the dongle itself keeps its pin levels and HID
// state across a restart of the link. So whenever the dongle may have
// missed frames (the link has opened, the dongle started its transport
// afresh and dropped what was queued for it, or MIN had no room for a
// frame) the concrete dongle is asked to bring it to the state the
// program wants: restoreDongleState().
class Dongle : public wxEvtHandler, public MinShim {
public:
    // State bytes the link sets itself; every other value is the dongle's.
    static constexpr std::uint8_t kStateClosed = 0x20;
    static constexpr std::uint8_t kStateSilent = 0x40; // contact lost
    // A dongle with this device serial does not open its port by itself,
    // only on a restart request.
    static constexpr const char* kPlaceholderSerial = "0000000000000000";

    static constexpr auto kHeartbeatInterval = std::chrono::milliseconds { 1000 };
    // How often the watchdog looks, and how much silence it takes, in whole
    // seconds of the monotonic clock, for the link to count as lost.
    static constexpr auto kWatchdogInterval = std::chrono::milliseconds { 1000 };
    static constexpr auto kSilenceLimit = std::chrono::seconds { 3 };
    // MIN's sending, resending and acknowledging happen at this pace.
    static constexpr auto kPollInterval = std::chrono::milliseconds { 10 };
    // A restart tries this often, this far apart, before it gives up.
    static constexpr int kRestartAttempts = 6;
    static constexpr auto kRestartRetryInterval = std::chrono::milliseconds { 500 };
    // The longest a going dongle waits for the dongle to acknowledge its
    // last frames: long enough for MIN to resend a window several times
    // over, short enough not to hold up the main thread.
    static constexpr auto kGoingDrainLimit = std::chrono::milliseconds { 500 };
    // After the dongle starts its transport afresh, how long nothing is
    // sent: copies of frames sent before its reset may still be on their
    // way, and it may take them as new; its acknowledgements of them,
    // which come meanwhile, give this side the numbers it expects.
    static constexpr std::uint32_t kResetSettleMs = 30;

    // What the dongle does not control; the defaults are the product's.
    // Tests move the clocks and shorten the intervals.
    struct Options {
        // MIN's millisecond clock, from the time of construction.
        std::function<std::chrono::system_clock::time_point()> wallClock = [] {
            return std::chrono::system_clock::now();
        };
        // The watchdog's clock.
        std::function<std::chrono::steady_clock::time_point()> monotonicClock = [] {
            return std::chrono::steady_clock::now();
        };
        std::chrono::milliseconds heartbeatInterval = kHeartbeatInterval;
        std::chrono::milliseconds watchdogInterval = kWatchdogInterval;
        std::chrono::milliseconds pollInterval = kPollInterval;
        std::chrono::milliseconds restartRetryInterval = kRestartRetryInterval;
        std::chrono::milliseconds goingDrainLimit = kGoingDrainLimit;
    };

    // Main thread. Keeps a copy of the bound device and binds the bus
    // requests; the link starts with startLink().
    explicit Dongle(const OsDeviceBoundEventPayload& device);
    Dongle(const OsDeviceBoundEventPayload& device, Options options);
    // Main thread. Stops whatever shutDown() has not stopped yet.
    ~Dongle() override;

    Dongle(const Dongle&) = delete;
    Dongle& operator=(const Dongle&) = delete;
    Dongle(Dongle&&) = delete;
    Dongle& operator=(Dongle&&) = delete;

    // Opens the port in raw mode, leaving its speed alone, and starts the
    // link's threads; nothing when the link is open or the dongle is being
    // destroyed. A port that cannot be opened is logged once and leaves
    // the link closed. reopen tells a restart's attempt from a first open.
    // Any thread but the link's own.
    void startIO(bool reopen);
    // Ends the link's threads and closes the port, if the link is open;
    // the state goes back to kStateClosed without a report. Frames the
    // dongle had not acknowledged (heartbeats aside) are dropped with one
    // line. Any thread but the link's own.
    void stopIO();

    // Queues a frame for the dongle and returns at once; false, with one
    // line a closed spell, when the link is not open and the frame is
    // refused. Any thread.
    bool queueFrame(std::uint8_t id, const std::uint8_t* payload, std::uint8_t length);

    // Stores a changed state and reports it on the bus, coalesced with the
    // states after it (see DongleEventMailbox), except a state whose low two
    // bits are 01: that one the dongle wants answered, and is. A state whose
    // low three bits say the dongle is ready is not replaced by the next.
    void setState(std::uint8_t state);

    // Main thread. Begins the going (see the class comment) and returns at
    // once: the destructor waits for the drain, until this call's time plus
    // the limit. A second call does nothing; destruction calls it when
    // nobody has.
    void beginGoing();

    // Read access; any thread.
    [[nodiscard]] const OsDeviceBoundEventPayload& boundDevice() const { return device_; }
    [[nodiscard]] std::uint8_t state() const { return state_; }
    // All zero until the dongle has reported them.
    [[nodiscard]] std::array<std::uint8_t, 3> firmwareVersion() const;
    // The dongle's last synchronous reply, once one has come.
    [[nodiscard]] std::optional<std::uint8_t> syncReply() const;
    [[nodiscard]] bool isOpen() const { return open_; }
    // How many times the link has been opened: a restart counts one more.
    [[nodiscard]] std::uint32_t openCount() const { return openCount_; }
    // This dongle's events on the main loop now (see DongleEventMailbox).
    [[nodiscard]] std::size_t pendingEvents() const { return news_.pendingEvents(); }

    // The MIN context's hooks. They run inside minPoll(), with the MIN mutex
    // held, on the I/O thread or the MIN poll thread.
    void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t port) override;
    [[nodiscard]] std::uint32_t minTimeMs() override;
    [[nodiscard]] std::uint16_t minTxSpace(std::uint8_t port) override QV_REQUIRES(minMutex_);
    void minTxFinished(std::uint8_t port) override QV_REQUIRES(minMutex_);
    void minTxStart(std::uint8_t port) override QV_REQUIRES(minMutex_);
    void minTxByte(std::uint8_t port, std::uint8_t byte) override QV_REQUIRES(minMutex_);

protected:
    // A received frame the base does not handle itself; on the receive
    // dispatcher thread. It must not wait for the main thread, which may be
    // joining this thread.
    virtual void handleDongleFrame(const DongleFrame& frame) = 0;

    // The dongle may have missed frames: queue what brings it to the state
    // the program wants. Runs once the link has opened (on the thread that
    // opened it), when the dongle has started its transport afresh and when
    // MIN has room again after it dropped a frame (on the I/O thread),
    // never before the concrete dongle is built. Once the going has begun
    // it runs only for a reset of the dongle's transport before the link
    // stops: what the going dongle let go of (a held button, a held key)
    // must still reach it, and the drain waits for it again. It must not
    // block; a frame it queues may be refused when the link closes
    // meanwhile, and then the next opening asks again.
    virtual void restoreDongleState() { }

    // The going's two steps of the concrete dongle, on the main thread.
    // First: take no more requests (unbind them, end what runs on its own
    // threads); the link is as it was. Then, once no restart or baud change
    // runs any more and the link is open or closed for good: queue what
    // lets go of everything held at the target, whatever a closed spell
    // refused before; the drain waits for it. unrestored: the link opened
    // during the going without the restoring, so the dongle may hold
    // anything it held before the link last closed.
    virtual void stopTakingRequests() { }
    virtual void letGo(bool /*unrestored*/) { }

    // The state byte changed (the dongle's report, or the watchdog's
    // silence); on the receive dispatcher or the watchdog thread, under
    // the same rules as restoreDongleState(). It must not block.
    virtual void stateChanged(std::uint8_t /*previous*/, std::uint8_t /*state*/) { }

    // Main thread, last in the concrete dongle's constructor: opens the link
    // unless the device serial is the placeholder.
    void startLink();
    // Main thread, first in the concrete dongle's destructor: begins the
    // going if nobody has, waits for its drain and stops the link. A
    // second call does nothing.
    void shutDown();

    // What became of frames handed to MIN under a mark.
    enum class MarkedFrames {
        taken, // in MIN's hands, marked
        marked, // an earlier mark's frames are still unacknowledged: none taken
        noRoom, // MIN had no room for them all: none taken; the restoring
                // follows once it has room
        closed, // the link is not open: none taken; its opening restores
    };
    // Hands the frames to MIN at once, all or none, ahead of what waits on
    // the send queue, and marks them in the same step under the MIN lock
    // that a reset of the dongle's transport is handled under: a reset
    // comes either before the frames (and has dropped nothing of them) or
    // after the mark (and drops the mark with them, and the restoring
    // follows). Once the dongle has acknowledged every frame MIN held
    // then, framesAcknowledged() is called. One mark at a time. Any
    // thread; it does not block on the link.
    [[nodiscard]] MarkedFrames queueMarkedFrames(std::span<const DongleFrame> frames) QV_EXCLUDES(minMutex_);
    // The frames up to the mark have been acknowledged; on the I/O
    // thread, never once the going has begun. It must not block.
    virtual void framesAcknowledged() { }

    // News of the link threads for the main loop, coalesced per kind (see
    // DongleEventMailbox). Any thread.
    void postNews(BusEventId id, std::int32_t value,
        DongleEventMailbox::Merge merge = DongleEventMailbox::Merge::latest, int tag = 0);
    // Main thread: posts one kind of news on the bus. The base posts the
    // state; a concrete dongle posts its own kinds and passes the rest on.
    virtual void deliverNews(BusEventId id, std::int32_t value);
    // A delivery's bus event, counted among this dongle's.
    template <class Record> void postCounted(BusEventId id, const Record& record)
    {
        static_cast<void>(Bus::postThrottled(id, record, news_.counted()));
    }

    // False, logged, when a received frame's payload is shorter than needed.
    [[nodiscard]] bool payloadHolds(const DongleFrame& frame, std::uint8_t needed) const;

    // A concrete dongle's bus requests: bound among the bus handlers in
    // the table's order, and unbound in the same order. Main thread.
    template <class Concrete> struct RequestBinding {
        BusEventId id;
        void (Concrete::*handler)(wxThreadEvent&);
    };
    // False, logged, when there is no application object to bind on.
    template <class Concrete, std::size_t Count>
    [[nodiscard]] bool bindRequests(const std::array<RequestBinding<Concrete>, Count>& table, Concrete* self)
    {
        BusHandlers* handlers = BusHandlers::ofApplication();
        if (!handlers) {
            QV_LOG_ERROR("Dongle %s: no application object to bind its requests on", portName_);
            return false;
        }
        for (const RequestBinding<Concrete>& binding : table)
            handlers->Bind(wxEVT_THREAD, binding.handler, self, binding.id);
        return true;
    }
    template <class Concrete, std::size_t Count>
    void unbindRequests(const std::array<RequestBinding<Concrete>, Count>& table, Concrete* self)
    {
        for (const RequestBinding<Concrete>& binding : table)
            BusHandlers::instance().Unbind(wxEVT_THREAD, binding.handler, self, binding.id);
    }

private:
    static constexpr std::size_t kReadBytes = 255;
    static constexpr std::size_t kStagingBytes = 65536;
    // Received frames waiting for the dispatcher before the port is read no
    // further: far more than a working dongle ever has in flight, and a
    // few hundred KiB at most however fast a dongle gone wrong sends.
    static constexpr std::size_t kReceivedFramesQueued = 1024;

    // Bus handlers, main thread.
    void handleRestartRequest(wxThreadEvent& event);
    void handleFirmwareUpdateRequest(wxThreadEvent& event);
    void handleStateRequest(wxThreadEvent& event);
    void handleDongleRequest(wxThreadEvent& event);
    void handleSetBaudRequest(wxThreadEvent& event);
    void handleStringRequest(wxThreadEvent& event);
    // The firmware dialog and its one message.
    void askForFirmware(const wxString& suggestedName);

    // The link's threads.
    void heartbeatThreadRoutine();
    void watchdogThreadRoutine();
    void minPollThreadRoutine();
    void minTxThreadRoutine();
    void ioContextThreadRoutine();
    void rxDispatchThreadRoutine();
    // The background threads.
    void restartDongleIOThreadRoutine();
    void dongleSetBaudThreadRoutine(std::int32_t baudRate);

    // On the I/O thread, except the first read, which startIO() starts
    // before that thread exists.
    void startRead();
    void dongleReadSomeHandler(
        const std::uint8_t* bytes, std::size_t count, const boost::system::error_code& error);
    void startWrite(std::shared_ptr<const std::vector<std::uint8_t>> block);
    void writeFront();
    void dongleWriteFinishedHandler(const boost::system::error_code& error);
    void closePort();

    // On the receive dispatcher thread.
    void dispatch(const DongleFrame& frame);
    void stampLastFrameTime();

    // startIO() without the concrete dongle's restoring; true when it
    // opened the link. forGoing: the going's own last attempt, made once
    // the dongle is being destroyed.
    [[nodiscard]] bool openLink(bool reopen, bool forGoing = false);
    // stopIO(), after waiting until drainUntil for the frames queued
    // before the drain's mark.
    void stopLink(std::optional<std::chrono::steady_clock::time_point> drainUntil);
    [[nodiscard]] MarkedFrames handMarkedFramesToMin(std::span<const DongleFrame> frames)
        QV_EXCLUDES(minMutex_);
    // One line a closed spell for the frames refused in it.
    void reportRefusedWhileClosed(std::uint8_t id);
    // The last acknowledgement mark reached: clears it and says so.
    [[nodiscard]] bool takeReachedMark() QV_REQUIRES(minMutex_);
    // The going's drain: the mark behind every frame queued so far, and
    // the wait for the dongle's acknowledgements of them.
    void markDrain() QV_REQUIRES(startStopMutex_);
    void waitDrained(std::chrono::steady_clock::time_point until) QV_REQUIRES(startStopMutex_);
    // Hands MIN's frames to the wire as far as its window reaches.
    void flushAll() QV_REQUIRES(minMutex_);
    // Frames other than heartbeats, taken before the drain's mark, that
    // the dongle has not acknowledged: the frames that change the target.
    [[nodiscard]] std::size_t stateFramesBeforeMark() const QV_REQUIRES(minMutex_);
    // Frames other than heartbeats that MIN holds, sent or not: the dongle
    // has not acknowledged them.
    [[nodiscard]] std::size_t unacknowledgedFrames() const QV_REQUIRES(minMutex_);
    void reportDroppedFrames(std::size_t count) const;

    // True when the flag was raised within the limit.
    [[nodiscard]] bool waitForStop(std::chrono::milliseconds limit);
    [[nodiscard]] bool waitForDestruction(std::chrono::milliseconds limit);
    void setStop(bool stop);

    // Main thread.
    void startBackgroundThread(std::function<void()> routine);
    void joinFinishedBackgroundThreads();
    void joinBackgroundThreads();

    const OsDeviceBoundEventPayload device_;
    const wxString portName_; // the port's path, the dongle's name in messages
    const std::string portPath_; // the same in UTF-8, to open
    const Options options_;

    std::atomic<std::uint32_t> firmwareVersion_ { 0 }; // bytes 0, 1, 2 from the low end
    std::atomic<std::uint8_t> state_ { kStateClosed };
    std::atomic<bool> open_ { false }; // written under startStopMutex_
    std::atomic<bool> destroying_ { false }; // written under waitMutex_
    std::atomic<bool> stop_ { false }; // written under waitMutex_
    std::atomic<std::uint32_t> openCount_ { 0 };
    // A frame was refused since the link last opened: one log line a spell.
    std::atomic<bool> refusedWhileClosed_ { false };
    // MIN refused a frame for want of room since the link opened or the
    // dongle last acknowledged one: the restoring goes once it has room.
    std::atomic<bool> minRefused_ { false };
    // Reading ended on an error since the link opened: the port is gone
    // and nothing more will be acknowledged.
    std::atomic<bool> readFailed_ { false };
    // Restarts asked for whose threads have not yet ended: counted up on
    // the main thread as each is asked for, so the going never misses one.
    std::atomic<int> restartsUnderWay_ { 0 };
    // The link opened once the going had begun, without the restoring.
    std::atomic<bool> openedUnrestored_ { false };

    // lock order: startStopMutex_ before minMutex_ before the receive
    // queue's mutex; startStopMutex_ before the send queue's mutex and
    // waitMutex_. waitMutex_ and syncReplyMutex_ are leaves. No link thread
    // takes startStopMutex_, so stopIO() joins them while holding it.
    Mutex startStopMutex_ QV_ACQUIRED_BEFORE(minMutex_, waitMutex_);
    Mutex minMutex_;
    MinContext minContext_ QV_GUARDED_BY(minMutex_);
    // The wire bytes of the frame being written.
    std::array<std::uint8_t, kStagingBytes> staging_ QV_GUARDED_BY(minMutex_) {};
    std::uint16_t stagedCount_ QV_GUARDED_BY(minMutex_) = 0;
    // MIN's time of the dongle's last reset, while this side still waits
    // before sending (see kResetSettleMs).
    std::optional<std::uint32_t> settlingSinceMs_ QV_GUARDED_BY(minMutex_);
    // Frames MIN has taken since the link opened; those it no longer holds
    // are acknowledged (or dropped by the dongle's transport reset).
    std::uint64_t framesTaken_ QV_GUARDED_BY(minMutex_) = 0;
    // A stopping link's drain: whether one runs, the drain marks queued
    // that the send thread has not met yet (a reset of the dongle's
    // transport during the drain queues another, behind what the restoring
    // queues), and how many frames MIN had taken at the last one.
    bool draining_ QV_GUARDED_BY(minMutex_) = false;
    std::uint32_t drainMarksAhead_ QV_GUARDED_BY(minMutex_) = 0;
    std::uint64_t drainTarget_ QV_GUARDED_BY(minMutex_) = 0;
    // Frames the dongle has acknowledged since the link opened (those a
    // reset of its transport dropped do not count), and the count that
    // reaches the last acknowledgement mark while it waits.
    std::uint64_t framesAcknowledged_ QV_GUARDED_BY(minMutex_) = 0;
    std::optional<std::uint64_t> acknowledgementTarget_ QV_GUARDED_BY(minMutex_);
    std::condition_variable drainChanged_; // the two above, and acknowledgements

    mutable Mutex syncReplyMutex_;
    std::condition_variable syncReplyChanged_; // nothing waits on it yet
    bool syncReplyArrived_ QV_GUARDED_BY(syncReplyMutex_) = false;
    std::uint8_t syncReplyValue_ QV_GUARDED_BY(syncReplyMutex_) = 0;

    // When a frame last reached the dispatcher, in nanoseconds of the
    // monotonic clock.
    std::atomic<std::int64_t> lastFrameTimeNs_ { 0 };

    DongleFrameQueue receiveQueue_ { kReceivedFramesQueued };
    DongleFrameQueue sendQueue_;

    std::uint64_t baseTimeMs_ = 0; // wall clock at construction

    // Made by startIO() before the link's threads start and destroyed by
    // stopIO() after they are joined, so those threads use them without a
    // lock. Once the I/O thread runs, the port is only touched there.
    std::unique_ptr<boost::asio::io_context> ioContext_;
    std::unique_ptr<boost::asio::serial_port> port_;
    // The frames waiting to be written, the first one being written. I/O
    // thread only: one write at a time, so two frames' bytes never mix.
    std::deque<std::shared_ptr<const std::vector<std::uint8_t>>> writes_;

    std::thread ioThread_ QV_GUARDED_BY(startStopMutex_);
    std::thread minPollThread_ QV_GUARDED_BY(startStopMutex_);
    std::thread sendThread_ QV_GUARDED_BY(startStopMutex_);
    std::thread rxDispatchThread_ QV_GUARDED_BY(startStopMutex_);
    std::thread heartbeatThread_ QV_GUARDED_BY(startStopMutex_);
    std::thread watchdogThread_ QV_GUARDED_BY(startStopMutex_);

    // The timed waits of the link's threads and of the background threads,
    // which stop_ and destroying_ end at once.
    Mutex waitMutex_;
    std::condition_variable waitChanged_;

    // Restart and baud threads; main thread only.
    struct BackgroundThread {
        std::thread thread;
        std::atomic<bool> finished { false };
    };
    std::list<BackgroundThread> backgroundThreads_;
    // Main thread only: when the going began, and whether its link stopped.
    std::optional<std::chrono::steady_clock::time_point> goingSince_;
    bool shutDown_ = false;

    BusBindings bindings_;
    // Made and destroyed on the main thread; the link's threads are joined
    // before it goes.
    DongleEventMailbox news_ { [this](BusEventId id, std::int32_t value) { deliverNews(id, value); } };
};
