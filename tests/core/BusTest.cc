/*
 * Exercises a message bus built on wxWidgets thread events: code on one or more threads posts an
 * id with an optional record, number, text or object, and handlers attached through BusBindings
 * receive it once the main loop is pumped. A typical case creates a small receiver class, binds
 * its method, posts, pumps until an expected count is reached, and then compares what the receiver
 * collected. Handlers bound later run earlier, and calling Skip lets the next one see the event,
 * so several cases depend on the order of their bind calls. Receivers are declared before the
 * bindings that point at them, so the bindings are destroyed first.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "Bus.h"
#include "BusBindings.h"
#include "BusEventId.h"
#include "BusThrottle.h"
#include "QualifiedAddressPayload.h"
#include "StringPayload.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// Records what it receives; passes the event on unless told otherwise.
class Recorder {
public:
    // `order` is borrowed and may be null. Recorders that share one vector write their names into
    // it, which shows the sequence in which several handlers saw the same event.
    explicit Recorder(std::vector<std::string>* order = nullptr, std::string name = {}, bool skip = true)
        : order_(order)
        , name_(std::move(name))
        , skip_(skip)
    {
    }

    // The plain vectors need no lock because the handler is expected on the main thread, the same
    // one that runs the test body and its pump conditions.
    void handle(wxThreadEvent& event)
    {
        // Sticky: one call on another thread leaves the flag false, however many correct calls
        // follow.
        onMainThread = onMainThread && wxIsMainThread();
        ids.push_back(event.GetId());
        // An event without this record still adds to `ids` but not to `addresses`, so the two
        // vectors line up by index only when every received event carried one.
        if (auto record = Bus::payload<QualifiedAddressPayload>(event))
            addresses.push_back(*record);
        if (order_)
            order_->push_back(name_);
        // Skip(false) leaves the event marked as consumed, and handlers bound earlier do not see
        // it.
        event.Skip(skip_);
    }

    std::vector<int> ids;
    std::vector<QualifiedAddressPayload> addresses;
    bool onMainThread = true;

private:
    std::vector<std::string>* order_;
    std::string name_;
    bool skip_;
};

using BusTest = WxLoopTest;

// Eight threads post 2000 events each while the main thread pumps. Order is promised per poster
// only; how the eight streams interleave is left open.
TEST_F(BusTest, eventsFromManyThreadsAreHandledOnceEachOnTheMainThreadInPosterOrder)
{
    constexpr int kThreads = 8;
    constexpr std::uint32_t kPerThread = 2000;

    Recorder recorder;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Recorder::handle, &recorder);

    // A starting gate: the threads spin until all eight exist, so their posts overlap instead of
    // the first thread finishing before the last one starts.
    std::atomic<bool> go { false };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; `go` must be
        // shared, so it goes by reference.
        posters.emplace_back([t, &go] {
            while (!go.load())
                std::this_thread::yield();
            // The thread travels as the connection id, its sequence as the address.
            QualifiedAddressPayload record(0, static_cast<std::uint16_t>(t));
            for (std::uint32_t i = 0; i < kPerThread; ++i) {
                // One record is reused for all posts of a thread, so this also relies on post
                // having copied the previous value.
                record.address = i;
                Bus::post(BUS_USE_DEVICE, record);
            }
        });
    }
    go = true;
    // 8 * 2000 = 16000 records. The wait comes before the joins, so handling runs while the
    // posters are still at work.
    ASSERT_TRUE(pumpUntil([&] { return recorder.addresses.size() == kThreads * kPerThread; }));
    for (auto& poster : posters)
        poster.join();
    // The wait above ends as soon as 16000 is reached; pumping a little longer gives a duplicate
    // the chance to show up in the size check.
    pumpFor(20ms);

    EXPECT_TRUE(recorder.onMainThread);
    ASSERT_EQ(recorder.addresses.size(), kThreads * kPerThread) << "an event was handled twice";
    // Holds the sequence number expected next from each poster. A missing key starts at 0, so a
    // poster's first record must have address 0. After 0 and 1 from poster 3 the entry is 2; a
    // record with address 3 would then fail as a gap, and a second 1 as a repeat.
    std::map<std::uint16_t, std::uint32_t> next;
    for (const auto& record : recorder.addresses) {
        ASSERT_EQ(record.address, next[record.connectionId]) << "poster " << record.connectionId;
        ++next[record.connectionId];
    }
    // Shows that the records came from eight distinct posters, not merely that the total was
    // right.
    EXPECT_EQ(next.size(), std::size_t { kThreads });
}

// Two phases share one throttle with four places: first a fast poster against a pumping main
// thread, then a full queue that nobody drains.
TEST_F(BusTest, aThrottledPosterWaitsWhileItsLimitOfEventsIsQueuedAndAClosedThrottleEndsTheWait)
{
    constexpr std::size_t kLimit = 4;
    constexpr std::uint32_t kPosts = 1000;
    Recorder recorder;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Recorder::handle, &recorder);
    const auto throttle = std::make_shared<BusThrottle>(kLimit);

    // Never more than the limit queued, whatever the poster's pace; every
    // event arrives, in order.
    std::atomic<std::size_t> mostQueued { 0 };
    // The poster needs its own thread: a post blocks while four events are queued, and places come
    // free only as the main thread handles events. Posting all 1000 from the main thread would
    // stall at the fifth.
    std::thread poster([&] {
        for (std::uint32_t i = 0; i < kPosts; ++i) {
            // A failed ASSERT inside the lambda returns from the lambda alone, which ends the
            // poster; the test body carries on.
            ASSERT_TRUE(Bus::postThrottled(BUS_USE_DEVICE, QualifiedAddressPayload(i, 1), throttle));
            // Load, compare and store are separate steps, which is enough here because this thread
            // is the sole writer of the maximum. The sample is taken right after a post, when the
            // count has just risen.
            mostQueued.store(std::max(mostQueued.load(), throttle->waiting()));
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return recorder.addresses.size() == kPosts; }));
    poster.join();
    EXPECT_LE(mostQueued.load(), kLimit);
    for (std::uint32_t i = 0; i < kPosts; ++i)
        ASSERT_EQ(recorder.addresses[i].address, i);
    // The recorder's count can be reached before the last event has given back its place, so this
    // waits separately. The result is not checked because the next line reports the value.
    pumpUntil([&] { return throttle->waiting() == 0; });
    EXPECT_EQ(throttle->waiting(), 0U) << "a handled event kept its place";

    // With the limit queued and nobody handling them, the next post waits
    // until the throttle is closed, and then posts nothing.
    for (std::size_t i = 0; i < kLimit; ++i)
        ASSERT_TRUE(Bus::postThrottled(BUS_USE_DEVICE, QualifiedAddressPayload(0, 2), throttle));
    // Guards `returned` and `refused`, which the blocked thread writes while the main thread waits
    // on the condition.
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool refused = false;
    std::thread blocked([&] {
        // The four places are taken by the loop above, making this the fifth event. It can return
        // only when an event is handled or the throttle is closed.
        const bool posted = Bus::postThrottled(BUS_USE_DEVICE, QualifiedAddressPayload(0, 2), throttle);
        std::lock_guard lock(mutex);
        refused = !posted;
        returned = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // wait_for gives the predicate's value at the timeout, so false means the post had still
        // not returned after 100 ms. The main thread does not pump meanwhile, so no place can come
        // free.
        EXPECT_FALSE(changed.wait_for(lock, 100ms, [&] { return returned; })) << "the post did not wait";
    }
    // Must come before the join: with nobody pumping, the blocked thread has no other way out and
    // the join would hang.
    throttle->close();
    blocked.join();
    // Read without the mutex, since the join already orders the other thread's writes before this
    // line.
    EXPECT_TRUE(refused);
    // 1000 + 4 = 1004: closing the throttle refuses new posts, but the events already queued are
    // still delivered.
    ASSERT_TRUE(pumpUntil([&] { return recorder.addresses.size() == kPosts + kLimit; }));
    pumpFor(20ms);
    EXPECT_EQ(recorder.addresses.size(), kPosts + kLimit) << "a refused event was posted";
}

// Two ids go through one queue, so their relative order is kept as well, not just the order within
// an id.
TEST_F(BusTest, eventsPostedBeforeTheLoopRunsAreHandledInPostingOrder)
{
    Recorder recorder;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Recorder::handle, &recorder);
    bindings.bind(BUS_STOP_USING_DEVICE, &Recorder::handle, &recorder);

    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(1, 1));
    Bus::post(BUS_STOP_USING_DEVICE, QualifiedAddressPayload(2, 1));
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(3, 1));
    // Nothing has been pumped yet, so an entry here would mean that post called the handler
    // directly.
    EXPECT_TRUE(recorder.ids.empty()) << "a post must never run its handler in place";

    ASSERT_TRUE(pumpUntil([&] { return recorder.ids.size() == 3; }));
    EXPECT_EQ(recorder.ids, (std::vector<int> { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_USE_DEVICE }));
    // Index 2 is the third post because each of the three events carried a record.
    EXPECT_EQ(recorder.addresses[2].address, 3u);
}

// Three recorders write to one list and each skips, so the list spells out the full path of a
// single event.
TEST_F(BusTest, theHandlerBoundLastRunsFirstAndSkipPassesTheEventOn)
{
    std::vector<std::string> order;
    Recorder first(&order, "first");
    Recorder second(&order, "second");
    Recorder third(&order, "third");
    BusBindings bindings;
    bindings.bind(BUS_BIND_ACK, &Recorder::handle, &first);
    bindings.bind(BUS_BIND_ACK, &Recorder::handle, &second);
    bindings.bind(BUS_BIND_ACK, &Recorder::handle, &third);

    Bus::post(BUS_BIND_ACK);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string> { "third", "second", "first" }));
}

// The consumer is bound last and therefore runs first. If its Skip(false) did not hold the event
// back, the list would read "consumer", "earlier".
TEST_F(BusTest, aHandlerThatDoesNotSkipEndsTheDispatch)
{
    std::vector<std::string> order;
    Recorder earlier(&order, "earlier");
    Recorder consumer(&order, "consumer", /*skip=*/false);
    BusBindings bindings;
    bindings.bind(BUS_IPC_REQUEST, &Recorder::handle, &earlier);
    bindings.bind(BUS_IPC_REQUEST, &Recorder::handle, &consumer);

    Bus::post(BUS_IPC_REQUEST);
    ASSERT_TRUE(pumpUntil([&] { return !order.empty(); }));
    pumpFor(50ms);
    EXPECT_EQ(order, (std::vector<std::string> { "consumer" }));
}

