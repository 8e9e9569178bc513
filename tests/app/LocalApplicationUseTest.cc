/*
 * Checks how the application answers requests to use, release, rename and ignore a device, and the
 * bind and unbind acknowledgements that follow. A test sets up connection and device records and
 * configuration keys first, because requests are resolved against them, and then posts a bus
 * event. The helpers that post a request or acknowledgement also settle, so that the effects can
 * be read as soon as they return. Results are read from three recordings: the posted bus events,
 * the markers left by hook commands and the log. Markers and posted events add up over a test
 * unless it clears them, so later expectations include earlier steps.
 */
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AddressConnIdStringPayload.h"
#include "Base58.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "DeviceStates.h"
#include "IgnoreDevicePayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "UnbindAckEvent.h"
#include "UseFlowFixture.h"

namespace {

using Device = std::pair<std::uint16_t, std::uint32_t>; // connection id, address

// The helpers put the connection id last and default it to 1, the id that most tests connect.
// Recorded devices are pairs in the other order: use(7, 2) asks for address 7 on connection 2,
// which would be recorded as { 2, 7 }.
class LocalApplicationUseTest : public UseFlowFixture {
protected:
    // The devices of every event of the id, in posting order.
    std::vector<Device> devicesOf(BusEventId id) const
    {
        // Payloads are reduced to pairs because pairs compare and sort by themselves, connection
        // first and then address. Tests whose release order is not fixed sort the result before
        // they compare it.
        std::vector<Device> out;
        for (const auto& payload : posted->records<QualifiedAddressPayload>(id))
            out.emplace_back(payload.connectionId, payload.address);
        return out;
    }

    void use(std::uint32_t address, std::uint16_t connectionId = 1)
    {
        Bus::post(BUS_USE_DEVICE, at(address, connectionId));
        settle();
    }

    void stopUsing(std::uint32_t address, std::uint16_t connectionId = 1)
    {
        Bus::post(BUS_STOP_USING_DEVICE, at(address, connectionId));
        settle();
    }

    void bindAck(std::uint32_t address, std::int32_t code, std::uint16_t connectionId = 1)
    {
        // The event takes the connection before the code, while the helper takes it last so that
        // it can have a default. Both are integers, so swapped arguments would still compile.
        Bus::post(BUS_BIND_ACK, BindAckEvent(address, connectionId, code));
        settle();
    }

    void unbindAck(std::uint32_t address, std::int32_t status, std::uint16_t connectionId = 1)
    {
        Bus::post(BUS_UNBIND_ACK, UnbindAckEvent(address, connectionId, status));
        settle();
    }

