/*
 * Runs the rendezvous engine against a scripted peer on loopback addresses and compares what both
 * sides recorded. A test starts the peer with a case name, aims a TestRendezvousLookup at the
 * peer's service port and lets an EngineRun work on it. The peer's lines come back as maps of text
 * fields, while offers, wrong PINs and logs are read from the lookup. Descriptors and threads are
 * counted once the peer is up, so the leak check belongs after the EngineRun's block has closed
 * and before the peer is finished. Two tables hold the edge cases and the stop phases; the last
 * two tests start no peer.
 */
#include "SkylaneRendezvous.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EngineRun.h"
#include "RendezvousPeer.h"
#include "RendezvousTestSupport.h"
#include "TestRendezvousLookup.h"

namespace {

using namespace RendezvousTestSupport;
using namespace std::chrono_literals;
using Fields = RendezvousPeer::Fields;

constexpr auto kEngineLimit = 30s; // only a guard against a hang

// A missing name gives a readable text instead of an exception: without "pad" in the map the
// result is "<missing pad>", which then shows up in the failed comparison.
std::string field(const Fields& fields, const std::string& name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string("<missing " + name + ">") : found->second;
}

// Searching backwards from position 0 can only match at index 0, so the rest of the text is not
// scanned. An empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// What a successful run must show: every datagram the fakes received
// decodes to the layouts' fields with this client's values, both ends hold
// the one agreed key, and the handed-over socket reaches the server.
void expectSuccessfulExchange(RendezvousPeer& peer, const TestRendezvousLookup& lookup, const std::string& localHost,
    bool clientMode, const std::string& peerRole, const std::string& serverMode)
{
    // Both waits come before the reads through all(), because back() and front() need at least one
    // recorded line.
    const Fields serverDone = peer.waitFor("SERVER_DONE");
    EXPECT_EQ(field(serverDone, "clientMode"), serverMode);
    ASSERT_FALSE(peer.waitFor("SECOND_PUNCH").empty()) << peer.output();

    // The last offer, key and registration are used because a pass that was repeated leaves
    // earlier ones in the record. The attempt number in the KEY line is the one that the later
    // datagrams must carry.
    const Fields offer = peer.all("KEY_OFFER").back();
    EXPECT_EQ(field(offer, "pad"), "ok");
    EXPECT_EQ(field(offer, "pub").size(), 64u);
    const Fields key = peer.all("KEY").back();
    const Fields registration = peer.all("REGISTER").back();
    EXPECT_EQ(field(registration, "attempt"), field(key, "attempt"));
    EXPECT_EQ(field(registration, "id"), hex(TestRendezvousLookup::kOwnId));
    EXPECT_EQ(field(registration, "pin"), hex(TestRendezvousLookup::kOwnPin));
    EXPECT_EQ(field(registration, "token"), hex(TestRendezvousLookup::kToken));
    EXPECT_EQ(field(registration, "role"), "0");
    // The address the client states in its registration must be the one its datagram came from.
    // The two can be compared directly because nothing on loopback rewrites addresses.
    EXPECT_EQ(field(registration, "local"), field(registration, "src"));
    EXPECT_TRUE(startsWith(field(registration, "local"), localHost + ":")) << field(registration, "local");
    EXPECT_EQ(field(registration, "pad"), "ok");

    const Fields connect = peer.all("CONNECT").back();
    EXPECT_EQ(field(connect, "attempt"), field(key, "attempt"));
    // The registration carried the client's own id and PIN; this request carries those of the peer
    // it wants to reach.
    EXPECT_EQ(field(connect, "id"), hex(EngineRun::kPeerId));
    EXPECT_EQ(field(connect, "pin"), hex(EngineRun::kPeerPin));
    EXPECT_EQ(field(connect, "pad"), "ok");

    const Fields punch = peer.all("PUNCH").front();
    EXPECT_EQ(field(punch, "attempt"), field(key, "attempt"));
    EXPECT_EQ(field(punch, "id"), hex(TestRendezvousLookup::kOwnId));
    EXPECT_EQ(field(punch, "key"), field(key, "key"));
    EXPECT_EQ(field(punch, "role"), "client");
    // The punch has to leave from the endpoint that was registered, since that is the address the
    // other side has been told about. A second socket would show a different port here.
    EXPECT_EQ(field(punch, "src"), field(registration, "local"));
    EXPECT_EQ(field(punch, "pad"), "ok");
    const std::vector<Fields> second = peer.all("SECOND_PUNCH");
    // Asserted and not merely expected, because the next lines index the first element.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(field(second[0], "type"), "8");
    EXPECT_EQ(field(second[0], "key"), field(key, "key"));

    const Fields server = peer.all("SERVER_KEY").back();
    // The list is held in a local variable so that the reference taken from it below stays valid
    // through the remaining checks.
    const auto offers = lookup.offers();
    ASSERT_EQ(offers.size(), 1u);
    const TestRendezvousLookup::Offer& handed = offers[0];
    EXPECT_EQ(hex(handed.localKey), field(key, "key"));
    EXPECT_EQ(hex(handed.peerKey), field(server, "key"));
    EXPECT_EQ(hex(handed.peerId), field(server, "id"));
    EXPECT_EQ(endpointText(handed.peerAddress), field(server, "endpoint"));
    EXPECT_EQ(endpointText(handed.localAddress), field(registration, "local"));
    EXPECT_EQ(handed.clientMode, clientMode);
    EXPECT_EQ(handed.peerRole, peerRole);
    // Matching addresses do not prove that the socket still works after the hand-over, so data is
    // sent through it as well.
    EXPECT_TRUE(echoesThrough(handed.socket, handed.peerAddress));
}

// Holds one peer and one lookup per test, with the resource counts to return to. Members are
// destroyed in reverse order, so the lookup goes before the peer.
class SkylaneRendezvousTest : public ::testing::Test {
protected:
    void startPeer(const RendezvousPeer::Options& options)
    {
        peer_ = std::make_unique<RendezvousPeer>(options);
        ASSERT_TRUE(peer_->ready()) << peer_->output();
        lookup_ = std::make_unique<TestRendezvousLookup>("127.0.0.3", peer_->servicePort());
        // Counted only now, so that whatever the peer and the lookup opened or started is part of
        // the baseline and is not taken for a leak of the engine.
        descriptors_ = openDescriptors();
        threads_ = runningThreads();
    }

