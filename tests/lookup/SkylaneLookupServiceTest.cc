/*
 * Tests a lookup service that reads a comma-separated server list from the configuration, asks a
 * rendezvous service for each address in it, and turns a completed rendezvous into a transport
 * posted on the bus. The tests run on the wx loop: they set configuration values in a fake
 * application, build the service, then pump events until a condition holds. Building the service
 * is enough for it to answer bus events; only start() creates its identity and its refresh thread,
 * so many tests never call it. The network tests run a fake rendezvous process on loopback, whose
 * printed lines show what the client sent. Settings belong before start(), and the service must be
 * unbound before it is replaced or destroyed.
 */
#include "SkylaneLookupService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Base58.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ChildProcess.h"
#include "ConnectionManager.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "LogCapture.h"
#include "LookupStateChangePayload.h"
#include "MessageType.h"
#include "RendezvousPeer.h"
#include "RendezvousTestSupport.h"
#include "SkylaneRendezvousConnectionAvailablePayload.h"
#include "SkylaneTransport.h"
#include "StringPayload.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TCPTransport.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;
using namespace RendezvousTestSupport;
using Identifier = RendezvousDatagram::Identifier;
using Pin = RendezvousDatagram::Pin;

constexpr auto kPeerLimit = 20s; // only a guard against a hang

// Servers of the lists. The second identifier starts with a zero byte, so
// its address can be spelled with or without the leading "1".
constexpr Identifier kFirstId { 0x5e, 0x5e, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
    0x0d, 0x0e };
constexpr Identifier kPaddedId { 0x00, 0x9a, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86, 0x97, 0xa8, 0xb9, 0xca, 0xdb, 0xec,
    0xfd, 0x11 };
constexpr Identifier kThirdId { 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa,
    0x99, 0x88 };
constexpr Pin kFirstPin { 0x71, 0x72, 0x73, 0x74 };
constexpr Pin kSecondPin { 0x0b, 0x1c, 0x2d, 0x3e };
constexpr Pin kThirdPin { 0xc1, 0xc2, 0xc3, 0xc4 };

// Builds a list entry the way the encoder spells it. The "-" is not in the Base58 alphabet, so it
// can only be the separator between identifier and PIN.
std::string address(const Identifier& id, const Pin& pin)
{
    return base58Encode(id) + "-" + base58Encode(pin);
}

// These strings are built at program start in the order they stand here. Whatever is derived from
// them, such as kBUnpadded, has to come further down in this file.
const std::string kA = address(kFirstId, kFirstPin);
const std::string kB = address(kPaddedId, kSecondPin);
const std::string kC = address(kThirdId, kThirdPin);
// kB as a user may type it: the identifier without its leading "1".
const std::string kBUnpadded = kB.substr(1);

// Stands at the end of the bus for the ids the service handles, so a test
// knows when the service has seen an event.
struct Seen {
    // The event is skipped so that it travels on to handlers bound earlier. In the same way the
    // count only grows if the service's own handler skips the event; if that handler swallowed it,
    // post() would time out.
    void handle(wxThreadEvent& event)
    {
        ++count;
        event.Skip();
    }
    int count = 0;
};

