#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BindAckEvent.h"
#include "Bus.h"
#include "ClearAutoUsePayload.h"
#include "DeviceStates.h"
#include "ToggleAutoUsePayload.h"
#include "UnbindAckEvent.h"
#include "UseFlowFixture.h"

namespace {

using namespace std::chrono_literals;
using Device = std::pair<std::uint16_t, std::uint32_t>; // connection id, address

constexpr std::uint16_t kOtherVendor = 0x1234;
constexpr std::uint16_t kOtherProduct = 0x0001;

class LocalApplicationAutoUseTest : public UseFlowFixture {
protected:
    // Server one (serial SER1, name "server-one"): at 7 and 8 two sticks of
    // one kind, at 9 a device of another kind, all free; at 10 a stick in
    // use by another client. Server two (SER2): a free stick at 7.
    void twoServers()
    {
        connect(1, "SER1", "server-one");
        connect(2, "SER2", "server-two");
        device(1, 7, kAttached);
        device(1, 8, kAttached);
        device(1, 9, kAttached, Holder::None, kOtherVendor, kOtherProduct);
        device(1, 10, kInUse, Holder::Other);
        device(2, 7, kAttached);
    }

    // Reports every device of twoServers() free again, as a server does
    // when a device comes back.
    void reportAllFree()
    {
        for (const auto& [id, address] : std::vector<Device> { { 1, 7 }, { 1, 8 }, { 1, 10 }, { 2, 7 } })
            device(id, address, kAttached);
        device(1, 9, kAttached, Holder::None, kOtherVendor, kOtherProduct);
    }

    ToggleAutoUsePayload toggleFor(std::uint16_t connectionId, std::uint32_t address,
        std::uint8_t state = kAttached, std::uint16_t vendor = kVendor,
        std::uint16_t product = kProduct) const
    {
        ToggleAutoUsePayload toggle;
        toggle.serverSerial = connectionId == 1 ? "SER1" : "SER2";
        toggle.serverName = connectionId == 1 ? "server-one" : "server-two";
        toggle.idVendor = vendor;
        toggle.idProduct = product;
        toggle.address = address;
        toggle.connectionId = connectionId;
        toggle.state = state;
        return toggle;
    }

    // The devices asked to be used so far, sorted.
    std::vector<Device> used() const
    {
        std::vector<Device> out;
        for (const auto& payload : posted->records<QualifiedAddressPayload>(BUS_USE_DEVICE))
            out.emplace_back(payload.connectionId, payload.address);
        std::sort(out.begin(), out.end());
        return out;
    }