    // Nothing the engine opened or started is left, apart from the sockets
    // it handed over.
    void expectNothingLeft()
    {
        // Each offer accounts for one socket that is still open: a baseline of 12 descriptors and
        // one offer must give 13. Threads get no such allowance.
        EXPECT_EQ(openDescriptors(), descriptors_ + lookup_->offers().size());
        EXPECT_EQ(runningThreads(), threads_);
    }

    // Both pointers are null until startPeer has run.
    std::unique_ptr<RendezvousPeer> peer_;
    std::unique_ptr<TestRendezvousLookup> lookup_;
    std::size_t descriptors_ = 0;
    std::size_t threads_ = 0;
};

// The server answers the client's punch before sending one of its own. The client then has to send
// CONFIRM and is handed an offer with clientMode false, while the server reports the opposite
// mode.
TEST_F(SkylaneRendezvousTest, answerBeforeTheServersPunchMakesTheClientConfirmAndOpenTheChannel)
{
    startPeer(RendezvousPeer::loopback("answer_first"));
    {
        // The block destroys the run before anything is checked, so that whatever the run itself
        // holds is gone when the leak check counts.
        EngineRun run(*lookup_, fastTimes(), { ipv4("127.0.0.2") });
        ASSERT_TRUE(run.waitFinished(kEngineLimit)) << peer_->output();
    }
    expectSuccessfulExchange(*peer_, *lookup_, "127.0.0.2", false, "client", "true");
    const Fields confirm = peer_->waitFor("CONFIRM");
    EXPECT_EQ(field(confirm, "attempt"), field(peer_->all("KEY").back(), "attempt"));
    EXPECT_EQ(field(confirm, "pad"), "ok");
    expectNothingLeft();
}

// Here the punches of both sides are under way at once. The client answers the server's punch,
// sends no CONFIRM and ends with clientMode true, the mirror image of the test above.
TEST_F(SkylaneRendezvousTest, crossingPunchesLeaveTheClientWaitingForTheServer)
{
    startPeer(RendezvousPeer::loopback("crossing"));
    {
        EngineRun run(*lookup_, fastTimes(), { ipv4("127.0.0.2") });
        ASSERT_TRUE(run.waitFinished(kEngineLimit)) << peer_->output();
    }
    // The two modes are always opposite: true for this client goes with "false" in the server's
    // report.
    expectSuccessfulExchange(*peer_, *lookup_, "127.0.0.2", true, "server", "false");
    const Fields answer = peer_->waitFor("PUNCH_ANSWER");
    // The answer mixes two origins: attempt, id and key are this client's, while the role is taken
    // over from the punch it answers.
    EXPECT_EQ(field(answer, "attempt"), field(peer_->all("KEY").back(), "attempt"));
    EXPECT_EQ(field(answer, "id"), hex(TestRendezvousLookup::kOwnId));
    EXPECT_EQ(field(answer, "role"), "server"); // the server's punch's role, copied
    EXPECT_EQ(field(answer, "key"), field(peer_->all("KEY").back(), "key"));
    EXPECT_TRUE(peer_->all("CONFIRM").empty());
    expectNothingLeft();
}

// --- edge rows -------------------------------------------------------------

struct EdgeRow {
    // Becomes part of the test's name, so it must be unique within the table and use only letters,
    // digits and underscores.
    std::string name;
    std::string caseName;
    // Local addresses offered to the engine, in this order. Rows that leave it out use the single
    // address 127.0.0.2.
    std::vector<const char*> addresses { "127.0.0.2" };
    bool stray = false;
    // Replaces the limit from fastTimes(). Rows that expect no offer shorten it, because their
    // attempt ends only when it runs out.
    std::chrono::milliseconds attemptLimit { 10000 };
    // True demands exactly one offer, which is what lets the row's check use offers().at(0). False
    // demands none.
    bool expectOffer = true;
    // Called last, with the totals that finish() returned. Every row must set it, since calling an
    // empty std::function throws.
    std::function<void(RendezvousPeer& peer, const TestRendezvousLookup& lookup, const Fields& counts)> check;
};

// Finds the given occurrence of a name, counted from zero. The countdown runs only on a match: in
// KEY_OFFER, KEY_OFFER, REGISTER, occurrence 1 of KEY_OFFER drops to 0 at index 0 and is returned
// at index 1.
std::size_t indexOf(const std::vector<std::string>& names, const std::string& name, std::size_t occurrence = 0)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name && occurrence-- == 0)
            return i;
    // The size lies beyond every valid index, so an absent name ranks after all names that are
    // present.
    return names.size();
}