// Common fixture: it owns the application, the bus counter, the fake rendezvous process and the
// service under test. A test picks its settings first, then calls makeService(), and start() only
// if it needs the identity or the refresh passes.
class SkylaneLookupServiceTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        // Bound before the service, so they run after it.
        bindings.bind(BUS_ADD_SKYLANE_HUB, &Seen::handle, &seen);
        bindings.bind(BUS_REMOVE_SKYLANE_HUB, &Seen::handle, &seen);
    }
    // Unbinding comes before destruction, so no event can be delivered to a service that is going
    // away, and the loop is torn down last. The service is null here when a test never made one or
    // has already reset it.
    void TearDown() override
    {
        if (service)
            service->unbindHandlers();
        service.reset();
        WxLoopTest::TearDown();
    }

    // Short passes and the engine's short times, from 127.0.0.2.
    static SkylaneLookupService::Options fastOptions()
    {
        // A pass comes about every 500 ms, 10 ticks of 50 ms, and the first one without delay. An
        // attempt is limited to 400 ms, so it is over before the next pass is due. Tests that
        // count passes by time depend on these numbers.
        SkylaneLookupService::Options options;
        options.times = fastTimes();
        options.times.attemptLimit = 400ms;
        options.localAddresses = [] { return std::vector<in_addr> { ipv4("127.0.0.2") }; };
        options.firstWait = 0ms;
        options.passTick = 50ms;
        options.passTicks = 10;
        return options;
    }

    // Builds the service without starting it. The new one is constructed before the assignment
    // destroys the old one, so a test that replaces a service must first call unbindHandlers() on
    // the old one, or both are bound for a moment.
    SkylaneLookupService& makeService(SkylaneLookupService::Options options = fastOptions())
    {
        service = std::make_unique<SkylaneLookupService>(&application, std::move(options));
        return *service;
    }

    // Posts the change and waits until every handler of the id has run.
    void post(BusEventId id, const std::string& text)
    {
        // The counter covers both the add and the remove id, and the wait asks for exactly one
        // more. Events of these ids therefore have to be posted one at a time. A failed ASSERT
        // here leaves only this helper, not the calling test.
        const int before = seen.count;
        Bus::post(id, StringPayload(wxString::FromUTF8(text)));
        ASSERT_TRUE(pumpUntil([&] { return seen.count == before + 1; }));
    }

    // Reads the list back from the configuration, which is where the service's edits become
    // visible. A missing key and an empty list look the same here.
    std::string hubs() { return application.configReadString("/Settings/ManualHubs", "").utf8_string(); }

    // The fake rendezvous service on 127.0.0.3 for the service to use.
    void startPeer(const std::string& caseName)
    {
        // Call this before start(), since it also stores the host and port the service is to use.
        // The case name selects how the fake behaves. As in post(), a failed ASSERT returns from
        // here only, and the test goes on.
        peer = std::make_unique<RendezvousPeer>(RendezvousPeer::loopback(caseName));
        ASSERT_TRUE(peer->ready()) << peer->output();
        application.set("/Transport/SkylaneHostname", "127.0.0.3");
        application.set("/Transport/SkylanePort", peer->servicePort());
    }

    // The connect requests the fake service has seen for this identifier.
    std::size_t connectsFor(const Identifier& id) const
    {
        std::size_t count = 0;
        for (const auto& fields : peer->all("CONNECT")) {
            // A line without an "id" field is passed over instead of failing the test. Identifiers
            // are compared as hex text, the form in which the fake prints them.
            const auto found = fields.find("id");
            if (found != fields.end() && found->second == hex(id))
                ++count;
        }
        return count;
    }

    // Members are destroyed from the bottom up, and the order matters: the service goes before the
    // application it points to, and the bindings go before the counter they call.
    LogCapture log;
    FakeApplication application;
    Seen seen;
    BusBindings bindings;
    std::unique_ptr<RendezvousPeer> peer;
    std::unique_ptr<SkylaneLookupService> service;
};

// --- identity ------------------------------------------------------------

// What Debian's Base58 library reads in the stored values: the identifier
// right-aligned to 16 bytes and the PIN to 4, in hex, or "bad".
struct Decoded {
    std::string id;
    std::string pin;
};

Decoded decodeWithPython(const std::string& id, const std::string& pin)
{
    // With "-c" the script's own arguments start at sys.argv[1]. The script prints a non-empty
    // word for either value, even for empty input, which becomes all zeros. So the two reads below
    // cannot slip and take one value for the other.
    const char* script = "import base58, sys\n"
                         "def fixed(text, size):\n"
                         "    try:\n"
                         "        raw = base58.b58decode(text)\n"
                         "    except ValueError:\n"
                         "        return 'bad'\n"
                         "    return raw.rjust(size, b'\\0').hex() if len(raw) <= size else 'bad'\n"
                         "print(fixed(sys.argv[1], 16), fixed(sys.argv[2], 4))\n";
    ChildProcess python({ "/usr/bin/python3", "-c", script, id, pin });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. On a failure the words below may stay empty, and the caller's
    // comparisons then fail too.
    EXPECT_EQ(python.wait(), 0) << python.output();
    std::istringstream words(python.output());
    Decoded decoded;
    words >> decoded.id >> decoded.pin;
    return decoded;
}

// One start of the service with given stored values. A field left out of a row keeps its default:
// no key stored, value not kept, no error logged. An absent key (nullopt) and a key holding "" are
// different cases, and the rows use both.
struct IdentityRow {
    const char* name;
    std::optional<std::string> storedId {}; // nullopt: no key
    std::optional<std::string> storedPin {};
    // True if the stored text must survive the start unchanged, character for character. It may
    // only be set in a row that stores the value, because the test then dereferences the optional.
    bool idKept = false;
    bool pinKept = false;
    const char* logged = nullptr; // an error line, or none
};

const std::string kGoodId = base58Encode(kFirstId);
const std::string kGoodPin = base58Encode(kFirstPin);