// The record is changed after posting and then leaves its scope before anything is pumped, so the
// handler can see 7 and 3 only from a copy made during the post.
TEST_F(BusTest, thePosterMayChangeItsRecordRightAfterPosting)
{
    Recorder recorder;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Recorder::handle, &recorder);

    {
        QualifiedAddressPayload record(7, 3);
        Bus::post(BUS_USE_DEVICE, record);
        record.address = 99;
        record.connectionId = 98;
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.addresses.size() == 1; }));
    EXPECT_EQ(recorder.addresses[0], QualifiedAddressPayload(7, 3));
}

TEST_F(BusTest, eachHandlerGetsItsOwnCopyOfTheRecord)
{
    // Reads the text, then alters its own copy, so a record shared between handlers would show up
    // as "changed" in the next one.
    struct Changer {
        void handle(wxThreadEvent& event)
        {
            auto record = Bus::payload<StringPayload>(event);
            // The placeholder text tells a missing payload apart from an empty string when a
            // comparison fails.
            seen.push_back(record ? record->string : wxString("<none>"));
            if (record)
                record->string = "changed";
            event.Skip();
        }
        std::vector<wxString> seen;
    } earlier, later;
    BusBindings bindings;
    bindings.bind(BUS_CUSTOM_COMMAND, &Changer::handle, &earlier);
    bindings.bind(BUS_CUSTOM_COMMAND, &Changer::handle, &later);

    Bus::post(BUS_CUSTOM_COMMAND, StringPayload("USER,traceMsgs=on"));
    // `earlier` was bound first and so runs second; once it has an entry, `later` has already read
    // and altered its copy.
    ASSERT_TRUE(pumpUntil([&] { return earlier.seen.size() == 1; }));
    EXPECT_EQ(later.seen, std::vector<wxString> { "USER,traceMsgs=on" });
    EXPECT_EQ(earlier.seen, std::vector<wxString> { "USER,traceMsgs=on" });
}