// Keeps the order of the lines and gives an empty list when none contains the text.
std::vector<std::string> linesContaining(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
        [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    return found;
}

// Shared by the two rows whose first key answer is unusable.
void expectAnswerCountsAsNone(RendezvousPeer& peer, const TestRendezvousLookup&, const Fields& counts)
{
    // No registration after the bad answer; the next pass offers again.
    const std::vector<std::string> names = peer.names();
    EXPECT_EQ(field(counts, "keyOffers"), "2");
    EXPECT_EQ(field(counts, "registers"), "1");
    // The usable order is KEY_OFFER, KEY_OFFER, REGISTER, so 1 is less than 2. A registration
    // straight after the first offer would stand at index 1, ahead of the second offer.
    EXPECT_LT(indexOf(names, "KEY_OFFER", 1), indexOf(names, "REGISTER"));
}

// Builds the table of edge cases. Designated initialisers must follow the order in which EdgeRow
// declares its fields; a field left out keeps its default.
std::vector<EdgeRow> edgeRows()
{
    return {
        { .name = "typeOutsideSevenToTwelveIsIgnored",
            .caseName = "type_outside",
            .check =
                [](RendezvousPeer&, const TestRendezvousLookup& lookup, const Fields&) {
                    // The ignored type must not change the outcome: clientMode is false, as when
                    // the server answers first.
                    EXPECT_FALSE(lookup.offers().at(0).clientMode);
                } },
        { .name = "secondPunchIsNotAnsweredAgain",
            .caseName = "double_punch",
            .check =
                [](RendezvousPeer&, const TestRendezvousLookup& lookup, const Fields& counts) {
                    // Counts arrive as text like every other field, hence the comparison with "1".
                    EXPECT_EQ(field(counts, "answersReceived"), "1");
                    EXPECT_TRUE(lookup.offers().at(0).clientMode);
                } },
        { .name = "keyAnswerShorterThanNinetyBytesIsNoAnswer",
            .caseName = "short_key_answer",
            .check = expectAnswerCountsAsNone },
        { .name = "keyAnswerOfAnotherTypeIsNoAnswer",
            .caseName = "wrong_type_key_answer",
            .check = expectAnswerCountsAsNone },
        { .name = "refusedRegistrationMovesOnToTheNextAddress",
            .caseName = "refuse_first",
            .addresses = { "127.0.0.2", "127.0.0.5" },
            .check =
                [](RendezvousPeer& peer, const TestRendezvousLookup& lookup, const Fields&) {
                    const std::vector<Fields> registrations = peer.all("REGISTER");
                    // The refused address and its successor each register once. The size is
                    // asserted first because both elements are indexed.
                    ASSERT_EQ(registrations.size(), 2u);
                    EXPECT_TRUE(startsWith(field(registrations[0], "local"), "127.0.0.2:"));
                    EXPECT_TRUE(startsWith(field(registrations[1], "local"), "127.0.0.5:"));
                    // The offer has to hold the socket of the second address, not the one whose
                    // registration was refused.
                    EXPECT_TRUE(startsWith(endpointText(lookup.offers().at(0).localAddress), "127.0.0.5:"));
                } },
        { .name = "onlyTheLoopbackAddressNeverRegisters",
            .caseName = "answer_first",
            .addresses = { "127.0.0.1" },
            .attemptLimit = std::chrono::milliseconds { 600 },
            .expectOffer = false,
            .check =
                [](RendezvousPeer&, const TestRendezvousLookup&, const Fields& counts) {
                    EXPECT_EQ(field(counts, "keyOffers"), "0");
                } },
        { .name = "wrongPinIsReportedAndTheAttemptRunsToItsLimit",
            .caseName = "wrong_pin",
            .attemptLimit = std::chrono::milliseconds { 1500 },
            .expectOffer = false,
            .check =
                [](RendezvousPeer& peer, const TestRendezvousLookup& lookup, const Fields&) {
                    const auto wrongPins = lookup.wrongPins();
                    // One report for the whole attempt, although the attempt goes on after it.
                    ASSERT_EQ(wrongPins.size(), 1u);
                    EXPECT_EQ(wrongPins[0].id, EngineRun::kPeerId);
                    EXPECT_EQ(wrongPins[0].pin, EngineRun::kPeerPin);
                    // Still running after the wrong PIN: it kept the service
                    // informed until the limit stopped it.
                    const std::vector<std::string> names = peer.names();
                    EXPECT_LT(indexOf(names, "CONNECT"), indexOf(names, "KEEP_ALIVE"));
                } },
        { .name = "serviceTypesFromAnotherAddressAreIgnored",
            .caseName = "stray_service",
            .stray = true,
            .check =
                [](RendezvousPeer&, const TestRendezvousLookup& lookup, const Fields& counts) {
                    EXPECT_TRUE(lookup.wrongPins().empty());
                    EXPECT_EQ(field(counts, "stray"), "0"); // no punch went to its endpoints
                    const auto ignored = linesContaining(lookup.logs(), "ignored a datagram");
                    ASSERT_EQ(ignored.size(), 1u); // once per attempt
                    // The text compared ends at the colon, so the sender's port does not matter.
                    EXPECT_EQ(ignored[0].find("type 12 from 127.0.0.6:") != std::string::npos, true) << ignored[0];
                } },
        { .name = "punchFromAnUnannouncedEndpointIsIgnored",
            .caseName = "stray_punch",
            .stray = true,
            .check =
                [](RendezvousPeer&, const TestRendezvousLookup& lookup, const Fields& counts) {
                    EXPECT_EQ(field(counts, "stray"), "0"); // not answered
                    const auto ignored = linesContaining(lookup.logs(), "ignored a datagram");
                    ASSERT_EQ(ignored.size(), 1u);
                    EXPECT_NE(ignored[0].find("type 8 from 127.0.0.6:"), std::string::npos) << ignored[0];
                    // Answering a punch leaves clientMode true, as in the double punch row. False
                    // shows that the stray punch did not count as the server's.
                    EXPECT_FALSE(lookup.offers().at(0).clientMode);
                } },
    };
}

// Rows print as their names in test listings.
void PrintTo(const EdgeRow& row, std::ostream* out)
{
    *out << row.name;
}

// Joins the fixture to a table row, which TEST_P needs; the peer and the leak check come from the
// base class.
class SkylaneRendezvousEdgeTest : public SkylaneRendezvousTest, public ::testing::WithParamInterface<EdgeRow> { };

// Runs one row from start to end: the engine first, then the checks common to all rows, then the
// leak check, and the row's own check once the peer has finished.
TEST_P(SkylaneRendezvousEdgeTest, behavesAsTheRowSays)
{
    const EdgeRow& row = GetParam();
    startPeer(RendezvousPeer::loopback(row.caseName, row.stray));
    std::vector<in_addr> addresses;
    for (const char* address : row.addresses)
        addresses.push_back(ipv4(address));
    // Only the attempt limit differs between rows; the other times stay those of fastTimes().
    RendezvousTimes times = fastTimes();
    times.attemptLimit = row.attemptLimit;
    {
        EngineRun run(*lookup_, times, addresses);
        ASSERT_TRUE(run.waitFinished(kEngineLimit)) << peer_->output();
    }
    if (row.expectOffer) {
        ASSERT_EQ(lookup_->offers().size(), 1u) << peer_->output();
        EXPECT_TRUE(echoesThrough(lookup_->offers()[0].socket, lookup_->offers()[0].peerAddress));
        // The server must have completed its side before finish() ends the peer, or the totals
        // could miss part of the exchange.
        ASSERT_FALSE(peer_->waitFor("SERVER_DONE").empty()) << peer_->output();
    } else {
        EXPECT_TRUE(lookup_->offers().empty());
    }
    expectNothingLeft(); // before the peer ends and its reader thread with it
    const Fields counts = peer_->finish();
    row.check(*peer_, *lookup_, counts);
}

// Uses the row's name as the suffix, so a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, SkylaneRendezvousEdgeTest, ::testing::ValuesIn(edgeRows()),
    [](const ::testing::TestParamInfo<EdgeRow>& info) { return info.param.name; });