// The four single-character rows use "0", "O", "I" and "l", which Base58 leaves out of its
// alphabet. Short values are valid: "2" is the number 1, so fifteen zero bytes and 01, and "z" is
// 57, so 00000039. The long ones are made only of valid characters but overflow: 23 times "z"
// needs 17 bytes, and seven times "z" needs 6 where a PIN has 4.
const IdentityRow kIdentityRows[] = {
    { .name = "firstStart" },
    { .name = "bothKept", .storedId = kGoodId, .storedPin = kGoodPin, .idKept = true, .pinKept = true },
    { .name = "shortValuesKeptRightAligned", .storedId = "2", .storedPin = "z", .idKept = true, .pinKept = true },
    { .name = "idWithZero", .storedId = "0" + kGoodId.substr(1), .storedPin = kGoodPin, .pinKept = true,
        .logged = "Cannot decode your skylaneId, regenerating..." },
    { .name = "idWithCapitalO", .storedId = "O" + kGoodId.substr(1), .storedPin = kGoodPin, .pinKept = true,
        .logged = "Cannot decode your skylaneId, regenerating..." },
    { .name = "idWithCapitalI", .storedId = "I" + kGoodId.substr(1), .storedPin = kGoodPin, .pinKept = true,
        .logged = "Cannot decode your skylaneId, regenerating..." },
    { .name = "idWithSmallL", .storedId = "l" + kGoodId.substr(1), .storedPin = kGoodPin, .pinKept = true,
        .logged = "Cannot decode your skylaneId, regenerating..." },
    { .name = "idTooLong", .storedId = std::string(23, 'z'), .storedPin = kGoodPin, .pinKept = true,
        .logged = "Cannot decode your skylaneId, regenerating..." },
    { .name = "pinWithZero", .storedId = kGoodId, .storedPin = "0" + kGoodPin.substr(1), .idKept = true,
        .logged = "Cannot decode your skylanePin, regenerating..." },
    { .name = "pinTooLong", .storedId = kGoodId, .storedPin = "zzzzzzz", .idKept = true,
        .logged = "Cannot decode your skylanePin, regenerating..." },
    { .name = "emptyPinMadeSilently", .storedId = kGoodId, .storedPin = "", .idKept = true },
};

class SkylaneIdentityTest : public SkylaneLookupServiceTest, public ::testing::WithParamInterface<IdentityRow> { };

// Each value is judged on its own: a bad identifier is replaced while a good PIN beside it stays,
// and the other way round.
TEST_P(SkylaneIdentityTest, startKeepsValidValuesAndReplacesTheRestWithWrittenBackOnes)
{
    const IdentityRow& row = GetParam();
    if (row.storedId)
        application.set("/Transport/SkylaneId", wxString::FromUTF8(*row.storedId));
    if (row.storedPin)
        application.set("/Transport/SkylanePin", wxString::FromUTF8(*row.storedPin));
    // The identity is settled inside start(), so the configuration can be read straight afterwards
    // without pumping events.
    makeService().start();

    const std::string id = application.configReadString("/Transport/SkylaneId", "").utf8_string();
    const std::string pin = application.configReadString("/Transport/SkylanePin", "").utf8_string();
    // For a replaced value the comparison is with the old text, or with "" if there was none, so a
    // first start also proves that something was written.
    if (row.idKept)
        EXPECT_EQ(id, *row.storedId);
    else
        EXPECT_NE(id, row.storedId.value_or(""));
    if (row.pinKept)
        EXPECT_EQ(pin, *row.storedPin);
    else
        EXPECT_NE(pin, row.storedPin.value_or(""));
    // These are the longest spellings the sizes allow. 58^22 is just above 2^128, so 16 bytes fit
    // in 22 characters, and 58^6 is above 2^32, so 4 bytes fit in 6.
    EXPECT_LE(id.size(), 22u);
    EXPECT_LE(pin.size(), 6u);

    // Another Base58 implementation reads what was stored as the service
    // uses it, and the PIN is never zero.
    const Decoded decoded = decodeWithPython(id, pin);
    const Identifier ownId = service->ownId();
    const Pin ownPin = service->ownPin();
    EXPECT_EQ(decoded.id, hex(ownId));
    EXPECT_EQ(decoded.pin, hex(ownPin));
    EXPECT_NE(decoded.pin, "00000000");

    // A missing or empty value is replaced without an error; only text that cannot be decoded is
    // reported, and only once.
    const auto errors = log.messages(wxLOG_Error);
    if (row.logged) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], row.logged);
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

// The row name becomes part of the test name. gtest accepts only letters, digits and underscores
// there and needs the names to be unique, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Rows, SkylaneIdentityTest, ::testing::ValuesIn(kIdentityRows),
    [](const ::testing::TestParamInfo<IdentityRow>& info) { return std::string(info.param.name); });