TEST_F(BusTest, intTextAndObjectPayloadsArrive)
{
    // Stores all three values for every event, whichever one was posted, so the index in each
    // vector equals the number of the post.
    struct Reader {
        void handle(wxThreadEvent& event)
        {
            ints.push_back(event.GetInt());
            texts.push_back(event.GetString());
            objects.push_back(event.GetEventObject());
            event.Skip();
        }
        std::vector<int> ints;
        std::vector<wxString> texts;
        std::vector<wxObject*> objects;
    } reader;
    // Only its address travels through the bus, so it has to outlive the pumping below.
    wxObject owner;
    BusBindings bindings;
    bindings.bind(BUS_BIND_PROTOCOL_HANDLER, &Reader::handle, &reader);
    bindings.bind(BUS_AUTO_USE_HUB_BY_NAME, &Reader::handle, &reader);
    bindings.bind(BUS_REMOVE_HUB_MENU_HOOK, &Reader::handle, &reader);

    // The thread is joined before any pumping, so the three posts are complete and its local
    // string is gone by the time the first handler runs.
    std::thread([&owner] {
        Bus::postInt(BUS_BIND_PROTOCOL_HANDLER, 65535);
        wxString name = wxString::FromUTF8("Sérveur «1»");
        Bus::postString(BUS_AUTO_USE_HUB_BY_NAME, name);
        // Overwriting the string after the post checks that the event holds its own text.
        name = "overwritten";
        Bus::postObject(BUS_REMOVE_HUB_MENU_HOOK, &owner);
    }).join();

    ASSERT_TRUE(pumpUntil([&] { return reader.ints.size() == 3; }));
    EXPECT_EQ(reader.ints[0], 65535);
    EXPECT_EQ(reader.texts[1], wxString::FromUTF8("Sérveur «1»"));
    EXPECT_EQ(reader.objects[2], &owner);
}