    bool waitForUses(std::size_t count)
    {
        return pumpUntil([&] { return posted->count(BUS_USE_DEVICE) >= count; });
    }
};

// Each rule: what switching it on uses at once, and what it covers when
// the server next reports the devices free.
struct RuleRow {
    const char* name;
    BusEventId id;
    enum class Payload { None, Toggle, Address, ServerName } payload = Payload::Toggle;
    std::uint16_t connectionId = 1;
    std::uint32_t address = 7;
    const char* key;
    std::vector<Device> usedAtOnce;
    std::vector<Device> covered;
};

void PrintTo(const RuleRow& row, std::ostream* out)
{
    *out << row.name;
}

class AutoUseRuleTest : public LocalApplicationAutoUseTest, public ::testing::WithParamInterface<RuleRow> { };

TEST_P(AutoUseRuleTest, switchingOnUsesTheFreeDevicesItCoversAndOnlyThose)
{
    const RuleRow& row = GetParam();
    twoServers();
    switch (row.payload) {
    case RuleRow::Payload::None:
        Bus::post(row.id);
        break;
    case RuleRow::Payload::Toggle:
        Bus::post(row.id, toggleFor(row.connectionId, row.address));
        break;
    case RuleRow::Payload::Address:
        Bus::post(row.id, at(row.address, row.connectionId));
        break;
    case RuleRow::Payload::ServerName:
        Bus::postString(row.id, "server-one");
        break;
    }
    settle();
    EXPECT_EQ(key(row.key), "1");
    EXPECT_EQ(used(), row.usedAtOnce);
    EXPECT_TRUE(delays().empty()) << "no delay is set";

    posted->clear();
    reportAllFree();
    EXPECT_EQ(used(), row.covered);
}

const std::vector<Device> kEveryFreeDevice = { { 1, 7 }, { 1, 8 }, { 1, 9 }, { 2, 7 } };
const std::vector<Device> kServerOne = { { 1, 7 }, { 1, 8 }, { 1, 9 } };

INSTANTIATE_TEST_SUITE_P(LocalApplication, AutoUseRuleTest,
    ::testing::Values(RuleRow { .name = "all",
                          .id = BUS_TOGGLE_AUTO_USE_ALL,
                          .payload = RuleRow::Payload::None,
                          .key = "/AutoShare/All",
                          .usedAtOnce = kEveryFreeDevice,
                          // Device 10 was in use when the rule went on; reported free it
                          // is covered like the others.
                          .covered = { { 1, 7 }, { 1, 8 }, { 1, 9 }, { 1, 10 }, { 2, 7 } } },
        RuleRow { .name = "server",
            .id = BUS_TOGGLE_AUTO_USE_HUB,
            .key = "/AutoShare/SER1",
            .usedAtOnce = kServerOne,
            .covered = { { 1, 7 }, { 1, 8 }, { 1, 9 }, { 1, 10 } } },
        RuleRow { .name = "serverByName",
            .id = BUS_AUTO_USE_HUB_BY_NAME,
            .payload = RuleRow::Payload::ServerName,
            .key = "/AutoShare/SER1",
            .usedAtOnce = kServerOne,
            .covered = { { 1, 7 }, { 1, 8 }, { 1, 9 }, { 1, 10 } } },
        RuleRow { .name = "port",
            .id = BUS_TOGGLE_AUTO_USE_PORT,
            .key = "/AutoShare/SER1.7",
            .usedAtOnce = { { 1, 7 } },
            .covered = { { 1, 7 } } },
        RuleRow { .name = "portByAddress",
            .id = BUS_AUTO_USE_PORT_BY_ADDRESS,
            .payload = RuleRow::Payload::Address,
            .key = "/AutoShare/SER1.7",
            .usedAtOnce = { { 1, 7 } },
            .covered = { { 1, 7 } } },
        RuleRow { .name = "device",
            .id = BUS_TOGGLE_AUTO_USE_DEVICE,
            .key = "/AutoShare/SER1.21863.1921",
            .usedAtOnce = { { 1, 7 } },
            .covered = { { 1, 7 }, { 1, 8 }, { 1, 10 } } },
        RuleRow { .name = "deviceByAddress",
            .id = BUS_AUTO_USE_DEVICE_BY_ADDRESS,
            .payload = RuleRow::Payload::Address,
            .key = "/AutoShare/SER1.21863.1921",
            .usedAtOnce = { { 1, 7 } },
            .covered = { { 1, 7 }, { 1, 8 }, { 1, 10 } } },
        RuleRow { .name = "deviceOnPort",
            .id = BUS_TOGGLE_AUTO_USE_DEVICE_PORT,
            .key = "/AutoShare/SER1.21863.1921.7",
            .usedAtOnce = { { 1, 7 } },
            .covered = { { 1, 7 } } },
        RuleRow { .name = "deviceOnPortByAddress",
            .id = BUS_AUTO_USE_DEVICE_PORT_BY_ADDRESS,
            .payload = RuleRow::Payload::Address,
            .key = "/AutoShare/SER1.21863.1921.7",
            .usedAtOnce = { { 1, 7 } },
            .covered = { { 1, 7 } } },
        RuleRow { .name = "deviceInUseIsStoredButNotUsed",
            .id = BUS_AUTO_USE_PORT_BY_ADDRESS,
            .payload = RuleRow::Payload::Address,
            .address = 10,
            .key = "/AutoShare/SER1.10",
            .usedAtOnce = {},
            .covered = { { 1, 10 } } }),
    [](const ::testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.name); });