// --- limits ----------------------------------------------------------------

TEST_F(SkylaneRendezvousTest, attemptLimitEndsTheAttemptOfASilentServer)
{
    startPeer(RendezvousPeer::loopback("silent_server"));
    RendezvousTimes times = fastTimes();
    // Short enough to be reached well inside the 30 seconds of kEngineLimit, so it is this limit
    // that ends the run.
    times.attemptLimit = 1000ms;
    {
        EngineRun run(*lookup_, times, { ipv4("127.0.0.2") });
        ASSERT_TRUE(run.waitFinished(kEngineLimit)) << peer_->output();
    }
    EXPECT_FALSE(peer_->all("PUNCH").empty()); // the attempt was under way
    EXPECT_TRUE(lookup_->offers().empty());
    expectNothingLeft();
}

TEST_F(SkylaneRendezvousTest, sendFailureFailsTheAttempt)
{
    startPeer(RendezvousPeer::loopback("broadcast_endpoint"));
    RendezvousTimes times = fastTimes();
    times.attemptLimit = 120s; // far beyond what the test waits: the failure ends it
    {
        EngineRun run(*lookup_, times, { ipv4("127.0.0.2") });
        ASSERT_TRUE(run.waitFinished(kEngineLimit)) << peer_->output();
    }
    EXPECT_TRUE(lookup_->offers().empty());
    // The punch to the second endpoint went first and failed; the one to
    // the first endpoint was never sent.
    ASSERT_FALSE(peer_->all("CONNECT").empty());
    expectNothingLeft();
    EXPECT_EQ(field(peer_->finish(), "answersReceived"), "0");
    // The recorded lines remain readable after finish(), so this covers everything the peer noted
    // up to its end.
    EXPECT_TRUE(peer_->all("PUNCH").empty());
}