// There is no result to compare: the case passes if posting and pumping return normally, both with
// and without a record.
TEST_F(BusTest, anIdWithNoHandlerCanBePostedFreely)
{
    Bus::post(BUS_CLIPBOARD_CHANGED);
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(1, 2));
    pumpFor(20ms);
    SUCCEED();
}

TEST_F(BusTest, aPayloadOfAnotherClassIsRefusedWithoutTouchingItsBytes)
{
    // The flags start at the opposite of what `reader` should end with, so a handler that did not
    // set them could not pass for a correct one.
    struct Reader {
        void handle(wxThreadEvent& event)
        {
            ++calls;
            wrongClass = Bus::payload<StringPayload>(event).has_value();
            rightClass = Bus::payload<QualifiedAddressPayload>(event).has_value();
            event.Skip();
        }
        int calls = 0;
        bool wrongClass = true;
        bool rightClass = false;
    } reader, empty;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Reader::handle, &reader);
    bindings.bind(BUS_STOP_USING_DEVICE, &Reader::handle, &empty);

    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(5, 6));
    Bus::post(BUS_STOP_USING_DEVICE); // no payload at all
    // Waiting on both call counts matters for `empty`, whose expected `rightClass` equals its
    // initial value; the count proves that the handler really ran.
    ASSERT_TRUE(pumpUntil([&] { return reader.calls == 1 && empty.calls == 1; }));
    EXPECT_FALSE(reader.wrongClass);
    EXPECT_TRUE(reader.rightClass);
    EXPECT_FALSE(empty.rightClass);
}

// Covers a record and a text post made while there is no application object to deliver them to.
TEST_F(BusTest, aPostWithNoApplicationObjectIsDroppedAndFreed)
{
    wxAppConsole* const app = wxAppConsole::GetInstance();
    // The pointer is put back before the loop is pumped, since only the posts themselves are meant
    // to run without an application.
    wxAppConsole::SetInstance(nullptr);
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(1, 1)); // LeakSanitizer sees a lost event
    Bus::postString(BUS_AUTO_USE_HUB_BY_NAME, "hub");
    wxAppConsole::SetInstance(app);

    // Bound after the application is back: an event kept for later instead of dropped would arrive
    // here during the pump.
    Recorder recorder;
    BusBindings bindings;
    bindings.bind(BUS_USE_DEVICE, &Recorder::handle, &recorder);
    pumpFor(20ms);
    EXPECT_TRUE(recorder.ids.empty());
}

// One per server connection, like the connection objects of the program.
class ConnectionDouble {
public:
    explicit ConnectionDouble(std::uint16_t id)
        : id_(id)
    {
    }

    // Counts each event in `seen` but closes only if addressed, and always skips so that the
    // connections bound earlier get the event too.
    void handleDisconnect(wxThreadEvent& event)
    {
        ++seen;
        if (Bus::addressesConnection(event, id_))
            ++closed;
        event.Skip();
    }

    void handleUse(wxThreadEvent& event)
    {
        ++seen;
        // The returned optional is used as a yes or no: it is empty when the record names another
        // connection.
        if (Bus::payloadForConnection<QualifiedAddressPayload>(event, id_))
            ++acted;
        event.Skip();
    }

    void handleDevice(wxThreadEvent& event)
    {
        ++seen;
        // Both the connection id and device address 42 must match before the record is handed
        // over.
        if (Bus::payloadForDevice<QualifiedAddressPayload>(event, id_, 42))
            ++acted;
        event.Skip();
    }

    int seen = 0;
    int closed = 0;
    // Shared by handleUse and handleDevice, so a test that binds both reads their sum.
    int acted = 0;

private:
    std::uint16_t id_;
};