TEST_F(LocalApplicationAutoUseTest, aDeviceLevelToggleWritesItsKeyAndZeroesTheOtherTwo)
{
    struct Row {
        const char* name;
        BusEventId id;
        const char* own;
    };
    const char* const devicePort = "/AutoShare/SER1.21863.1921.7";
    const char* const deviceKey = "/AutoShare/SER1.21863.1921";
    const char* const port = "/AutoShare/SER1.7";
    const Row rows[] = {
        { "device on port", BUS_TOGGLE_AUTO_USE_DEVICE_PORT, devicePort },
        { "device", BUS_TOGGLE_AUTO_USE_DEVICE, deviceKey },
        { "port", BUS_TOGGLE_AUTO_USE_PORT, port },
    };
    twoServers();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* k : { devicePort, deviceKey, port })
            setKey(k, "1");
        Bus::post(row.id, toggleFor(1, 7));
        settle();
        for (const char* k : { devicePort, deviceKey, port })
            EXPECT_EQ(key(k), "0") << k << ": a rule that was on goes off, the others are cleared";
        Bus::post(row.id, toggleFor(1, 7));
        settle();
        for (const char* k : { devicePort, deviceKey, port })
            EXPECT_EQ(key(k), k == row.own ? "1" : "0") << k;
    }
}

TEST_F(LocalApplicationAutoUseTest, onlyTheExactTextOneSwitchesARuleOn)
{
    twoServers();
    setKey("/AutoShare/SER1.7", "true");
    setKey("/AutoShare/SER1", " 1");
    setKey("/AutoShare/All", "yes");
    reportAllFree();
    EXPECT_TRUE(used().empty());

    // Toggling a rule whose text is not "1" switches it on.
    Bus::post(BUS_TOGGLE_AUTO_USE_PORT, toggleFor(1, 7));
    settle();
    EXPECT_EQ(key("/AutoShare/SER1.7"), "1");
}

TEST_F(LocalApplicationAutoUseTest, aZeroRuleDoesNotOverrideAOne)
{
    twoServers();
    setKey("/AutoShare/All", "1");
    setKey("/AutoShare/SER1.7", "0");
    setKey("/AutoShare/SER1.21863.1921", "0");
    device(1, 7, kAttached);
    EXPECT_EQ(used(), std::vector<Device>({ { 1, 7 } }));
}

TEST_F(LocalApplicationAutoUseTest, switchingARuleOffUsesNothing)
{
    twoServers();
    setKey("/AutoShare/All", "1");
    Bus::post(BUS_TOGGLE_AUTO_USE_ALL);
    settle();
    EXPECT_EQ(key("/AutoShare/All"), "0");
    EXPECT_TRUE(used().empty());
}

TEST_F(LocalApplicationAutoUseTest, theConfiguredDelaySendsEachUseThroughItsOwnWait)
{
    struct Row {
        const char* name;
        const char* setting;
        std::vector<std::chrono::seconds> waited;
    };
    const Row rows[] = {
        { "zero uses at once", "0", {} },
        { "seconds wait that long", "4", { 4s } },
        { "leading number counts", " 7abc", { 7s } },
        { "text without digits is zero", "soon", {} },
        // The thread starts, but a delay below zero does not wait.
        { "negative posts at once", "-2", {} },
    };
    twoServers();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        posted->clear();
        const std::size_t waitsBefore = delays().size();
        setKey("/General/AutoUseDelaySec", row.setting);
        setKey("/AutoShare/SER1.7", "0");
        Bus::post(BUS_TOGGLE_AUTO_USE_PORT, toggleFor(1, 7));
        ASSERT_TRUE(waitForUses(1));
        posted->clear();
        device(1, 7, kAttached); // reported free again: the rule covers it
        ASSERT_TRUE(waitForUses(1));
        EXPECT_EQ(used(), std::vector<Device>({ { 1, 7 } }));
        const std::vector<std::chrono::seconds> all = delays();
        const std::vector<std::chrono::seconds> waited(
            all.begin() + static_cast<std::ptrdiff_t>(waitsBefore), all.end());
        std::vector<std::chrono::seconds> expected = row.waited;
        expected.insert(expected.end(), row.waited.begin(), row.waited.end()); // the toggle and the report
        EXPECT_EQ(waited, expected);
    }
}