    // The ranks run from the narrowest key to the widest: kind, address and server, then kind on
    // any server, then any device of the server. The 7 is the device address, which is why the
    // tests with hooks mostly use a device at address 7.
    static constexpr const char* kRank1Before = "/Events/onClientBeforeBind.0781.5567.7.SER1";
    static constexpr const char* kRank2Before = "/Events/onClientBeforeBind.0781.5567";
    static constexpr const char* kRank3Before = "/Events/onClientBeforeBind.SER1";
};

// Use --------------------------------------------------------------------

TEST_F(LocalApplicationUseTest, beforeBindHooksOfEveryRankRunInRankOrderBeforeTheUseGoesOut)
{
    connect(1);
    device(1, 7, kAttached);
    device(1, 8, kAttached, Holder::None, 0x1234, 0x0001);
    // The keys are written in the order 3, 1, 2, so the order of the markers below can come
    // neither from the order of writing nor from its reverse.
    setKey(kRank3Before, marking("server"));
    setKey(kRank1Before, marking("this-port"));
    setKey(kRank2Before, marking("this-kind"));

    use(7);
    EXPECT_EQ(markers(), std::vector<std::string>({ "this-port", "this-kind", "server" }));
    EXPECT_EQ(devicesOf(BUS_PERFORM_USE_DEVICE), std::vector<Device>({ { 1, 7 } }));
    EXPECT_TRUE(
        log.contains(wxString::Format("Executed %s \"%s\" returned 0", kRank1Before, marking("this-port"))));

    // Another kind on the same server: only the server's hook applies.
    use(8);
    // The markers of the first use are still in the list, so the second use added just the last
    // "server". Device 8 has another vendor and product, which rules out ranks 1 and 2.
    EXPECT_EQ(markers(), std::vector<std::string>({ "this-port", "this-kind", "server", "server" }));
    EXPECT_EQ(devicesOf(BUS_PERFORM_USE_DEVICE), std::vector<Device>({ { 1, 7 }, { 1, 8 } }));
}

TEST_F(LocalApplicationUseTest, aFailingHookIsLoggedWithItsRawStatusAndTheUseGoesOn)
{
    connect(1);
    device(1, 7, kAttached);
    setKey(kRank2Before, "exit 1");
    use(7);
    // A wait status holds the exit code in its second byte, so exit code 1 shows as 1 * 256 = 256.
    // An expectation of 1 would mean that the status had been decoded before logging.
    EXPECT_TRUE(log.contains(wxString::Format("Executed %s \"exit 1\" returned 256", kRank2Before)));
    EXPECT_EQ(devicesOf(BUS_PERFORM_USE_DEVICE), std::vector<Device>({ { 1, 7 } }));
}

TEST_F(LocalApplicationUseTest, aHookEndsOnSigtermThoughTheProgramBlocksIt)
{
    // The program reads SIGTERM from a descriptor with the signal blocked
    // in all its threads; a hook's shell must not inherit the block.
    connect(1);
    device(1, 7, kAttached);
    // $$ is the shell's own process id. With SIGTERM blocked the signal would stay pending and the
    // shell would go on to exit 3, logged as 3 * 256 = 768. A shell ended by the signal has the
    // bare signal number as its raw status.
    setKey(kRank2Before, "kill -TERM $$; exit 3");
    use(7);
    EXPECT_TRUE(log.contains(wxString::Format("Executed %s \"kill -TERM $$; exit 3\" returned %d", kRank2Before, SIGTERM)));
}

TEST_F(LocalApplicationUseTest, useOfADeviceOrServerNotInTheRecordsIsDropped)
{
    connect(1);
    device(1, 7, kAttached);
    setKey(kRank3Before, marking("server"));
    // The first request names an unknown address on a known server, the second a known address on
    // an unknown connection. The hook covers the whole server, so it would leave a marker if the
    // first request got as far as the hooks.
    use(9);
    use(7, 2);
    EXPECT_EQ(posted->count(BUS_PERFORM_USE_DEVICE), 0U);
    EXPECT_TRUE(markers().empty());
}

TEST_F(LocalApplicationUseTest, aDriverThatCannotAttachStopsTheUseWithTheMessageAndTheNextUseTriesAgain)
{
    connect(1);
    device(1, 7, kAttached);
    setKey(kRank3Before, marking("server"));
    driverAttaches = false;
    use(7);
    EXPECT_EQ(response(),
        "The Quorvane Client drivers could not be loaded.\n\nTry rebooting your machine and running Quorvane "
        "Client again.\n");
    // The pointer has to be null again after the failure, since the next use makes a new driver
    // when it finds none. A failed driver left here would block later uses.
    EXPECT_EQ(app->clientDriver, nullptr);
    EXPECT_EQ(driverCalls->destroyed, 1) << "the driver that failed is destroyed";
    EXPECT_EQ(posted->count(BUS_PERFORM_USE_DEVICE), 0U);
    EXPECT_TRUE(markers().empty()) << "no hook runs for a use that cannot happen";

    driverAttaches = true;
    use(7);
    use(7);
    // One attempt belongs to the failed use and one to the first use after it. The third use finds
    // the driver in place, so both later uses go out with a single new attempt.
    EXPECT_EQ(driverCalls->attachAttempts, 2) << "made again once, then kept";
    EXPECT_NE(app->clientDriver, nullptr);
    EXPECT_EQ(posted->count(BUS_PERFORM_USE_DEVICE), 2U);
}

TEST_F(LocalApplicationUseTest, withoutADriverFactoryTheUseEndsWithTheMessage)
{
    connect(1);
    device(1, 7, kAttached);
    // Cleared before the first use, which is when a driver is needed. The outcome has to match
    // that of a driver that fails to attach: a message to the user and no use posted.
    driverFactory = nullptr;
    use(7);
    EXPECT_NE(response().find("drivers could not be loaded"), std::string::npos);
    EXPECT_EQ(posted->count(BUS_PERFORM_USE_DEVICE), 0U);
}

TEST_F(LocalApplicationUseTest, aSuccessfulBindRunsOnlyTheFirstExistingAfterBindHook)
{
    connect(1);
    device(1, 7, kAttached);
    // The middle rank is left out, so the search must take the narrowest key and stop before the
    // server's. Before a bind the hooks of all three ranks would run instead.
    setKey("/Events/onClientAfterBind.0781.5567.7.SER1", marking("first"));
    setKey("/Events/onClientAfterBind.SER1", marking("third"));

    for (const std::int32_t failure : { 1, 4, 6, 7, 8 })
        bindAck(7, failure);
    EXPECT_TRUE(markers().empty()) << "no after-bind hook for a failed use";
    // The code means success but the address is 0, so a check of the code alone would not be
    // enough to keep the hook from running.
    bindAck(0, 0);
    EXPECT_TRUE(markers().empty()) << "an acknowledgement without a device runs nothing";

    bindAck(7, 0);
    EXPECT_EQ(markers(), std::vector<std::string>({ "first" }));
}

// An existing key with an empty value runs the empty command and ends the
// search of the events that run one hook.
TEST_F(LocalApplicationUseTest, anEmptyHookRunsAsTheEmptyCommandAndHidesTheLowerRanks)
{
    // The trigger is a callable because the three events arise in different ways: two from an
    // acknowledgement and one from a request to stop.
    struct Row {
        const char* name;
        const char* hookEvent;
        std::function<void()> trigger;
    };
    const Row rows[] = {
        { .name = "after bind",
            .hookEvent = "onClientAfterBind",
            .trigger =
                [this] {
                    bindAck(7, 0);
                } },
        { .name = "before unbind",
            .hookEvent = "onClientBeforeUnbind",
            .trigger =
                [this] {
                    stopUsing(7);
                } },
        { .name = "after unbind",
            .hookEvent = "onClientAfterUnbind",
            .trigger =
                [this] {
                    unbindAck(7, 0);
                } },
    };
    connect(1);
    // The device is ours and in use for the sake of the middle row, where a stop request for a
    // free device would be dropped before its hook.
    device(1, 7, kInUse, Holder::Us);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const wxString rank1 = wxString::Format("/Events/%s.0781.5567.7.SER1", row.hookEvent);
        // The key is written with an empty value, which is not the same as leaving it out: a
        // lookup that took empty for absent would go on to the server's key and leave a marker.
        setKey(rank1, "");
        setKey(wxString::Format("/Events/%s.SER1", row.hookEvent), marking(row.name));
        row.trigger();
        EXPECT_TRUE(markers().empty());
        // The log line is what shows that the empty command was run, since it leaves no marker. A
        // shell given an empty command ends with status 0.
        EXPECT_TRUE(log.contains(wxString::Format("Executed %s \"\" returned 0", rank1)));
    }
}