TEST_F(SkylaneRendezvousTest, keepAliveSilenceFailsTheAttempt)
{
    startPeer(RendezvousPeer::loopback("keepalive_silence"));
    RendezvousTimes times = fastTimes();
    times.attemptLimit = 120s; // far beyond what the test waits: the silence ends it
    // The interval is shorter than the permitted silence, so a keep-alive falls due before 300 ms
    // without an answer have passed.
    times.keepAlive = 200ms;
    times.silence = 300ms;
    {
        EngineRun run(*lookup_, times, { ipv4("127.0.0.2") });
        ASSERT_TRUE(run.waitFinished(kEngineLimit)) << peer_->output();
    }
    EXPECT_TRUE(lookup_->offers().empty());
    const std::vector<Fields> keepAlives = peer_->all("KEEP_ALIVE");
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(keepAlives.empty());
    for (const Fields& keepAlive : keepAlives) {
        EXPECT_EQ(field(keepAlive, "attempt"), field(peer_->all("KEY").back(), "attempt"));
        EXPECT_EQ(field(keepAlive, "pad"), "ok");
    }
    expectNothingLeft();
}

// One phase of the engine in which a stop is requested.
struct StopRow {
    std::string name;
    std::string caseName;
    const char* address;
    // Empty when no peer line marks the phase; the test then lets three ticks pass and requires
    // that the engine has not finished.
    std::string runningSign; // the peer line that shows the engine is in the phase
};

