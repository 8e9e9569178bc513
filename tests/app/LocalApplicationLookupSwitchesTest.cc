/*
 * Checks the bus commands that switch the lookup services on and off. Each row writes a small
 * settings file, starts an application on it and posts one command. A recorder on the same bus
 * collects the start and stop events meant for the services, and these are compared in order with
 * the row. At the end the settings file is read back from disk, so a change held just in memory
 * would fail.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ConfigurationStore.h"
#include "LocalApplication.h"
#include "LookupStateControlEvent.h"
#include "ReadFile.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace {

// One start or stop of a lookup service as the services would receive it.
struct Control {
    std::string service;
    int action = 0;
    // Lets whole lists of controls be compared at once, order included.
    bool operator==(const Control&) const = default;
};

void PrintTo(const Control& control, std::ostream* out)
{
    *out << "\"" << control.service << "\" action " << control.action;
}

// Listens in place of the lookup services and keeps what they would be told, in order of arrival.
class ControlRecorder : public wxEvtHandler {
public:
    ControlRecorder() { bindings_.bind(BUS_LOOKUP_STATE_CONTROL, &ControlRecorder::handle, this); }
    std::vector<Control> controls;

private:
    void handle(wxThreadEvent& event)
    {
        // An event without this payload leaves no entry.
        if (const auto control = Bus::payload<LookupStateControlEvent>(event))
            controls.push_back({ control->serviceName.utf8_string(), control->action });
    }
    // Declared last and so destroyed first, while the list that the handler writes to still
    // exists.
    BusBindings bindings_;
};

// Also the default of Control::action, so a control built from a name alone counts as a start.
constexpr int kStart = 0;
constexpr int kStop = 1;

struct SwitchRow {
    std::string name {};
    BusEventId id = BUS_APP_NOOP;
    std::string key {}; // the entry of "[General]"
    std::string stored {}; // empty: absent
    bool autoFindOff = false; // "-e"
    // The text expected after "=" in the file once the command has been handled.
    std::string written {};
    // In the order they must arrive: "Bonjour" comes before "Bonjour SSL".
    std::vector<Control> controls {};
};

void PrintTo(const SwitchRow& row, std::ostream* out)
{
    *out << row.name;
}

class LookupSwitchTest : public WxLoopTest, public ::testing::WithParamInterface<SwitchRow> {
protected:
    void TearDown() override
    {
        // Reset here because a member would otherwise be destroyed only after the base class's
        // TearDown has run.
        app.reset();
        WxLoopTest::TearDown();
    }

    TempDir dir;
    // A pointer, since the application is built in the test body, after the settings file has been
    // written.
    std::unique_ptr<LocalApplication> app;
};

TEST_P(LookupSwitchTest, flipsItsKeyAndStartsOrStopsItsLookups)
{
    const SwitchRow& row = GetParam();
    const auto file = dir / "client.ini";
    {
        // The inner block closes the stream, so the text is on disk before the store opens the
        // file.
        std::ofstream out(file);
        out << "[General]\n";
        if (!row.stored.empty())
            out << row.key << "=" << row.stored << "\n";
    }
    app = std::make_unique<LocalApplication>(wxTheApp);
    app->openConfiguration(std::make_unique<ConfigurationStore>(wxString(file.string())));
    // Decides what an absent "AutoFind" means. With the flag on, the toggle goes from on to off
    // and writes "0"; with it off, the toggle writes "1".
    app->autoFind = !row.autoFindOff;
    app->bindApplicationHandlers();
    ControlRecorder recorder;

    Bus::post(row.id);
    // Waits for at least the expected number; whether more follow is found out by the closing
    // event posted next.
    ASSERT_TRUE(pumpUntil([&] { return recorder.controls.size() >= row.controls.size(); }));
    // Whatever else was queued behind them has been handled by now.
    Bus::post(BUS_LOOKUP_STATE_CONTROL, LookupStateControlEvent {});
    ASSERT_TRUE(pumpUntil([&] { return recorder.controls.size() > row.controls.size(); }));
    // Takes the closing event off again: with two controls expected, the third entry goes and two
    // are compared.
    recorder.controls.pop_back();

    EXPECT_EQ(recorder.controls, row.controls);
    // The file itself, as the next start reads it.
    const std::string text = readFile(file);
    // The line break is part of the search, so "AutoFind=1" would not be satisfied by
    // "AutoFind=10".
    EXPECT_NE(text.find(row.key + "=" + row.written + "\n"), std::string::npos) << text;
}

// The reverse lookups count as off when absent, so their first toggle writes "1" and starts them.
// Disabling is no toggle: it writes "0" and sends both stops even when the stored value is "0"
// already.
INSTANTIATE_TEST_SUITE_P(Cases, LookupSwitchTest,
    ::testing::Values(
        SwitchRow { .name = "reverseFromAbsent",
            .id = BUS_TOGGLE_REVERSE_LOOKUP,
            .key = "ReverseLookup",
            .written = "1",
            .controls = { { "Reverse", kStart } } },
        SwitchRow { .name = "reverseFromOn",
            .id = BUS_TOGGLE_REVERSE_LOOKUP,
            .key = "ReverseLookup",
            .stored = "1",
            .written = "0",
            .controls = { { "Reverse", kStop } } },
        SwitchRow { .name = "sslReverseFromAbsent",
            .id = BUS_TOGGLE_SSL_REVERSE_LOOKUP,
            .key = "SSLReverseLookup",
            .written = "1",
            .controls = { { "SSLReverse", kStart } } },
        SwitchRow { .name = "sslReverseFromOn",
            .id = BUS_TOGGLE_SSL_REVERSE_LOOKUP,
            .key = "SSLReverseLookup",
            .stored = "1",
            .written = "0",
            .controls = { { "SSLReverse", kStop } } },
        // Absent reads as the auto-find default: on, so the switch stops.
        SwitchRow { .name = "autoFindFromAbsent",
            .id = BUS_TOGGLE_AUTO_FIND,
            .key = "AutoFind",
            .written = "0",
            .controls = { { "Bonjour", kStop }, { "Bonjour SSL", kStop } } },
        SwitchRow { .name = "autoFindFromAbsentWithAutoFindOff",
            .id = BUS_TOGGLE_AUTO_FIND,
            .key = "AutoFind",
            .autoFindOff = true,
            .written = "1",
            .controls = { { "Bonjour", kStart }, { "Bonjour SSL", kStart } } },
        SwitchRow { .name = "autoFindFromOff",
            .id = BUS_TOGGLE_AUTO_FIND,
            .key = "AutoFind",
            .stored = "0",
            .written = "1",
            .controls = { { "Bonjour", kStart }, { "Bonjour SSL", kStart } } },
        SwitchRow { .name = "disableAutoFindWhenOff",
            .id = BUS_DISABLE_AUTO_FIND,
            .key = "AutoFind",
            .stored = "0",
            .written = "0",
            .controls = { { "Bonjour", kStop }, { "Bonjour SSL", kStop } } },
        SwitchRow { .name = "disableAutoFindWhenOn",
            .id = BUS_DISABLE_AUTO_FIND,
            .key = "AutoFind",
            .stored = "1",
            .written = "0",
            .controls = { { "Bonjour", kStop }, { "Bonjour SSL", kStop } } }),
    [](const auto& info) { return info.param.name; });

} // namespace
