/*
 * Sends custom texts through the Bus to the application's handlers and checks what comes out. A
 * BUS_CUSTOM_EVENT text becomes a port event or a server command, which Outcomes records, or a
 * hook entry in the configuration file. A BUS_CUSTOM_COMMAND text reaches a TestClientDriver or
 * switches message tracing. Handling goes through the event queue, so a test posts, calls drain to
 * pump the loop and only then compares. The shared fixture supplies the one known device, the
 * configuration file and the driver factory.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ConfigurationStore.h"
#include "ConnectionState.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "PortPowerControlPayload.h"
#include "QualifiedAddressPayload.h"
#include "ReadFile.h"
#include "StringPayload.h"
#include "TempDir.h"
#include "TestClientDriver.h"
#include "WxLoopTest.h"

namespace {

// The ids the custom words turn into, each as one line of text, in the
// place of their real receivers (driver, protocol handler, power cycle).
class Outcomes : public wxEvtHandler {
public:
    Outcomes()
    {
        for (BusEventId id : { BUS_POWER_CYCLE_PORT, BUS_CLAIM_PORT, BUS_RELEASE_PORT,
                 BUS_AUTOPROBE_OFF, BUS_AUTOPROBE_ON, BUS_PORT_POWER_CONTROL, BUS_SEND_CUSTOM_COMMAND })
            bindings_.bind(id, &Outcomes::handle, this);
        // This event serves as an end mark: drain posts it behind the real events and waits until
        // it has been counted.
        bindings_.bind(BUS_APP_NOOP, &Outcomes::mark, this);
    }
    std::vector<std::string> seen;
    int marks = 0;

private:
    void handle(wxThreadEvent& event)
    {
        // The line starts with the name of the event. If the payload is not of the expected type
        // nothing is added, so the comparison with the row shows it.
        std::string line = busEventIdName(event.GetId());
        const int id = event.GetId();
        if (id == BUS_PORT_POWER_CONTROL) {
            if (const auto power = Bus::payload<PortPowerControlPayload>(event))
                line += " on=" + std::to_string(power->on);
        } else if (id == BUS_SEND_CUSTOM_COMMAND) {
            if (const auto command = Bus::payload<AddressConnIdStringPayload>(event))
                line += " " + command->string.utf8_string();
        } else if (const auto device = Bus::payload<QualifiedAddressPayload>(event)) {
            // Connection first, then address: the known device gives "2:7", although the payloads
            // posted by the tests take the address first.
            line += " " + std::to_string(device->connectionId) + ":" + std::to_string(device->address);
        }
        seen.push_back(line);
    }
    void mark(wxThreadEvent& event)
    {
        ++marks;
        // Skip lets other handlers of the same event see it too.
        event.Skip();
    }
    // Declared last, so it is destroyed before seen and marks, to which the bound handlers write.
    BusBindings bindings_;
};

class LocalApplicationCustomCommandsTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        LocalApplicationServices services;
        // The lambda holds its own shared_ptr to the call record and passes it to each driver it
        // makes, so the test can read the calls without owning the driver.
        services.clientDriverFactory = [calls = driverCalls] { return std::make_unique<TestClientDriver>(true, calls); };
        app = std::make_unique<LocalApplication>(wxTheApp, services);
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // the store opens it. The hook row that aims at another group expects this Language line
        // unchanged.
        std::ofstream(configFile) << "[General]\nLanguage=EN-US\n";
        app->openConfiguration(std::make_unique<ConfigurationStore>(wxString(configFile.string())));
        // A driver that cannot be made says so here, not in a dialog.
        app->redirectPath = wxString((dir / "response.txt").string());
        app->bindApplicationHandlers();
        // One known device: 0781:5567 at address 7 of connection 2.
        ConnectionState record;
        DeviceEvent device;
        device.connectionId = 2;
        device.address = 7;
        // The leading zero matters: the placeholder has to give "0781", four hexadecimal digits.
        device.idVendor = 0x0781;
        device.idProduct = 0x5567;
        device.serverSerial = "SN-1";
        device.state = 1;
        record.devices.push_front(device);
        // The registry key equals the connectionId of the device, and the texts are posted for
        // this connection.
        app->registry().put(2, record);
    }

    // The order matters: the sink lets go of the driver before the driver is deleted, and the
    // application goes before the event loop fixture is torn down. Deleting is harmless when no
    // driver was made, as the pointer is then null.
    void TearDown() override
    {
        // The shut-down would delete it; these tests stop short of that.
        app->driverSink.set(nullptr);
        delete app->clientDriver;
        app->clientDriver = nullptr;
        app.reset();
        WxLoopTest::TearDown();
    }

    // Everything queued before, and what that queued in turn, is handled.
    void drain(Outcomes& outcomes)
    {
        // Handling one event may queue another, which lands behind the first mark. With
        // "claim_port" the queue is the text, then mark 1; the handler adds BUS_CLAIM_PORT after
        // mark 1, and mark 2 is posted behind that. When mark 2 is counted, both steps are done. A
        // longer chain of events would need more rounds.
        for (int round = 1; round <= 2; ++round) {
            Bus::post(BUS_APP_NOOP);
            ASSERT_TRUE(pumpUntil([&] { return outcomes.marks == round; }));
        }
        // Each call waits for 1 and then 2, so the count has to start from zero again for tests
        // that drain more than once.
        outcomes.marks = 0;
    }

    std::string configText() const { return readFile(configFile); }

    TempDir dir;
    std::filesystem::path configFile = dir / "client.ini";
    std::shared_ptr<TestClientDriver::Calls> driverCalls = std::make_shared<TestClientDriver::Calls>();
    std::unique_ptr<LocalApplication> app;
};

struct WordRow {
    std::string name;
    std::string text;
    // The exact lines Outcomes should hold, in order of arrival.
    std::vector<std::string> outcome;
};

void PrintTo(const WordRow& row, std::ostream* out)
{
    *out << row.name;
}

class CustomEventWordTest : public LocalApplicationCustomCommandsTest, public ::testing::WithParamInterface<WordRow> { };

TEST_P(CustomEventWordTest, reachesItsReceiverForTheKnownDeviceOnly)
{
    const WordRow& row = GetParam();
    Outcomes outcomes;
    // The payload takes the address before the connection id: this is address 7 of connection 2,
    // the known device.
    Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(7, 2, wxString::FromUTF8(row.text)));
    // Neither an unknown device of a known connection nor an unknown
    // connection gets anything.
    Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(8, 2, wxString::FromUTF8(row.text)));
    Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(7, 3, wxString::FromUTF8(row.text)));
    drain(outcomes);
    // The same text was posted three times, so a single expected line also proves that the other
    // two were dropped.
    EXPECT_EQ(outcomes.seen, row.outcome);
}

// In a text for the server only the vendor and product ids are filled in; $ADDRESS$ and
// $SERVER_SERIAL$ pass through unchanged. The hook rows further down have all four replaced.
INSTANTIATE_TEST_SUITE_P(Cases, CustomEventWordTest,
    ::testing::Values(WordRow { "powerCycle", "power_cycle_port", { "BUS_POWER_CYCLE_PORT 2:7" } },
        WordRow { "claim", "claim_port", { "BUS_CLAIM_PORT 2:7" } },
        WordRow { "release", "release_port", { "BUS_RELEASE_PORT 2:7" } },
        WordRow { "autoprobeOff", "autoprobe_off", { "BUS_AUTOPROBE_OFF 2:7" } },
        WordRow { "autoprobeOn", "autoprobe_on", { "BUS_AUTOPROBE_ON 2:7" } },
        WordRow { "portOn", "port=on", { "BUS_PORT_POWER_CONTROL on=1" } },
        WordRow { "portOff", "port=off", { "BUS_PORT_POWER_CONTROL on=0" } },
        // The words are exact: another case is free text for the server.
        WordRow { "wordInOtherCase", "Claim_Port", { "BUS_SEND_CUSTOM_COMMAND Claim_Port" } },
        WordRow { "serverCommandWithPlaceholders", "reset $VENDOR_ID$:$PRODUCT_ID$ $ADDRESS$ $SERVER_SERIAL$",
            { "BUS_SEND_CUSTOM_COMMAND reset 0781:5567 $ADDRESS$ $SERVER_SERIAL$" } }),
    [](const auto& info) { return info.param.name; });

struct HookRow {
    std::string name;
    // Posted one after the other before the queue is drained, so a later text can remove what an
    // earlier one stored.
    std::vector<std::string> texts; // in order
    std::string present; // a line the file then holds; empty for none
    std::string absent; // a text the file then lacks
};

void PrintTo(const HookRow& row, std::ostream* out)
{
    *out << row.name;
}

class ClientHookTest : public LocalApplicationCustomCommandsTest, public ::testing::WithParamInterface<HookRow> { };

TEST_P(ClientHookTest, storesOnlyHookKeys)
{
    const HookRow& row = GetParam();
    Outcomes outcomes;
    for (const std::string& text : row.texts)
        Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(7, 2, wxString::FromUTF8(text)));
    drain(outcomes);
    // The test reads the file itself and not the store, so pending changes have to be written out
    // first.
    app->configuration()->flush();
    const std::string text = configText();
    // Hook texts stay in the client. A rejected one must not fall through to become a server
    // command either.
    EXPECT_TRUE(outcomes.seen.empty());
    if (!row.present.empty()) {
        // The added line end makes the value match up to its end; "echo $1" followed by more text
        // would not do.
        EXPECT_NE(text.find(row.present + "\n"), std::string::npos) << text;
    }
    if (!row.absent.empty()) {
        EXPECT_EQ(text.find(row.absent), std::string::npos) << text;
    }
}

// The first row turns the key into "onClientBeforeBind.0781.5567.7.SN-1", while "$1" in the value
// is no placeholder and stays. The value REMOVE deletes the key, whatever the case of its name,
// and leaves other hooks alone. A text without "=", an unknown hook name, or a name with a slash
// or two dots in a row stores nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ClientHookTest,
    ::testing::Values(HookRow { "withAllPlaceholders",
                          { "onClientBeforeBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.$SERVER_SERIAL$=echo $1" },
                          "onClientBeforeBind.0781.5567.7.SN-1=echo $1", "" },
        HookRow { "plainHook", { "onClientAfterUnbind=logger gone" }, "onClientAfterUnbind=logger gone", "" },
        HookRow { "removed", { "onClientAfterBind=x", "onClientAfterBind=REMOVE" }, "", "onClientAfterBind" },
        // The configuration's names do not depend on case.
        HookRow { "removedByTheNameInCapitals", { "onClientAfterBind=x", "ONCLIENTAFTERBIND=REMOVE" }, "",
            "onClientAfterBind" },
        HookRow { "otherHookStays", { "onClientAfterBind=x", "onClientBeforeBind=REMOVE" }, "onClientAfterBind=x",
            "" },
        HookRow { "noEqualsSign", { "onClientAfterBind" }, "", "onClientAfterBind" },
        // A name that would steer the write to another key.
        HookRow { "steeredToAnotherGroup", { "onClientBeforeBind/../../General/Language=XX" }, "Language=EN-US",
            "XX" },
        HookRow { "unknownHook", { "ONCLIENTSTART=rm -rf x" }, "", "ONCLIENTSTART" },
        HookRow { "hookNameWithDotDot", { "onClientBeforeBind..x=y" }, "", "onClientBeforeBind" }),
    [](const auto& info) { return info.param.name; });

struct CommandRow {
    std::string name;
    std::string text;
    std::vector<std::string> outcome;
};

void PrintTo(const CommandRow& row, std::ostream* out)
{
    *out << row.name;
}

class DriverCommandTest : public LocalApplicationCustomCommandsTest,
                          public ::testing::WithParamInterface<CommandRow> { };

TEST_P(DriverCommandTest, passesTheRestToTheDriverMadeForItInTheCaseGiven)
{
    const CommandRow& row = GetParam();
    Outcomes outcomes;
    Bus::post(BUS_CUSTOM_COMMAND, StringPayload(wxString::FromUTF8(row.text)));
    drain(outcomes);
    std::vector<std::string> commands;
    for (const wxString& command : driverCalls->driverCommands)
        commands.push_back(command.utf8_string());
    // The driver gets the text after the first comma with its case kept, and nothing at all for an
    // empty rest.
    EXPECT_EQ(commands, row.outcome);
    // A driver is made for a command only.
    EXPECT_EQ(app->clientDriver != nullptr, !row.outcome.empty());
}

// The word before the comma is matched without regard to case, and only the first comma separates:
// "driver,a,b" passes on "a,b". "DRIVER," and unknown words reach no driver, and none is made for
// them.
INSTANTIATE_TEST_SUITE_P(Cases, DriverCommandTest,
    ::testing::Values(CommandRow { "driver", "DRIVER,Reset Hub", { "Reset Hub" } },
        CommandRow { "driverInLowerCase", "driver,a,b", { "a,b" } }, CommandRow { "driverWithoutText", "DRIVER,", {} },
        CommandRow { "other", "HELLO,x", {} }),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalApplicationCustomCommandsTest, aDriverCommandGoesToTheDriverThatIsThere)
{
    Outcomes outcomes;
    // Here the driver exists before the commands arrive. The count of attach attempts has to stay
    // at 1, which shows that both commands use this driver and no second one is made.
    app->createClientDriver();
    ASSERT_EQ(driverCalls->attachAttempts, 1);
    Bus::post(BUS_CUSTOM_COMMAND, StringPayload("DRIVER,one"));
    Bus::post(BUS_CUSTOM_COMMAND, StringPayload("Driver,two"));
    drain(outcomes);
    EXPECT_EQ(driverCalls->attachAttempts, 1);
    EXPECT_EQ(driverCalls->driverCommands, (std::vector<wxString> { "one", "two" }));
}

TEST_F(LocalApplicationCustomCommandsTest, userCommandsSwitchMessageTracingByTheExactWordsOnly)
{
    struct Step {
        std::string text;
        bool tracing;
    };
    // The steps build on each other, since the application keeps the flag. "traceMsgs=OFF" is not
    // the exact word, so tracing stays on from the first step; the lower-case "user" is accepted
    // and turns it off, and the empty "USER," leaves it off.
    const std::vector<Step> steps { { "USER,traceMsgs=on", true }, { "USER,traceMsgs=OFF", true },
        { "user,traceMsgs=off", false }, { "USER,", false } };
    Outcomes outcomes;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        Bus::post(BUS_CUSTOM_COMMAND, StringPayload(wxString::FromUTF8(step.text)));
        drain(outcomes);
        EXPECT_EQ(app->traceMsgs.load(), step.tracing);
    }
}

} // namespace