// Stop use ---------------------------------------------------------------

TEST_F(LocalApplicationUseTest, stopUsingRunsTheFirstBeforeUnbindHookThenAsksTheServer)
{
    connect(1);
    device(1, 7, kInUse, Holder::Us);
    // No key exists for rank 1, so the search passes on to the kind and ends there. The server's
    // key exists to show that a lower rank is not run as well.
    setKey("/Events/onClientBeforeUnbind.0781.5567", marking("kind"));
    setKey("/Events/onClientBeforeUnbind.SER1", marking("server"));
    stopUsing(7);
    EXPECT_EQ(markers(), std::vector<std::string>({ "kind" }));
    EXPECT_EQ(devicesOf(BUS_PERFORM_STOP_USING_DEVICE), std::vector<Device>({ { 1, 7 } }));
}

// The defaults describe our own device released in normal mode with its hook run, so a row spells
// out just what differs from that.
struct StopUseRow {
    const char* name;
    Holder holder = Holder::Us;
    bool known = true; // the device is in the records
    bool adminMode = false;
    bool serviceMode = false;
    bool sent = true;
    // Kept apart from sent because the two can differ: for an unknown device an administrator's
    // request goes out although no hook runs.
    bool hookRuns = true;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopUseRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const StopUseRow& row, std::ostream* out)
{
    *out << row.name;
}