TEST_F(LocalApplicationAutoUseTest, aPendingUseIsMadeOnceTheDeviceIsFreeAndDroppedWhenSomeoneTakesIt)
{
    twoServers();
    Bus::post(BUS_USE_DEVICE_PENDING, at(8, 1));
    Bus::post(BUS_USE_DEVICE_PENDING, at(9, 1));
    settle();
    EXPECT_EQ(app->pendingUseDevices, std::list<QualifiedAddressPayload>({ at(8, 1), at(9, 1) }));
    posted->clear();

    device(1, 8, kAttached);
    EXPECT_EQ(used(), std::vector<Device>({ { 1, 8 } })) << "no rule, but the waiting use is made";
    EXPECT_EQ(app->pendingUseDevices, std::list<QualifiedAddressPayload>({ at(9, 1) }));

    device(1, 9, kInUse, Holder::Other, kOtherVendor, kOtherProduct);
    EXPECT_TRUE(app->pendingUseDevices.empty()) << "someone uses it now, whoever it is";
    device(1, 9, kAttached, Holder::None, kOtherVendor, kOtherProduct);
    device(1, 8, kAttached);
    EXPECT_EQ(used(), std::vector<Device>({ { 1, 8 } })) << "each waiting use is made once";
}

TEST_F(LocalApplicationAutoUseTest, aDeviceWeWereKickedOffIsTakenBackByARuleOnlyAfterThreeSeconds)
{
    twoServers();
    device(1, 7, kInUse, Holder::Us);
    setKey("/AutoShare/All", "1");
    Bus::post(BUS_UNBIND_ACK, UnbindAckEvent(7, 1, 2));
    settle();
    device(1, 7, kInUse, Holder::Other);
    EXPECT_TRUE(used().empty());

    device(1, 7, kAttached);
    ASSERT_TRUE(waitForUses(1));
    EXPECT_EQ(used(), std::vector<Device>({ { 1, 7 } }));
    EXPECT_EQ(delays(), std::vector<std::chrono::seconds>({ 3s }));
    EXPECT_TRUE(app->kickedOffDevices.empty());

    // Next time it is free the rule takes it at once.
    posted->clear();
    device(1, 7, kAttached);
    EXPECT_EQ(used(), std::vector<Device>({ { 1, 7 } }));
    EXPECT_EQ(delays().size(), 1U);
}

TEST_F(LocalApplicationAutoUseTest, withAConfiguredDelayAKickedOffDeviceWaitsThatDelayAndStaysRemembered)
{
    twoServers();
    device(1, 7, kInUse, Holder::Us);
    setKey("/AutoShare/All", "1");
    setKey("/General/AutoUseDelaySec", "5");
    Bus::post(BUS_UNBIND_ACK, UnbindAckEvent(7, 1, 2));
    settle();
    device(1, 7, kAttached);
    ASSERT_TRUE(waitForUses(1));
    EXPECT_EQ(delays(), std::vector<std::chrono::seconds>({ 5s }));
    EXPECT_EQ(app->kickedOffDevices, std::list<QualifiedAddressPayload>({ at(7, 1) }));
}

TEST_F(LocalApplicationAutoUseTest, stoppingTheUseOfOurDeviceSwitchesOffEveryRuleThatCoversIt)
{
    twoServers();
    device(1, 7, kInUse, Holder::Us);
    const std::vector<std::pair<const char*, const char*>> before = {
        { "/AutoShare/All", "1" }, { "/AutoShare/SER1", "1" }, { "/AutoShare/SER1.7", "1" },
        { "/AutoShare/SER1.21863.1921", "1" },
        { "/AutoShare/SER1.21863.1921.7", "true" }, // not on, so left alone
        { "/AutoShare/SER1.8", "1" }, // another device's
        { "/AutoShare/SER2", "1" }, // another server's
    };
    for (const auto& [k, value] : before)
        setKey(k, value);
    Bus::post(BUS_STOP_USING_DEVICE, at(7, 1));
    settle();
    EXPECT_EQ(posted->count(BUS_PERFORM_STOP_USING_DEVICE), 1U);
    EXPECT_EQ(key("/AutoShare/All"), "0");
    EXPECT_EQ(key("/AutoShare/SER1"), "0");
    EXPECT_EQ(key("/AutoShare/SER1.7"), "0");
    EXPECT_EQ(key("/AutoShare/SER1.21863.1921"), "0");
    EXPECT_EQ(key("/AutoShare/SER1.21863.1921.7"), "true");
    EXPECT_EQ(key("/AutoShare/SER1.8"), "1");
    EXPECT_EQ(key("/AutoShare/SER2"), "1");

    // Stopping a device someone else holds, as administrator, changes no rule.
    app->adminMode = true;
    setKey("/AutoShare/All", "1");
    Bus::post(BUS_STOP_USING_DEVICE, at(10, 1));
    settle();
    EXPECT_EQ(key("/AutoShare/All"), "1");
    EXPECT_EQ(key("/AutoShare/SER1.10"), "<absent>");
}