TEST_F(BusTest, disconnectReachesEveryConnectionAndClosesOnlyTheAddressedOneOrAllForMinusOne)
{
    // Holds pointers rather than objects because the bindings keep the address of each connection;
    // when the vector grows, the pointers move but the objects stay put.
    std::vector<std::unique_ptr<ConnectionDouble>> connections;
    BusBindings bindings;
    // 65535 is included because it is what -1 becomes in 16 bits, the value most easily confused
    // with the wildcard.
    for (std::uint16_t id : { 1, 2, 65535 }) {
        connections.push_back(std::make_unique<ConnectionDouble>(id));
        bindings.bind(
            BUS_DISCONNECT_CONNECTION, &ConnectionDouble::handleDisconnect, connections.back().get());
    }

    Bus::postInt(BUS_DISCONNECT_CONNECTION, 2);
    // Connection 0 was bound first and runs last, so once it has seen the event the other two have
    // as well.
    ASSERT_TRUE(pumpUntil([&] { return connections[0]->seen == 1; }));
    EXPECT_EQ(connections[0]->closed + connections[1]->closed + connections[2]->closed, 1);
    EXPECT_EQ(connections[1]->closed, 1);

    Bus::postInt(BUS_DISCONNECT_CONNECTION, -1);
    ASSERT_TRUE(pumpUntil([&] { return connections[0]->seen == 2; }));
    // After both events the closed counts are 1, 2 and 1: the connection with id 2 was addressed
    // by its own number and again by -1.
    for (const auto& connection : connections) {
        EXPECT_EQ(connection->seen, 2);
        EXPECT_GE(connection->closed, 1);
    }
    EXPECT_EQ(connections[2]->closed, 1) << "65535 is a connection id, not the wildcard";
}

// Four events reach both connections, but each should act once: `one` on device 42 for connection
// 1, and `two` on the last title event.
TEST_F(BusTest, instanceHandlersActOnlyOnTheirOwnConnectionAndDevice)
{
    ConnectionDouble one(1), two(2);
    BusBindings bindings;
    bindings.bind(BUS_PERFORM_USE_DEVICE, &ConnectionDouble::handleUse, &one);
    bindings.bind(BUS_PERFORM_USE_DEVICE, &ConnectionDouble::handleUse, &two);
    bindings.bind(BUS_KVM_UPDATE_TITLE, &ConnectionDouble::handleDevice, &one);
    bindings.bind(BUS_KVM_UPDATE_TITLE, &ConnectionDouble::handleDevice, &two);

    // The connection bound first is still reached: the later one passed it on.
    Bus::post(BUS_PERFORM_USE_DEVICE, QualifiedAddressPayload(42, 1));
    // Only the wildcard of BUS_DISCONNECT_CONNECTION addresses everyone.
    Bus::post(BUS_PERFORM_USE_DEVICE, QualifiedAddressPayload(42, 0xFFFF));
    // Right connection, wrong device: `two` expects 42 and must leave 41 alone.
    Bus::post(BUS_KVM_UPDATE_TITLE, QualifiedAddressPayload(41, 2));
    Bus::post(BUS_KVM_UPDATE_TITLE, QualifiedAddressPayload(42, 2));
    ASSERT_TRUE(pumpUntil([&] { return one.seen == 4 && two.seen == 4; }));
    EXPECT_EQ(one.acted, 1);
    EXPECT_EQ(two.acted, 1);
}

// A record that names a connection and counts how often it is copied.
struct CountedRecord {
    // Building a record from an id is not counted. The counter is borrowed and must outlive every
    // event that carries a copy.
    CountedRecord(std::uint16_t id, int* copies)
        : connectionId(id)
        , copies(copies)
    {
    }
    // Declaring this constructor suppresses the implicit move constructor, so a move is counted as
    // a copy too.
    CountedRecord(const CountedRecord& other)
        : connectionId(other.connectionId)
        , copies(other.copies)
    {
        ++*copies;
    }
    // Assignment is not counted; it takes over the other record's counter pointer along with its
    // id.
    CountedRecord& operator=(const CountedRecord&) = default;

    std::uint16_t connectionId;
    int* copies;
};

// One per server connection: takes the counted records of its own.
class CountedRecordTaker {
public:
    CountedRecordTaker(std::uint16_t id, std::vector<std::uint16_t>& taken)
        : id_(id)
        , taken_(taken)
    {
    }

    // Notes its own id in the list shared by all takers, so the list tells who accepted the record
    // and how often.
    void handle(wxThreadEvent& event)
    {
        if (Bus::payloadForConnection<CountedRecord>(event, id_))
            taken_.push_back(id_);
        event.Skip();
    }

private:
    std::uint16_t id_;
    std::vector<std::uint16_t>& taken_;
};