void PrintTo(const StopRow& row, std::ostream* out)
{
    *out << row.name;
}

class SkylaneRendezvousStopTest : public SkylaneRendezvousTest, public ::testing::WithParamInterface<StopRow> { };

// Brings the engine into the row's phase, requests the stop and gives it one second. All the times
// that could end the run by themselves are set longer than that, so only the stop explains a
// prompt end.
TEST_P(SkylaneRendezvousStopTest, stopEndsEveryThreadWithinAboutATick)
{
    const StopRow& row = GetParam();
    startPeer(RendezvousPeer::loopback(row.caseName));
    RendezvousTimes times = fastTimes();
    times.attemptLimit = 120s;
    times.receiveTimeout = 2s; // the stop must not wait for it
    // Keeps the row that cannot register inside its retry wait for the whole test.
    times.retryWait = 120s;
    {
        EngineRun run(*lookup_, times, { ipv4(row.address) });
        if (!row.runningSign.empty())
            ASSERT_FALSE(peer_->waitFor(row.runningSign).empty()) << peer_->output();
        else
            ASSERT_FALSE(run.waitFinished(3 * times.tick)); // in its retry wait
        lookup_->requestStop();
        // A tick and the joins, with room for a loaded machine: well below
        // the receive time-out, and the limits it would otherwise reach are
        // two minutes away.
        EXPECT_TRUE(run.waitFinished(1s)) << peer_->output();
    }
    EXPECT_TRUE(lookup_->offers().empty());
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Phases, SkylaneRendezvousStopTest,
    ::testing::Values(StopRow { .name = "duringTheAttempt", .caseName = "silent_server", .address = "127.0.0.2",
                          .runningSign = "PUNCH" },
        StopRow { .name = "whileWaitingToRegisterAgain",
            .caseName = "answer_first",
            .address = "127.0.0.1",
            .runningSign = "" }),
    [](const ::testing::TestParamInfo<StopRow>& info) { return info.param.name; });

// Needs no peer, because the host or port is refused by its length alone. The run must still
// finish by itself.
TEST(SkylaneRendezvousRefusalTest, overlongHostOrPortIsRefusedWithALogLine)
{
    struct Row {
        std::string name;
        std::string host;
        std::string port;
        std::string logged;
    };
    // Each row is one byte over its limit: 255 against 254 for the host, 9 against 8 for the port.
    // The other value of the pair is short enough, so the log line can only concern the long one.
    const std::vector<Row> rows {
        { .name = "host", .host = std::string(255, 'h'), .port = "443",
            .logged = "Skylane rendezvous host of 255 bytes refused: at most 254" },
        { .name = "port", .host = "127.0.0.3", .port = "123456789",
            .logged = "Skylane rendezvous port of 9 bytes refused: at most 8" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestRendezvousLookup lookup(row.host, row.port);
        {
            EngineRun run(lookup, fastTimes(), { ipv4("127.0.0.2") });
            ASSERT_TRUE(run.waitFinished(kEngineLimit));
        }
        // Comparing the whole list also shows that the refusal is logged once and that no other
        // line accompanies it.
        EXPECT_EQ(lookup.logs(), std::vector<std::string> { row.logged });
        EXPECT_TRUE(lookup.offers().empty());
    }
}

TEST(SkylaneRendezvousLogTest, logToCallbackFormatsAndCutsAt1023Bytes)
{
    std::vector<std::string> lines;
    const auto collect = [&lines](const std::string& text) { lines.push_back(text); };
    // Hexadecimal 4f80 is 20352, so %d has to print -20352; the sign must survive the variable
    // arguments.
    logToCallback(collect, "Error %d loading 22219 group", -0x4f80);
    // The temporary string lives until the end of the statement, long enough for the call. Of its
    // 2000 bytes the callback gets the first 1023.
    logToCallback(collect, "%s", std::string(2000, 'x').c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error -20352 loading 22219 group");
    EXPECT_EQ(lines[1], std::string(1023, 'x'));
}

} // namespace