class StopUseModesTest : public LocalApplicationUseTest, public ::testing::WithParamInterface<StopUseRow> { };

TEST_P(StopUseModesTest, aDeviceNotOursIsReleasedOnlyByAnAdministratorOrService)
{
    const StopUseRow& row = GetParam();
    app->adminMode = row.adminMode;
    app->serviceMode = row.serviceMode;
    connect(1);
    // The state follows from the holder, since a device without one is merely attached. A row with
    // known = false delivers no record at all, but the server is connected all the same.
    if (row.known)
        device(1, 7, row.holder == Holder::None ? kAttached : kInUse, row.holder);
    setKey("/Events/onClientBeforeUnbind.SER1", marking("hook"));
    stopUsing(7);
    EXPECT_EQ(posted->count(BUS_PERFORM_STOP_USING_DEVICE), row.sent ? 1U : 0U);
    EXPECT_EQ(markers().size(), row.hookRuns ? 1U : 0U);
}

// The row names become part of the test names, which GoogleTest requires to be unique and made of
// letters and digits, hence no spaces here.
INSTANTIATE_TEST_SUITE_P(LocalApplication, StopUseModesTest,
    ::testing::Values(StopUseRow { .name = "oursInAnyMode" },
        StopUseRow { .name = "anothersIsDropped", .holder = Holder::Other, .sent = false, .hookRuns = false },
        StopUseRow { .name = "freeIsDropped", .holder = Holder::None, .sent = false, .hookRuns = false },
        StopUseRow { .name = "anothersAsAdministrator", .holder = Holder::Other, .adminMode = true },
        StopUseRow { .name = "anothersAsService", .holder = Holder::Other, .serviceMode = true },
        StopUseRow { .name = "unknownIsDropped", .known = false, .sent = false, .hookRuns = false },
        StopUseRow { .name = "unknownAsAdministratorGoesOutWithoutHook",
            .known = false,
            .adminMode = true,
            .hookRuns = false }),
    [](const ::testing::TestParamInfo<StopUseRow>& info) { return std::string(info.param.name); });

TEST_F(LocalApplicationUseTest, beingKickedOffIsLoggedAndRememberedOncePerAcknowledgement)
{
    connect(1);
    device(1, 7, kInUse, Holder::Us, kVendor, kProduct, "Camera");
    device(1, 8, kInUse, Holder::Other);
    setKey("/Events/onClientAfterUnbind.0781.5567.7.SER1", marking("after-7"));

    // Two acknowledgements with status 2 for our device must give two log lines and two entries,
    // without merging. The one for device 8 gives neither because another holds it, and the last
    // one gives neither because its status is 0.
    unbindAck(7, 2);
    unbindAck(7, 2);
    unbindAck(8, 2);
    unbindAck(7, 0);
    std::size_t lines = 0;
    for (const std::string& text : log.texts())
        lines += text == "You were just kicked off 'Camera'" ? 1 : 0;
    EXPECT_EQ(lines, 2U);
    EXPECT_EQ(app->kickedOffDevices, std::list<QualifiedAddressPayload>({ at(7, 1), at(7, 1) }));
    // Three markers for four acknowledgements: device 7 had three, with statuses 2, 2 and 0, and
    // the key names address 7, so the one for device 8 finds no hook.
    EXPECT_EQ(markers(), std::vector<std::string>({ "after-7", "after-7", "after-7" }))
        << "the after-unbind hook runs whatever the status";
}

// Stop all ----------------------------------------------------------------