// Both services share one application, so the second finds what the first stored. The unchanged
// write count shows that the values were not even rewritten with the same text.
TEST_F(SkylaneLookupServiceTest, aSecondStartKeepsTheIdentityTheFirstMade)
{
    makeService().start();
    const wxString id = application.configReadString("/Transport/SkylaneId", "");
    const wxString pin = application.configReadString("/Transport/SkylanePin", "");
    const Identifier firstId = service->ownId();
    const std::size_t writes = application.writeCount();
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(pin.empty());

    // Needed because makeService() builds the new service while the old one still exists. From the
    // next line on, service is the new one.
    service->unbindHandlers();
    makeService().start();
    EXPECT_EQ(application.configReadString("/Transport/SkylaneId", ""), id);
    EXPECT_EQ(application.configReadString("/Transport/SkylanePin", ""), pin);
    EXPECT_EQ(service->ownId(), firstId);
    EXPECT_EQ(application.writeCount(), writes);
}

// --- list editing ----------------------------------------------------------

struct EditRow {
    const char* name;
    BusEventId id;
    std::string list;
    std::string text;
    std::optional<std::string> expected; // nullopt: nothing written
};

// Entries are matched whole and by what they decode to, not as text inside the list. "x" in front
// of kA makes a different entry, although kA is contained in it. kBUnpadded lacks the "1" that
// stands for a leading zero byte; its 15 bytes are right-aligned to 16 and equal kB's identifier,
// so removing kB takes it out. The PIN counts as well: the same identifier with another PIN stays
// listed.
std::vector<EditRow> editRows()
{
    return {
        { "removeFirst", BUS_REMOVE_SKYLANE_HUB, kA + "," + kB + "," + kC, kA, kB + "," + kC },
        { "removeMiddle", BUS_REMOVE_SKYLANE_HUB, kA + "," + kB + "," + kC, kB, kA + "," + kC },
        { "removeLast", BUS_REMOVE_SKYLANE_HUB, kA + "," + kB + "," + kC, kC, kA + "," + kB },
        { "removeOnly", BUS_REMOVE_SKYLANE_HUB, kA, kA, "" },
        { "removeEveryCopy", BUS_REMOVE_SKYLANE_HUB, kA + "," + kC + "," + kA, kA, kC },
        { "removeAbsentWritesNothing", BUS_REMOVE_SKYLANE_HUB, kA + "," + kC, kB, std::nullopt },
        { "removeNeverCutsALongerEntry", BUS_REMOVE_SKYLANE_HUB, "x" + kA + "," + kC, kA, std::nullopt },
        { "removeLeavesManualEntries", BUS_REMOVE_SKYLANE_HUB, "host:7575," + kA + ",[::1]:7574", kA,
            "host:7575,[::1]:7574" },
        { "removeTakesTheSpellingWithoutLeadingOnes", BUS_REMOVE_SKYLANE_HUB, kA + "," + kBUnpadded + "," + kC, kB,
            kA + "," + kC },
        { "removeOfOtherPinKeepsTheEntry", BUS_REMOVE_SKYLANE_HUB, kB, base58Encode(kPaddedId) + "-" + kGoodPin,
            std::nullopt },
        { "addToEmpty", BUS_ADD_SKYLANE_HUB, "", kA, kA },
        { "addAppends", BUS_ADD_SKYLANE_HUB, "host:7575," + kA, kB, "host:7575," + kA + "," + kB },
        { "addListedWritesNothing", BUS_ADD_SKYLANE_HUB, kA + "," + kB, kB, std::nullopt },
        { "addInsideALongerEntryStillAdds", BUS_ADD_SKYLANE_HUB, "x" + kA, kA, "x" + kA + "," + kA },
        { "addEmptyWritesNothing", BUS_ADD_SKYLANE_HUB, kA, "", std::nullopt },
    };
}

class SkylaneListEditTest : public SkylaneLookupServiceTest, public ::testing::WithParamInterface<EditRow> { };

