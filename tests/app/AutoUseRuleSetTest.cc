// The auto-use rules as the device reports and the local interface's
// listings ask them: from one set of the rules that are on, which must
// answer exactly what reading each rule's key answers, after any change.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AutoUseRuleKeys.h"
#include "ConfigurationStore.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "TempDir.h"

namespace {

// A change to the configuration, and the rules it leaves on.
struct RuleRow {
    std::string name;
    std::vector<std::pair<wxString, wxString>> writes; // key, value; an empty value deletes the key
};

const RuleRow kRows[] = {
    { .name = "NothingSet", .writes = {} },
    { .name = "AllOn", .writes = { { "/AutoShare/All", "1" } } },
    { .name = "AllThenOff", .writes = { { "/AutoShare/All", "1" }, { "/AutoShare/All", "0" } } },
    { .name = "ServerOn", .writes = { { "/AutoShare/SER-7", "1" } } },
    { .name = "DevicePortOn", .writes = { { "/AutoShare/SER-7.22136.4660.20", "1" } } },
    { .name = "DeviceOn", .writes = { { "/AutoShare/SER-7.22136.4660", "1" } } },
    { .name = "PortOn", .writes = { { "/AutoShare/SER-7.21", "1" } } },
    { .name = "AnotherServersRule", .writes = { { "/AutoShare/SER-8", "1" } } },
    // The configuration matches its keys without regard to case.
    { .name = "KeyInOtherCase", .writes = { { "/AutoShare/ser-7.21", "1" } } },
    { .name = "GroupInOtherCase", .writes = { { "/autoshare/all", "1" } } },
    // Only exactly "1" is on.
    { .name = "TrueIsNotOn", .writes = { { "/AutoShare/All", "true" } } },
    { .name = "OneWithBlankIsNotOn", .writes = { { "/AutoShare/All", " 1" } } },
    { .name = "DeletedRule", .writes = { { "/AutoShare/SER-7", "1" }, { "/AutoShare/SER-7", "" } } },
    { .name = "DeletedGroup", .writes = { { "/AutoShare/SER-7.21", "1" }, { "/AutoShare", "" } } },
    { .name = "RuleBelowTheGroup", .writes = { { "/AutoShare/SER-7/21", "1" } } },
};

class AutoUseRuleSetTest : public ::testing::TestWithParam<RuleRow> {
protected:
    AutoUseRuleSetTest() { app.openConfiguration(std::make_unique<ConfigurationStore>(wxString(folder / "qvui.ini"))); }

    static ConnectionEvent server()
    {
        ConnectionEvent connection;
        connection.connectionId = 7;
        connection.serverSerial = "SER-7";
        connection.state = ConnectionEvent::kStateConnected;
        return connection;
    }

    static DeviceEvent device(std::uint32_t address)
    {
        DeviceEvent d;
        d.connectionId = 7;
        d.address = address;
        d.idVendor = 0x1234;
        d.idProduct = 0x5678;
        d.state = DeviceEvent::kStateAttached;
        return d;
    }

    // The rules of the device as reads of their keys give them.
    ClientRegistry::AutoUse read(const DeviceEvent& d)
    {
        const AutoUseRuleKeys keys("SER-7", d.idProduct, d.idVendor, d.address);
        ClientRegistry::AutoUse rules;
        rules.devicePort = AutoUseRuleKeys::isOn(app, keys.devicePort);
        rules.device = AutoUseRuleKeys::isOn(app, keys.device);
        rules.port = AutoUseRuleKeys::isOn(app, keys.port);
        rules.server = AutoUseRuleKeys::isOn(app, keys.server);
        rules.all = AutoUseRuleKeys::isOn(app, keys.all);
        return rules;
    }

    TempDir folder;
    LocalApplication app { wxTheApp };
};

TEST_P(AutoUseRuleSetTest, answersWhatReadingEachRuleAnswersAfterEveryChange)
{
    // Asked once before the changes, so a stale answer would show.
    static_cast<void>(app.deviceAutoUse(server(), device(20)));
    for (const auto& [key, value] : GetParam().writes) {
        if (value.empty())
            ASSERT_TRUE(key == "/AutoShare" ? app.configuration()->deleteGroup(key)
                                            : app.configuration()->deleteEntry(key));
        else
            ASSERT_TRUE(app.configWriteString(key, value));
        for (const std::uint32_t address : { 20U, 21U }) {
            SCOPED_TRACE((key + "=" + value).ToStdString() + " asked for device " + std::to_string(address));
            const ClientRegistry::AutoUse asked = app.deviceAutoUse(server(), device(address));
            const ClientRegistry::AutoUse expected = read(device(address));
            EXPECT_EQ(asked.devicePort, expected.devicePort);
            EXPECT_EQ(asked.device, expected.device);
            EXPECT_EQ(asked.port, expected.port);
            EXPECT_EQ(asked.server, expected.server);
            EXPECT_EQ(asked.all, expected.all);
            EXPECT_EQ(app.serverAutoUse(server()), expected.server);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, AutoUseRuleSetTest, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<RuleRow>& info) { return info.param.name; });

} // namespace