TEST_F(LocalApplicationUseTest, stopUsingAllReleasesTheAttachedDevicesOfTheServersTheFilterNames)
{
    const std::array<std::uint8_t, 16> skylaneId { 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
        0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f };
    const std::array<std::uint8_t, 4> skylanePin { 1, 2, 3, 4 };
    // A rendezvous server is named by its identifier and PIN, each encoded in Base58 and joined by
    // a hyphen. The hyphen is not in the Base58 alphabet, so it cannot be taken for part of
    // either.
    const std::string skylaneText = base58Encode(skylaneId) + "-" + base58Encode(skylanePin);
    std::string badSkylaneText = skylaneText;
    badSkylaneText[3] = '0'; // not in the alphabet

    // Servers 1 and 2 share a host and differ by port, so a filter without a port must match both
    // and one with a port must tell them apart.
    connect(1, "S1", "one", "10.0.0.1", 7575);
    connect(2, "S2", "two", "10.0.0.1", 7576);
    connect(3, "S3", "three", "Host.Example", 7575);
    connect(4, "S4", "four", "fe80::1", 7575);
    ConnectionEvent rendezvous;
    rendezvous.connectionId = 5;
    rendezvous.state = ConnectionEvent::kStateConnected;
    // With no host, this connection can be named just by its identifier and PIN, or by the empty
    // filter.
    rendezvous.host = "";
    rendezvous.skylaneId = skylaneId;
    rendezvous.skylanePin = skylanePin;
    deliverConnection(rendezvous);
    for (std::uint16_t id = 1; id <= 5; ++id) {
        // Each server gets a free device and one held by another. Both are expected to be
        // released, though a single stop request in normal mode would drop them.
        device(id, 10, kAttached);
        device(id, 11, kInUse, Holder::Other);
    }

    struct Row {
        std::string name;
        std::string filter;
        // Listed in ascending order, because the expected pairs are built in this order and
        // compared with a sorted list.
        std::vector<std::uint16_t> servers;
    };
    // A port that is not plain digits makes the filter match nothing; it does not fall back to the
    // host alone. In "fe80::1:7575" the last colon parts the host "fe80::1" from port 7575, which
    // is server 4.
    const Row rows[] = {
        { .name = "empty names every server", .filter = "", .servers = { 1, 2, 3, 4, 5 } },
        { .name = "host alone", .filter = "10.0.0.1", .servers = { 1, 2 } },
        { .name = "host and port", .filter = "10.0.0.1:7576", .servers = { 2 } },
        { .name = "host case counts", .filter = "host.example", .servers = {} },
        { .name = "host exactly", .filter = "Host.Example", .servers = { 3 } },
        { .name = "port not a number", .filter = "10.0.0.1:75x", .servers = {} },
        { .name = "signed port", .filter = "10.0.0.1:+7575", .servers = {} },
        { .name = "empty port", .filter = "10.0.0.1:", .servers = {} },
        { .name = "IPv6 splits at the last colon", .filter = "fe80::1:7575", .servers = { 4 } },
        { .name = "rendezvous identifier and PIN", .filter = skylaneText, .servers = { 5 } },
        { .name = "rendezvous text that does not decode", .filter = badSkylaneText, .servers = {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the releases of the rows before would be counted again.
        posted->clear();
        Bus::post(BUS_STOP_USING_ALL, StringPayload(wxString::FromUTF8(row.filter)));
        settle();
        std::vector<Device> expected;
        for (const std::uint16_t id : row.servers) {
            expected.emplace_back(id, 10);
            expected.emplace_back(id, 11);
        }
        std::vector<Device> released = devicesOf(BUS_PERFORM_STOP_USING_DEVICE);
        std::sort(released.begin(), released.end());
        EXPECT_EQ(released, expected);
    }
}

TEST_F(LocalApplicationUseTest, stopUsingAllRunsNoHookAndChangesNoRule)
{
    connect(1);
    device(1, 7, kInUse, Holder::Us);
    // A single stop of this device would run this hook, so the empty markers below are due to the
    // stop-all path.
    setKey("/Events/onClientBeforeUnbind.SER1", marking("hook"));
    setKey("/AutoShare/All", "1");
    Bus::post(BUS_STOP_USING_ALL, StringPayload(""));
    settle();
    EXPECT_EQ(posted->count(BUS_PERFORM_STOP_USING_DEVICE), 1U);
    EXPECT_TRUE(markers().empty());
    EXPECT_EQ(key("/AutoShare/All"), "1");
}

TEST_F(LocalApplicationUseTest, stopUsingAllLocalReleasesOnlyTheDevicesWeUse)
{
    connect(1);
    connect(2, "SER2");
    device(1, 7, kInUse, Holder::Us);
    device(1, 8, kInUse, Holder::Other);
    device(1, 9, kAttached);
    // The same address as on connection 1, so a release that looked at the address alone would
    // lose or confuse one of the two.
    device(2, 7, kInUse, Holder::Us);
    setKey("/Events/onClientBeforeUnbind.SER1", marking("hook"));
    Bus::post(BUS_STOP_USING_ALL_LOCAL);
    settle();
    std::vector<Device> released = devicesOf(BUS_PERFORM_STOP_USING_DEVICE);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, std::vector<Device>({ { 1, 7 }, { 2, 7 } }));
    EXPECT_TRUE(markers().empty());
}

// Rename and ignore -------------------------------------------------------

TEST_F(LocalApplicationUseTest, aRenameNamesTheDeviceAsTheNicknameSettingsSay)
{
    struct Row {
        const char* name;
        const char* byAddress; // "/General/QualifyNicknameByAddress", null when absent
        const char* bySerial; // "/General/QualifyNicknameBySerial", null when absent
        std::uint16_t vendor;
        std::uint16_t product;
        const char* serial;
    };
    // The last three columns are what must be sent. By address, vendor and product go out as
    // 0xFFFF and the serial number empty, although the record holds real values for all three.
    const Row rows[] = {
        { "by kind and serial by default", nullptr, nullptr, kVendor, kProduct, "SN-9" },
        { "by kind alone", nullptr, "0", kVendor, kProduct, "" },
        { "by address", "1", nullptr, 0xFFFF, 0xFFFF, "" },
    };
    connect(1);
    // Filled in by hand to give the record a serial number, which the first row must send and the
    // other two must leave out.
    DeviceEvent stick;
    stick.connectionId = 1;
    stick.address = 7;
    stick.state = kAttached;
    stick.idVendor = kVendor;
    stick.idProduct = kProduct;
    stick.deviceSerial = "SN-9";
    deliverDevice(stick);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        posted->clear();
        // Both keys are written for each row, with "0" here and "1" below in place of null, so
        // that no value carries over from the row before.
        setKey("/General/QualifyNicknameByAddress", row.byAddress ? row.byAddress : "0");
        setKey("/General/QualifyNicknameBySerial", row.bySerial ? row.bySerial : "1");
        Bus::post(BUS_RENAME_DEVICE, AddressConnIdStringPayload(7, 1, "Lab stick"));
        settle();
        const auto sent = posted->records<SetDeviceNicknamePayload>(BUS_SET_DEVICE_NICKNAME);
        // Fatal on purpose, since the checks below read sent[0].
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].address, 7U);
        EXPECT_EQ(sent[0].connectionId, 1);
        EXPECT_EQ(sent[0].idVendor, row.vendor);
        EXPECT_EQ(sent[0].idProduct, row.product);
        EXPECT_EQ(sent[0].deviceSerial, row.serial);
        EXPECT_EQ(sent[0].nickname, "Lab stick");
    }
    posted->clear();
    Bus::post(BUS_RENAME_DEVICE, AddressConnIdStringPayload(8, 1, "nobody"));
    settle();
    EXPECT_EQ(posted->count(BUS_SET_DEVICE_NICKNAME), 0U) << "an unknown device is not renamed";
}

TEST_F(LocalApplicationUseTest, anIgnoreRequestIsPassedOnUnchanged)
{
    IgnoreDevicePayload rule;
    rule.idVendor = kVendor;
    rule.idProduct = kProduct;
    // No server has this connection id and no device was delivered, so the request must be passed
    // on without a lookup in the records.
    rule.connectionId = 3;
    rule.deviceSerial = "SN";
    rule.qualifyBySerial = true;
    Bus::post(BUS_IGNORE_DEVICE, rule);
    settle();
    const auto sent = posted->records<IgnoreDevicePayload>(BUS_SEND_IGNORE_DEVICE);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], rule);
}

} // namespace