// The service is built but not started, so no identity is written and the write count shows the
// edit alone. It also relies on application.set() not counting as a write, or the rows that expect
// none would fail.
TEST_P(SkylaneListEditTest, editsWholeEntriesAndLeavesTheRestAsItWas)
{
    const EditRow& row = GetParam();
    application.set("/Settings/ManualHubs", wxString::FromUTF8(row.list));
    makeService();
    post(row.id, row.text);
    EXPECT_EQ(hubs(), row.expected.value_or(row.list));
    EXPECT_EQ(application.writeCount(), row.expected ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SkylaneListEditTest, ::testing::ValuesIn(editRows()),
    [](const ::testing::TestParamInfo<EditRow>& info) { return std::string(info.param.name); });

// --- the offer of a completed rendezvous -----------------------------------

TEST_F(SkylaneLookupServiceTest, anOfferNoHandlerTookClosesItsSocket)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    {
        // The inner scope ends the test's own copy of the offer. Otherwise that copy would still
        // hold the socket when the far end is read.
        SkylaneRendezvousConnectionAvailablePayload offer;
        offer.adoptSocket(pair[0]);
        Bus::post(BUS_SKYLANE_CONNECTION_AVAILABLE, offer);
    }
    // The far end reads the end of the stream once the last copy is gone.
    pumpFor(50ms);
    char byte = 0;
    // A result of 0 is the end of the stream. MSG_DONTWAIT makes a socket that is still open
    // return -1 at once instead of hanging the test.
    EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), 0);
    close(pair[1]);
}

TEST_F(SkylaneLookupServiceTest, anOfferTakenByAHandlerKeepsItsSocketOpen)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Takes the socket out of the offer, as a real receiver does. The -1 means that nothing has
    // been taken yet, since 0 is a valid descriptor.
    struct Taker {
        void handle(wxThreadEvent& event)
        {
            if (auto offer = Bus::payload<SkylaneRendezvousConnectionAvailablePayload>(event))
                taken = offer->takeSocket();
        }
        int taken = -1;
    } taker;
    BusBindings takerBinding;
    takerBinding.bind(BUS_SKYLANE_CONNECTION_AVAILABLE, &Taker::handle, &taker);
    {
        SkylaneRendezvousConnectionAvailablePayload offer;
        offer.adoptSocket(pair[0]);
        Bus::post(BUS_SKYLANE_CONNECTION_AVAILABLE, offer);
    }
    // After the socket is taken, the loop runs a little longer so that the remaining copies of the
    // offer are gone before the check. A copy that still closed the socket would show up as an end
    // of stream.
    ASSERT_TRUE(pumpUntil([&] { return taker.taken >= 0; }));
    pumpFor(20ms);
    // The very same descriptor number comes out: the socket is handed over, not duplicated. From
    // here on the test owns both ends and has to close them.
    EXPECT_EQ(taker.taken, pair[0]);
    char byte = 0;
    EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "still open: nothing to read, no end";
    close(pair[0]);
    close(pair[1]);
}

// The connection manager's end of the bus: takes every transport a lookup
// hands on.
struct TransportTaker {
    // Keeps a shared pointer, so the transport outlives the event that carried it. The service
    // pointer is kept only to be compared and is never followed.
    void handle(wxThreadEvent& event)
    {
        if (auto change = Bus::payload<LookupStateChangePayload>(event)) {
            transport = change->transport;
            text = change->text;
            from = change->lookupService;
        }
        event.Skip();
    }
    std::shared_ptr<Transport> transport;
    wxString text;
    LookupService* from = nullptr;
};