// Delivers the same record to 50 connections by two routes and tells them apart by the number of
// copies: a typed post spares the connections that are not addressed, a bare event does not.
TEST_F(BusTest, aConnectionPassesOverAnotherConnectionsRecordWithoutCopyingIt)
{
    constexpr std::uint16_t kConnections = 50;
    std::vector<std::uint16_t> taken;
    std::vector<std::unique_ptr<CountedRecordTaker>> connections;
    BusBindings bindings;
    for (std::uint16_t id = 1; id <= kConnections; ++id) {
        connections.push_back(std::make_unique<CountedRecordTaker>(id, taken));
        bindings.bind(BUS_DEVICE_EVENT, &CountedRecordTaker::handle, connections.back().get());
    }

    int copies = 0;
    Bus::post(BUS_DEVICE_EVENT, CountedRecord(7, &copies));
    ASSERT_TRUE(pumpUntil([&] { return !taken.empty(); }));
    pumpFor(20ms);
    EXPECT_EQ(taken, std::vector<std::uint16_t> { 7 });
    // Into the event, and out of it for its own connection (a few copies
    // each): none for the 49 others.
    EXPECT_LT(copies, 10);

    // The same record in an event that carries no id beside it, as one
    // built from outside input is: every connection copies it to compare,
    // and still only its own takes it.
    copies = 0;
    taken.clear();
    // Built by hand instead of through Bus::post, so nothing but the payload itself names the
    // connection.
    auto* bare = new wxThreadEvent(wxEVT_THREAD, BUS_DEVICE_EVENT);
    bare->SetPayload(CountedRecord(7, &copies));
    // SetPayload copies as well. Subtracting this baseline leaves the copies made from queueing
    // onwards, at least one for each of the 50 handlers.
    const int copiesIntoTheEvent = copies;
    Bus::queue(bare);
    ASSERT_TRUE(pumpUntil([&] { return !taken.empty(); }));
    pumpFor(20ms);
    EXPECT_EQ(taken, std::vector<std::uint16_t> { 7 });
    EXPECT_GE(copies - copiesIntoTheEvent, int { kConnections });
}

// Handlers are looked up when an event is dispatched, not when it is posted: the first event is
// queued while both recorders are bound, yet only the remaining one receives it.
TEST_F(BusTest, unbindingStopsDeliveryAndAQueuedEventGoesToWhoeverIsStillBound)
{
    Recorder stays, leaves;
    BusBindings staying;
    staying.bind(BUS_DEVICE_EVENT, &Recorder::handle, &stays);
    {
        BusBindings leaving;
        leaving.bind(BUS_DEVICE_EVENT, &Recorder::handle, &leaves);
        // The sole handler for this id, so the later post of it finds nobody once the scope has
        // ended.
        leaving.bind(BUS_CONNECTION_EVENT, &Recorder::handle, &leaves);
        Bus::post(BUS_DEVICE_EVENT);
        // Destroyed with the event still queued.
    }
    Bus::post(BUS_CONNECTION_EVENT);
    ASSERT_TRUE(pumpUntil([&] { return stays.ids.size() == 1; }));
    pumpFor(20ms);
    EXPECT_TRUE(leaves.ids.empty());

    // Unbinding explicitly must have the same effect as destroying the bindings: the event posted
    // next leaves the count at 1.
    staying.unbindAll();
    EXPECT_TRUE(staying.empty());
    Bus::post(BUS_DEVICE_EVENT);
    pumpFor(20ms);
    EXPECT_EQ(stays.ids.size(), 1u);
}