TEST_F(LocalApplicationAutoUseTest, clearingWithAStarRemovesEveryRuleAndOtherTextNothing)
{
    setKey("/AutoShare/All", "1");
    setKey("/AutoShare/SER1.7", "1");
    setKey("/General/AutoUseDelaySec", "2");
    ClearAutoUsePayload clear;
    clear.text = "SER1";
    Bus::post(BUS_CLEAR_AUTO_USE, clear);
    settle();
    EXPECT_EQ(key("/AutoShare/All"), "1");

    clear.text = "*";
    Bus::post(BUS_CLEAR_AUTO_USE, clear);
    settle();
    EXPECT_EQ(key("/AutoShare/All"), "<absent>");
    EXPECT_EQ(key("/AutoShare/SER1.7"), "<absent>");
    EXPECT_EQ(key("/General/AutoUseDelaySec"), "2");
}

TEST_F(LocalApplicationAutoUseTest, byAddressAndByNameRequestsForUnknownDevicesOrServersDoNothing)
{
    twoServers();
    Bus::post(BUS_AUTO_USE_PORT_BY_ADDRESS, at(99, 1));
    Bus::post(BUS_AUTO_USE_DEVICE_BY_ADDRESS, at(7, 3));
    Bus::postString(BUS_AUTO_USE_HUB_BY_NAME, "Server-One");
    settle();
    EXPECT_EQ(posted->count(BUS_TOGGLE_AUTO_USE_PORT), 0U);
    EXPECT_EQ(posted->count(BUS_TOGGLE_AUTO_USE_DEVICE), 0U);
    EXPECT_EQ(posted->count(BUS_TOGGLE_AUTO_USE_HUB), 0U);
}

TEST_F(LocalApplicationAutoUseTest, aServerRuleWithQualifyByInterfaceMatchesNameAndInterface)
{
    app->qualifyByInterface = true;
    ConnectionEvent noInterface;
    noInterface.connectionId = 1;
    noInterface.state = ConnectionEvent::kStateConnected;
    noInterface.serverSerial = "SER1";
    deliverConnection(noInterface);
    ConnectionEvent sameSerialOtherInterface = noInterface;
    sameSerialOtherInterface.connectionId = 2;
    sameSerialOtherInterface.interfaceName = "eth1";
    deliverConnection(sameSerialOtherInterface);
    device(1, 7, kAttached);
    device(2, 7, kAttached);

    ToggleAutoUsePayload toggle;
    toggle.serverSerial = "SER1";
    Bus::post(BUS_TOGGLE_AUTO_USE_HUB, toggle);
    settle();
    EXPECT_EQ(key("/AutoShare/SER1"), "1") << "no \"|\" for a server without interface name";
    EXPECT_EQ(used(), std::vector<Device>({ { 1, 7 } }));
}

// "/AutoShare/" alone names the group, which cannot hold a value: the
// toolkit refuses such a write with an assertion and stores nothing.
TEST_F(LocalApplicationAutoUseTest, aServerWithoutSerialHasNoServerRuleToStoreOrSwitchOff)
{
    connect(3, "", "nameless");
    device(3, 7, kAttached);
    ToggleAutoUsePayload toggle;
    toggle.serverName = "nameless";
    Bus::post(BUS_TOGGLE_AUTO_USE_HUB, toggle);
    settle();
    EXPECT_TRUE(used().empty());
    EXPECT_TRUE(log.contains("Auto-use of server 'nameless' is not stored"));

    // A refused automatic use switches off the rules it can name.
    setKey("/AutoShare/All", "1");
    Bus::post(BUS_BIND_ACK, BindAckEvent(7, 3, 8));
    settle();
    EXPECT_EQ(key("/AutoShare/All"), "0");
    EXPECT_EQ(key("/AutoShare/.21863.1921.7"), "0");
    EXPECT_EQ(key("/AutoShare/.7"), "0");
}

} // namespace