// A completed rendezvous becomes a transport named by the server's
// numeric address, with the server's identifier, the socket taken over,
// and secure exactly when a CA file is set.
TEST_F(SkylaneLookupServiceTest, anOfferBecomesATransportSecureWhenACaFileIsSet)
{
    // No start() is needed, because the offer is handled through the bus. The same service handles
    // both rounds, so it has to look up the CA file when an offer arrives and not once at
    // construction.
    makeService();
    TransportTaker taker;
    BusBindings takerBinding;
    takerBinding.bind(BUS_LOOKUP_STATE_CHANGE, &TransportTaker::handle, &taker);
    for (const char* caFile : { "", "/etc/ssl/some-ca.pem" }) {
        SCOPED_TRACE(caFile);
        application.set("/General/SSLCAFile", caFile);
        // A real datagram socket that is never connected and sends nothing. All the transport can
        // know about its peer therefore comes from the payload.
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket, 0);
        SkylaneRendezvousConnectionAvailablePayload offer;
        offer.adoptSocket(socket);
        sockaddr_in peerAddress {};
        peerAddress.sin_family = AF_INET;
        peerAddress.sin_addr = ipv4("192.0.2.7");
        peerAddress.sin_port = htons(40123);
        // The payload stores the address as raw socket address data, so it is copied in bytewise.
        // The port is in network order inside it, and the transport is expected to report it in
        // host order.
        std::memcpy(offer.peerAddress.data(), &peerAddress, sizeof peerAddress);
        offer.peerId = kThirdId;
        offer.peerRole = "server";
        offer.clientMode = true;
        Bus::post(BUS_SKYLANE_CONNECTION_AVAILABLE, offer);
        ASSERT_TRUE(pumpUntil([&] { return taker.transport != nullptr; }));

        Transport& transport = *taker.transport;
        EXPECT_EQ(transport.getName(), "SkylaneTransport");
        EXPECT_EQ(transport.host, "192.0.2.7");
        EXPECT_EQ(transport.port, 40123);
        EXPECT_EQ(transport.secure, std::string(caFile) != "");
        EXPECT_EQ(transport.transportId, kThirdId);
        EXPECT_EQ(taker.text, "server");
        EXPECT_EQ(taker.from, service.get());
        // The posted copies share one socket with this local offer. Taking it from any of them
        // leaves -1 here too, so destroying the local offer cannot close the transport's socket.
        EXPECT_EQ(offer.socket(), -1) << "the transport has the socket";
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        // On an unconnected socket the system's getpeername would fail, so a result of 0 means
        // that the transport answers from the address in the offer.
        ASSERT_EQ(transport.getPeerName(reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(Transport::formatPeerAddress(transport), "192.0.2.7");
        // Without this reset the wait in the second round would be satisfied at once by the first
        // round's transport.
        taker.transport.reset();
    }
}

// --- against the fake rendezvous service -------------------------------------

TEST_F(SkylaneLookupServiceTest, aListedServerIsAskedForOnEveryPass)
{
    // The fake never completes the rendezvous in this case, so the server stays unconnected and
    // has to be asked for again.
    startPeer("silent_server");
    application.set("/Settings/ManualHubs", wxString::FromUTF8("host:7575," + kA));
    makeService().start();

    ASSERT_TRUE(pumpUntil([&] { return connectsFor(kFirstId) >= 2; }, kPeerLimit)) << peer->output();
    // The wait above has seen matching requests, so the list is not empty. Only one entry of the
    // list is a rendezvous address, so the first request must be for it; "host:7575" leads to
    // none.
    const auto connect = peer->all("CONNECT").front();
    EXPECT_EQ(connect.at("pin"), hex(kFirstPin));
    // The engine registered this client under the identity it stored.
    const auto registration = peer->all("REGISTER").front();
    EXPECT_EQ(registration.at("id"), hex(service->ownId()));
    EXPECT_EQ(registration.at("pin"), hex(service->ownPin()));
    EXPECT_EQ(registration.at("token"), "00000000");
}

TEST_F(SkylaneLookupServiceTest, withoutAHostNoAttemptIsMadeAndThatIsSaidOnceForAListedServer)
{
    startPeer("silent_server");
    // Only the host is removed. The fake keeps running, so a datagram sent to it in spite of that
    // would appear in its output at the end.
    application.remove("/Transport/SkylaneHostname");
    application.set("/Settings/ManualHubs", "host:7575");
    makeService().start();
    // Counts exact matches of the message; each comparison adds 0 or 1. The log keeps earlier
    // lines, so the count covers the whole test and not just the latest pass.
    const auto said = [this] {
        std::size_t count = 0;
        for (const std::string& text : log.messages(wxLOG_Info))
            count += text == "No Skylane rendezvous host set (/Transport/SkylaneHostname)";
        return count;
    };
    // Nothing listed for the rendezvous: nothing to say. Three passes.
    pumpFor(1500ms);
    EXPECT_EQ(said(), 0u);

    // The list is changed while the service runs, and the next pass has to read it anew for the
    // message to appear.
    application.set("/Settings/ManualHubs", wxString::FromUTF8("host:7575," + kA));
    ASSERT_TRUE(pumpUntil([&] { return said() == 1; }));
    pumpFor(1500ms);
    // The second 1500 ms cover about three more passes, each with the same missing host, and the
    // message is not repeated.
    EXPECT_EQ(said(), 1u);
    EXPECT_TRUE(peer->all("KEY_OFFER").empty()) << peer->output();
}

TEST_F(SkylaneLookupServiceTest, aServerConnectedThroughTheRendezvousIsNotAskedForAgain)
{
    // A server whose hello says it is reachable through the rendezvous
    // under kA's identifier, connected by the manager.
    FakeServerProcess server({ .hello = { "skylane-available=1", "skylane-enabled=1",
                                   "skylane-id=" + hex(kFirstId), "skylane-pin=" + hex(kFirstPin) } });
    ASSERT_NE(server.port(), 0);
    DriverSinkSlot driverSink;
    auto manager = std::make_unique<ConnectionManager>(&application, &driverSink);
    application.connectionManager = manager.get();
    LookupStateChangePayload change;
    change.transport = std::make_shared<TCPTransport>(-1, &application, "127.0.0.1", server.port(), false);
    change.text = "connected";
    Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
    // This has to hold before the service starts. The identifier is known to the manager only
    // after the server's hello, and a pass that ran earlier would rightly ask for the server.
    ASSERT_TRUE(pumpUntil([&] { return manager->hasSkylaneConnection(kFirstId); }));

    startPeer("silent_server");
    // kC is the control: it is listed but not connected, so requests for it prove that passes took
    // place. Without it, zero requests for kA could just mean that nothing ran.
    application.set("/Settings/ManualHubs", wxString::FromUTF8(kA + "," + kC));
    makeService().start();
    // Two passes for the other server show the connected one had its turns.
    ASSERT_TRUE(pumpUntil([&] { return connectsFor(kThirdId) >= 2; }, kPeerLimit)) << peer->output();
    EXPECT_EQ(connectsFor(kFirstId), 0u);

    // The order matters: the service goes first, then the application's pointer to the manager is
    // cleared, and only then are the connections ended. The manager is a local of this test and
    // must not be reachable once it is destroyed.
    service->unbindHandlers();
    service.reset();
    application.connectionManager = nullptr;
    Bus::post(BUS_DISCONNECT_ALL);
    ASSERT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
}

// The whole road: a listed address, the rendezvous, the channel the
// punches opened, TLS over it, and the connection manager's connection to
// the stand-in server behind the TLS server, which says it is the listed
// one. The server's punch comes first (crossing) or answers the client's.
TEST_F(SkylaneLookupServiceTest, aListedAddressBecomesATlsConnectionToItsServer)
{
    // Both orders of the punches run through the same steps with fresh keys, server and manager,
    // so the end of each round has to undo all that the fixture would carry into the next.
    for (const char* caseName : { "answer_first", "crossing" }) {
        SCOPED_TRACE(caseName);
        TempDir dir;
        const TestPki pki(dir.path());
        // Setting the CA file is what makes the transport use TLS. It is the authority of the
        // test's own key set, so the certificate given to the fake below can be verified.
        application.set("/General/SSLCAFile", wxString::FromUTF8(pki.caFile.string()));
        FakeServerProcess server({ .hello = { "skylane-available=1", "skylane-enabled=1",
                                       "skylane-id=" + hex(kFirstId), "skylane-pin=" + hex(kFirstPin) } });
        ASSERT_NE(server.port(), 0);
        DriverSinkSlot driverSink;
        auto manager = std::make_unique<ConnectionManager>(&application, &driverSink);
        application.connectionManager = manager.get();

        RendezvousPeer::Options options = RendezvousPeer::loopback(caseName);
        options.serveTls = pki.serverCert.string() + "," + pki.serverKey.string() + "," + std::to_string(server.port());
        peer = std::make_unique<RendezvousPeer>(options);
        ASSERT_TRUE(peer->ready()) << peer->output();
        application.set("/Transport/SkylaneHostname", "127.0.0.3");
        application.set("/Transport/SkylanePort", peer->servicePort());
        application.set("/Settings/ManualHubs", wxString::FromUTF8(kA));
        makeService().start();

        ASSERT_TRUE(pumpUntil([&] { return manager->hasSkylaneConnection(kFirstId); }, kPeerLimit))
            << peer->output();
        EXPECT_NE(peer->output().find("HANDSHAKE OK"), std::string::npos) << peer->output();
        // The hello crossed TLS, the channel and the relay. The client
        // knows the server's identifier from the reply to its hello, but
        // the stand-in's line saying it took the hello reaches this process
        // on its own time, and under load it came after the reply.
        EXPECT_TRUE(server.waitUntil([&] { return server.findFrame(MSG_HELLO).has_value(); }));

        service->unbindHandlers();
        service.reset();
        application.connectionManager = nullptr;
        Bus::post(BUS_DISCONNECT_ALL);
        ASSERT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
        // The fake has to outlive the connection: only after the disconnect can it report that the
        // stream was ended in an orderly way and not just cut off.
        EXPECT_TRUE(pumpUntil([&] { return peer->output().find("ENDED CLEANLY") != std::string::npos; }))
            << peer->output();
        // The peer belongs to the fixture, and assigning a new one would start it before the old
        // one is destroyed. Resetting it here keeps the two fakes from running side by side on the
        // same loopback addresses.
        manager.reset();
        peer.reset();
    }
}

TEST_F(SkylaneLookupServiceTest, aRejectedPinRemovesTheEntryAndTheLogHoldsNoPin)
{
    // The fake turns down the PIN of both listed servers, so both entries have to go. "host:7575"
    // is no rendezvous address and stays.
    startPeer("wrong_pin");
    // Spelled without the leading "1" the encoder writes: the service
    // names it back in the encoder's spelling.
    application.set("/Settings/ManualHubs", wxString::FromUTF8("host:7575," + kBUnpadded + "," + kC));
    makeService().start();

    ASSERT_TRUE(pumpUntil([&] { return hubs() == "host:7575"; }, kPeerLimit)) << hubs() << "\n" << peer->output();
    const std::string idText = base58Encode(kPaddedId);
    const std::string pinText = base58Encode(kSecondPin);
    // The log names the identifier in full. If the PIN's text happened to occur inside it, the
    // search below would report a leak that is none.
    ASSERT_EQ(idText.find(pinText), std::string::npos) << "the test needs a PIN the identifier does not hold";
    EXPECT_TRUE(log.contains(idText + "-*** is no longer a valid Skylane address, removing..."));
    // Goes through the captured texts of every level, not just the errors, and looks for the PINs
    // of both removed entries.
    for (const std::string& text : log.texts()) {
        EXPECT_EQ(text.find(pinText), std::string::npos) << text;
        EXPECT_EQ(text.find(base58Encode(kThirdPin)), std::string::npos) << text;
    }
}

TEST_F(SkylaneLookupServiceTest, anUndecodablePinIsLoggedHiddenAndTheEntryStays)
{
    startPeer("silent_server");
    // A "0" in the PIN; the identifier is fine.
    const std::string entry = base58Encode(kFirstId) + "-0" + kGoodPin.substr(1);
    application.set("/Settings/ManualHubs", wxString::FromUTF8(entry));
    makeService().start();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Skylane failed to decode '***'"); }));
    // Decoding fails before anything is sent. Unlike a PIN the server has rejected, an unreadable
    // one does not cost the user the entry, which stays exactly as typed.
    EXPECT_TRUE(peer->all("KEY_OFFER").empty());
    EXPECT_EQ(hubs(), entry);
}

TEST_F(SkylaneLookupServiceTest, stopEndsTheRefreshThreadAndEveryAttemptWithinASecond)
{
    // The product's times: an attempt in the middle of its seven seconds,
    // the refresh thread in its nine-second wait.
    startPeer("keepalive_silence");
    application.set("/Settings/ManualHubs", wxString::FromUTF8(kA + "," + kC));
    // Counted after the fake has started and before the service exists, so any difference later on
    // comes from the service.
    const std::size_t threadsBefore = runningThreads();
    // Only the address and the first wait are changed; the remaining options keep their defaults.
    // With fastOptions() the attempts and waits could end by themselves, and the test would prove
    // nothing about stop().
    SkylaneLookupService::Options options;
    options.localAddresses = [] { return std::vector<in_addr> { ipv4("127.0.0.2") }; };
    options.firstWait = 0ms;
    makeService(options).start();
    // One request for each server shows that both attempts are under way at the same moment, so
    // stop() has two of them to end besides the refresh thread.
    ASSERT_TRUE(pumpUntil([&] { return connectsFor(kFirstId) == 1 && connectsFor(kThirdId) == 1; }, kPeerLimit))
        << peer->output();
    EXPECT_GT(runningThreads(), threadsBefore);

    const auto stopping = std::chrono::steady_clock::now();
    service->stop();
    const auto took = std::chrono::steady_clock::now() - stopping;
    // The limit is far below the seven seconds of an attempt and the nine of the wait, so stop()
    // can only meet it by interrupting both.
    EXPECT_LT(took, 1500ms);
    EXPECT_FALSE(service->isRunning());
    // Read without pumping the loop in between: the threads must be finished when stop() returns,
    // not some time later.
    EXPECT_EQ(runningThreads(), threadsBefore);
}

TEST_F(SkylaneLookupServiceTest, aStartWhileRunningStartsNoSecondRefreshThread)
{
    // No host and no list are set, so no attempt adds threads of its own and the count can be
    // compared exactly.
    makeService().start();
    ASSERT_TRUE(service->isRunning());
    const std::size_t threads = runningThreads();
    service->start();
    EXPECT_EQ(runningThreads(), threads);
    // A stop then a start runs it again, with the identity now stored.
    service->stop();
    EXPECT_FALSE(service->isRunning());
    // Taken after the first run has stored its identity. An equal count after the restart shows
    // that the identity was read back and not made or written again.
    const std::size_t writes = application.writeCount();
    service->start();
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(application.writeCount(), writes);
}

} // namespace