// Needs no event loop, hence the plain TEST. Each row is checked in both directions, from
// enumerator to number and from number to name, so renumbering or renaming an id fails here.
TEST(BusEventIdTest, forwardedIdsKeepTheirValuesAndNames)
{
    // These values cross the local interface inside "EVT," text.
    struct Row {
        int value;
        BusEventId id;
        const char* name;
    };
    const Row rows[] = {
        { 17, BUS_PERFORM_STOP_USING_DEVICE, "BUS_PERFORM_STOP_USING_DEVICE" },
        { 18, BUS_RENAME_SERVER, "BUS_RENAME_SERVER" },
        { 21, BUS_ADD_MANUAL_HUB, "BUS_ADD_MANUAL_HUB" },
        { 22, BUS_REMOVE_MANUAL_HUB, "BUS_REMOVE_MANUAL_HUB" },
        { 23, BUS_ADD_SKYLANE_HUB, "BUS_ADD_SKYLANE_HUB" },
        { 24, BUS_REMOVE_SKYLANE_HUB, "BUS_REMOVE_SKYLANE_HUB" },
        { 25, BUS_SET_DEVICE_NICKNAME, "BUS_SET_DEVICE_NICKNAME" },
        { 49, BUS_TOGGLE_AUTO_USE_HUB, "BUS_TOGGLE_AUTO_USE_HUB" },
        { 50, BUS_TOGGLE_AUTO_USE_DEVICE_PORT, "BUS_TOGGLE_AUTO_USE_DEVICE_PORT" },
        { 51, BUS_TOGGLE_AUTO_USE_DEVICE, "BUS_TOGGLE_AUTO_USE_DEVICE" },
        { 52, BUS_TOGGLE_AUTO_USE_PORT, "BUS_TOGGLE_AUTO_USE_PORT" },
        { 57, BUS_USE_DEVICE, "BUS_USE_DEVICE" },
        { 58, BUS_STOP_USING_DEVICE, "BUS_STOP_USING_DEVICE" },
        { 62, BUS_CUSTOM_COMMAND, "BUS_CUSTOM_COMMAND" },
        { 72, BUS_IGNORE_DEVICE, "BUS_IGNORE_DEVICE" },
        { 74, BUS_ADD_REVERSE_CLIENT, "BUS_ADD_REVERSE_CLIENT" },
        { 75, BUS_REMOVE_REVERSE_CLIENT, "BUS_REMOVE_REVERSE_CLIENT" },
        { 80, BUS_USE_DEVICE_WITH_PASSWORD, "BUS_USE_DEVICE_WITH_PASSWORD" },
        { 81, BUS_UPDATE_PRESAVED_PASSWORD, "BUS_UPDATE_PRESAVED_PASSWORD" },
        { 83, BUS_CUSTOM_EVENT, "BUS_CUSTOM_EVENT" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<int>(row.id), row.value);
        // EXPECT_STREQ accepts a null pointer, so an id without a name is reported as a mismatch
        // instead of crashing the test.
        EXPECT_STREQ(busEventIdName(row.value), row.name);
    }
    // Numbers that belong to no id, including 0 and the negative -1, must give a null name, so
    // callers have to check before using the result.
    for (int unused : { 0, 9, 11, 19, 30, 96, 97, 151, 156, 175, 226, -1 })
        EXPECT_EQ(busEventIdName(unused), nullptr) << unused;
}

} // namespace

namespace {

// Dispatches the application's events from inside its handler, as a modal
// dialog's run does. Meanwhile a binding goes (its entry in the
// application's table of handlers becomes a hole), and an event that
// nobody takes is dispatched, which has the toolkit prune that table.
class NestedLoopHandler {
public:
    // Reads the record first, then re-enters the application's dispatch before returning. On a
    // repeated call `goes` is already null and the reset does nothing.
    void handle(wxThreadEvent& event)
    {
        if (auto record = Bus::payload<QualifiedAddressPayload>(event))
            seen.push_back(record->address);
        goes.reset();
        // The one handler for this id went with the reset above, which makes this the event that
        // nobody takes.
        Bus::post(BUS_CLOSE_NOTICE);
        for (int i = 0; i < 3; ++i)
            wxAppConsole::GetInstance()->ProcessPendingEvents();
        event.Skip();
    }

    // Exists to occupy an entry that can be removed later; the test does not expect it to be
    // called.
    void ignore(wxThreadEvent& event) { event.Skip(); }

    // One entry per call that carried a record, so a size above 1 after a single post means the
    // handler ran twice.
    std::vector<std::uint32_t> seen;
    std::unique_ptr<BusBindings> goes = std::make_unique<BusBindings>();
};

} // namespace

// Runs the same scenario with both kinds of binding. The plain row demonstrates the disturbance,
// which proves that the setup really provokes it and that the deferred row passes for a reason.
TEST_F(BusTest, aHandlerBoundToRunAfterTheDispatchRunsItsNestedLoopWithoutUpsettingTheDispatch)
{
    struct Row {
        const char* name;
        bool afterDispatch;
    };
    for (const Row row : { Row { .name = "bound plainly", .afterDispatch = false },
             Row { .name = "bound to run after the dispatch", .afterDispatch = true } }) {
        SCOPED_TRACE(row.name);
        // Created anew for each row, because the handler gives up its extra binding during the
        // run.
        NestedLoopHandler handler;
        Recorder earlier;
        BusBindings bindings;
        bindings.bind(BUS_USE_DEVICE, &Recorder::handle, &earlier);
        handler.goes->bind(BUS_CLOSE_NOTICE, &NestedLoopHandler::ignore, &handler);
        if (row.afterDispatch)
            bindings.bindAfterDispatch(BUS_USE_DEVICE, &NestedLoopHandler::handle, &handler);
        else
            bindings.bind(BUS_USE_DEVICE, &NestedLoopHandler::handle, &handler);
        QualifiedAddressPayload record;
        record.address = 7;
        Bus::post(BUS_USE_DEVICE, record);
        ASSERT_TRUE(pumpUntil([&] { return !handler.seen.empty(); }));
        pumpFor(20ms);
        EXPECT_EQ(handler.seen.front(), 7u) << "the handler reads the event's own record";
        const std::vector<std::string> assertions = takeAssertions();
        if (row.afterDispatch) {
            EXPECT_EQ(handler.seen.size(), 1u);
            // gtest evaluates the streamed message only on failure, so front() is not called on an
            // empty vector.
            EXPECT_TRUE(assertions.empty()) << assertions.front();
            // The handler does call Skip, but its call runs after the dispatch has ended, so the
            // event no longer reaches `earlier`.
            EXPECT_TRUE(earlier.ids.empty()) << "the deferred handler takes the event";
        } else {
            // The fault this binding exists for: the nested dispatch pruned
            // the table that the outer dispatch still walked, which then
            // asserts or hands the event to a handler twice.
            EXPECT_TRUE(!assertions.empty() || handler.seen.size() > 1);
        }
    }
}

namespace {

// A distinct event type that is bound nowhere, so the search for a handler runs to its end.
wxDEFINE_EVENT(EVT_NOBODYS, wxThreadEvent);

// Stops another component, then sends an event that nothing takes, as a
// window that is shown, resized or filled sends them: every such event
// ends at the application object and searches its table of handlers.
class StoppingHandler {
public:
    // ProcessEvent works synchronously, so the whole search takes place while the bus is still in
    // the middle of dispatching the current event.
    void handle(wxThreadEvent& event)
    {
        ++calls;
        other.reset();
        wxThreadEvent nobodysEvent(EVT_NOBODYS);
        wxAppConsole::GetInstance()->ProcessEvent(nobodysEvent);
        event.Skip();
    }

    int calls = 0;
    std::unique_ptr<BusBindings> other = std::make_unique<BusBindings>();
};

} // namespace

// Were bus handlers bound on the application object, that search would
// prune the stopped component's entry beneath the bus dispatch, which then
// walks on at shifted places and runs the stopping handler twice.
TEST_F(BusTest, aHandlerThatStopsAnotherAndSendsAnEventNobodyTakesRunsOnceAndPassesTheEventOn)
{
    StoppingHandler stopper;
    Recorder gone;
    Recorder earlier;
    stopper.other->bind(BUS_APP_NOOP, &Recorder::handle, &gone);
    BusBindings bindings;
    bindings.bind(BUS_APP_NOOP, &Recorder::handle, &earlier);
    // Bound last to run first: it removes `gone` while `gone` and `earlier` are both still waiting
    // for their turn in this dispatch.
    bindings.bind(BUS_APP_NOOP, &StoppingHandler::handle, &stopper);
    Bus::post(BUS_APP_NOOP);
    ASSERT_TRUE(pumpUntil([&] { return !earlier.ids.empty(); }));
    pumpFor(20ms);
    EXPECT_EQ(stopper.calls, 1);
    EXPECT_EQ(earlier.ids.size(), 1u);
    // Unbinding takes effect even for an event whose dispatch has already begun.
    EXPECT_TRUE(gone.ids.empty());
    const std::vector<std::string> assertions = takeAssertions();
    EXPECT_TRUE(assertions.empty()) << assertions.front();
}

namespace {

// Ends the bindings it is given when its event comes.
class BindingsEnder {
public:
    // The bindings destroyed here must be other than the ones that called this handler; the test
    // keeps those in a separate object.
    void handle(wxThreadEvent&) { ended.reset(); }
    std::unique_ptr<BusBindings> ended;
};

} // namespace

// The queue goes from use, no-op to no-op, deferred call. The no-op handler then destroys the
// bindings, and the call that comes up next must not reach the recorder.
TEST_F(BusTest, aDeferredCallIsDroppedWhenItsBindingsGoFirst)
{
    Recorder recorder;
    BindingsEnder ender;
    ender.ended = std::make_unique<BusBindings>();
    ender.ended->bindAfterDispatch(BUS_USE_DEVICE, &Recorder::handle, &recorder);
    BusBindings ending;
    ending.bind(BUS_APP_NOOP, &BindingsEnder::handle, &ender);
    // The use's dispatch queues the call behind the second event, whose
    // handler ends the bindings before the call runs.
    Bus::post(BUS_USE_DEVICE);
    Bus::post(BUS_APP_NOOP);
    // A null `ended` shows that the second event has been handled; the pump after it gives the
    // dropped call time to appear if it were still alive.
    ASSERT_TRUE(pumpUntil([&] { return !ender.ended; }));
    pumpFor(50ms);
    EXPECT_TRUE(recorder.ids.empty());
}
