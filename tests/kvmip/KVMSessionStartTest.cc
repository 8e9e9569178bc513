// The start of a KVM target's session on a virtual display: the fake client
// driver announces bound devices and keeps their virtual ports, the servers'
// reports reach the controller on the bus, the application core's device
// list holds the nicknames, and the viewers are real windows.

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DeviceEvent.h"
#include "KVMIP.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmCoreFixture.h"
#include "Language.h"
#include "MessageBoxEvent.h"
#include "QualifiedAddressPayload.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kKvmServer = 4;
constexpr std::uint16_t kOtherKvmServer = 5;
// Attached without the bound bit is a free device. A report with state 0, as some tests post,
// means the device is gone.
constexpr std::uint8_t kFreeHere = DeviceEvent::kStateAttached;
constexpr std::uint8_t kInUse = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
// Much of what is checked here is that something does not happen, and no event announces that. The
// tests pump the event loop for this long and then look.
constexpr auto kSessionQuietSpell = 300ms;
// The emulator's attachment wait where a test does not time it.
constexpr auto kSessionAttachWait = 500ms;
// The fake driver's devices share a hub when their addresses share all
// but the low byte.
constexpr std::uint32_t kFirstCapture = 0x101;
// Without the low byte, 0x101 to 0x105 all give 0x100, so these devices count as neighbours, while
// 0x201 gives 0x200 and does not.
constexpr std::uint32_t kFirstEmulator = 0x102;
constexpr std::uint32_t kSecondEmulator = 0x103;
constexpr std::uint32_t kSecondCapture = 0x104;
constexpr std::uint32_t kAtxAddress = 0x105;
constexpr std::uint32_t kElsewhere = 0x201; // behind another hub

// Compared word for word with the message box's text, so a change to the English wording must be
// made here too.
const char* const kNotSureAdapter
    = "Not sure what Key/Mouse Adapter to use, please right click and select Use on the adapter";
const char* const kNotSureVideo
    = "Not sure what Video Adapter to use, please right click and select Use on the adapter";

// The serial is "EMU-1" whatever the address, so a dongle made for kElsewhere has the same serial
// as the one at kFirstEmulator.
OsDeviceBoundEventPayload sessionEmulatorAt(std::uint32_t address, std::uint16_t connectionId = kKvmServer)
{
    return kvmBoundDevice(connectionId, address, KVMIP::kEmulatorDongle, "EMU-1");
}

// Builds the server's report from the same payload the driver binds, so that both describe one
// device by address, ids, serials and parent hub. An empty nickname leaves the device ungrouped.
DeviceEvent sessionReportOf(
    const OsDeviceBoundEventPayload& device, std::uint8_t state, const wxString& nickname = "")
{
    DeviceEvent event;
    event.connectionId = device.connectionId;
    event.address = device.address;
    event.idVendor = device.idVendor;
    event.idProduct = device.idProduct;
    event.state = state;
    event.nickname = nickname;
    event.deviceSerial = device.deviceSerial;
    event.serverSerial = device.serverSerial;
    event.parentHubAddress = device.parentHubAddress;
    return event;
}

class KVMSessionStartTest : public KvmCoreFixture {
public:
    void SetUp() override
    {
        KvmCoreFixture::SetUp();
        capture = withCapture(kvmBoundDevice(kKvmServer, kFirstCapture, KVMIP::kCaptureDevice, "CAP-1"));
        secondCapture
            = withCapture(kvmBoundDevice(kKvmServer, kSecondCapture, KVMIP::kCaptureDevice, "CAP-2"));
        // A capture device needs a non-zero virtual port to get a viewer. Only kKvmServer's ports
        // are set, so the same address on kOtherKvmServer has none, which the "no virtual port"
        // row uses.
        driver.setPort(kKvmServer, kFirstCapture, 3);
        driver.setPort(kKvmServer, kSecondCapture, 4);
    }

    void TearDown() override
    {
        // The seams are static and would carry over into the next test, so an attachment wait set
        // by one test is put back to the defaults here.
        KVMViewer::setSeams({});
        KvmCoreFixture::TearDown();
    }

    // The viewer of the capture device, or null.
    [[nodiscard]] KVMViewer* viewerOf(const OsDeviceBoundEventPayload& device) const
    {
        // A lookup with find adds no entry for a missing key, so asking for a viewer cannot
        // disturb the checks on the size of the map.
        const auto found = kvm->viewers().find(KVMIP::viewerKey(device));
        return found != kvm->viewers().end() ? found->second : nullptr;
    }

    void settle() { pumpFor(kSessionQuietSpell); }

    // A neighbour of the capture devices by its address, but with a serial that no viewer has had,
    // so it must not be taken for a returning dongle.
    [[nodiscard]] static OsDeviceBoundEventPayload emulatorAtOtherSerial()
    {
        return kvmBoundDevice(kKvmServer, 0x107, KVMIP::kEmulatorDongle, "EMU-9");
    }

    // Filled in SetUp because they are what withCapture returns. The emulators below are plain
    // payloads and can be built together with the fixture object.
    OsDeviceBoundEventPayload capture;
    OsDeviceBoundEventPayload secondCapture;
    const OsDeviceBoundEventPayload emulator = sessionEmulatorAt(kFirstEmulator);
    const OsDeviceBoundEventPayload secondEmulator
        = kvmBoundDevice(kKvmServer, kSecondEmulator, KVMIP::kEmulatorDongle, "EMU-2");
};

// What a row expects at its end.
struct SessionOutcome {
    std::vector<std::uint32_t> used; // the addresses asked to be used, in order
    const char* message = nullptr; // the message shown, if any
    // The viewer of the first capture device and its emulator's address;
    // -1 when it has no viewer.
    std::int64_t viewerEmulator = -1;
};

// One scenario: act drives the driver, bus and controller, then SessionRowTest compares the result
// with outcome. An empty alsoCheck is skipped. The name also becomes the test's name, so two rows
// must still differ once everything but letters and digits is dropped.
struct SessionRow {
    const char* name;
    std::function<void(KVMSessionStartTest&)> act;
    SessionOutcome outcome;
    std::function<void(KVMSessionStartTest&, const BusSpy&)> alsoCheck = {};
};

void report(const OsDeviceBoundEventPayload& device, std::uint8_t state, const wxString& nickname = "")
{
    Bus::post(BUS_DEVICE_EVENT, sessionReportOf(device, state, nickname));
}

// The rows are built before any fixture object exists, so their lambdas capture nothing and reach
// the devices, the driver and the controller through the fixture passed to them.
std::vector<SessionRow> sessionRows()
{
    return {
        { "the video alone", [](KVMSessionStartTest& t) { t.driver.bindVideo(t.capture); },
            { {}, nullptr, 0 } },
        { "one free ungrouped dongle on the hub is used, and its bind opens the viewer",
            [](KVMSessionStartTest& t) {
                // The report goes out before the bind, because the choice of a dongle is made from
                // the devices already reported when the capture device is bound.
                report(t.emulator, kFreeHere);
                t.driver.bindVideo(t.capture);
                t.settle();
                EXPECT_TRUE(t.kvm->viewers().empty()) << "no viewer before the dongle is bound";
                t.driver.bindSerial(t.emulator);
            },
            { { kFirstEmulator }, nullptr, kFirstEmulator } },
        { "two such dongles: the question, nothing used",
            [](KVMSessionStartTest& t) {
                // 0x102 and 0x103 are both free and both on the hub of 0x101, so position alone
                // cannot decide. The capture device is left waiting without a viewer.
                report(t.emulator, kFreeHere);
                report(t.secondEmulator, kFreeHere);
                t.driver.bindVideo(t.capture);
            },
            { {}, kNotSureAdapter, -1 } },
        { "free dongles only behind other hubs: the video alone",
            [](KVMSessionStartTest& t) {
                report(sessionEmulatorAt(kElsewhere), kFreeHere);
                t.driver.bindVideo(t.capture);
            },
            { {}, nullptr, 0 } },
        { "dongles only grouped under other names: the video alone",
            [](KVMSessionStartTest& t) {
                // The dongle is free and on the right hub, so only its different nickname keeps it
                // from being chosen. Without the nickname this would be the row with one free
                // dongle, which expects a use request.
                t.listNicknames(kKvmServer, { { kFirstCapture, "Rack 7" }, { kFirstEmulator, "Rack 8" } });
                report(t.emulator, kFreeHere, "Rack 8");
                t.driver.bindVideo(t.capture);
            },
            { {}, nullptr, 0 } },
        { "a dongle bound while a capture device waits pairs with it whatever the names",
            [](KVMSessionStartTest& t) {
                report(t.emulator, kFreeHere);
                report(t.secondEmulator, kFreeHere);
                t.driver.bindVideo(t.capture);
                // The question has to be asked before the names arrive, so that the later bind
                // meets a capture device that is already waiting. The differing names then no
                // longer matter, and no use request is expected.
                t.settle();
                t.listNicknames(kKvmServer, { { kFirstCapture, "Rack 7" }, { kFirstEmulator, "Rack 8" } });
                t.driver.bindSerial(t.emulator);
            },
            { {}, kNotSureAdapter, kFirstEmulator } },
        { "pass-through on and nothing waiting: the pass-through, its queries, no viewer",
            [](KVMSessionStartTest& t) {
                // With this setting on, a bound dongle that no capture device waits for becomes
                // the keyboard pass-through. Two are bound in turn to show that the later one
                // takes over.
                t.core.configWriteBool("/KVM/KeyboardPassthrough", true);
                t.driver.bindSerial(t.secondEmulator);
                t.settle();
                t.driver.bindSerial(t.emulator);
            },
            { {}, nullptr, -1 },
            [](KVMSessionStartTest& t, const BusSpy& spy) {
                EXPECT_EQ(t.kvm->keyboardPassthrough().device.address, kFirstEmulator);
                // The one before is destroyed when the next is made.
                EXPECT_EQ(t.life->destroyed.size(), 1U);
                // Each of the two binds sends one query of each kind, so index 1 is the later
                // dongle's. These are ASSERTs because the payloads at index 1 are read next.
                ASSERT_EQ(spy.count(BUS_DONGLE_STATE_QUERY), 2U);
                ASSERT_EQ(spy.count(BUS_EMULATOR_QUERY_MOUSE_MODE), 2U);
                const auto state = spy.payload<KVMIPDongleRequestPayload>(BUS_DONGLE_STATE_QUERY, 1);
                EXPECT_EQ(state->address, kFirstEmulator);
                EXPECT_EQ(state->connectionId, kKvmServer);
                EXPECT_EQ(state->value, 0);
                const auto mode = spy.payload<KVMIPEmulatorRequestPayload>(BUS_EMULATOR_QUERY_MOUSE_MODE, 1);
                EXPECT_EQ(mode->address, kFirstEmulator);
                EXPECT_EQ(mode->value, 0U);
            } },
        { "pass-through off and two free capture devices on the dongle's hub: the question",
            [](KVMSessionStartTest& t) {
                report(t.capture, kFreeHere);
                report(t.secondCapture, kFreeHere);
                t.driver.bindSerial(t.emulator);
            },
            { {}, kNotSureVideo, -1 } },
        { "a grouped partner is used even behind another hub and in use",
            [](KVMSessionStartTest& t) {
                // The free dongle at 0x102 would win by position, yet the shared nickname takes
                // precedence and 0x201 is asked for. No viewer is expected, since the driver never
                // binds that dongle in this row.
                t.listNicknames(kKvmServer, { { kFirstCapture, "Rack 7" }, { kElsewhere, "Rack 7" } });
                report(sessionEmulatorAt(kElsewhere), kInUse, "Rack 7");
                report(t.emulator, kFreeHere);
                t.driver.bindVideo(t.capture);
            },
            { { kElsewhere }, nullptr, -1 } },
        { "a grouped report with address 0 falls back to the choice by position",
            [](KVMSessionStartTest& t) {
                t.listNicknames(kKvmServer, { { kFirstCapture, "Rack 7" } });
                OsDeviceBoundEventPayload unnumbered = sessionEmulatorAt(kElsewhere);
                // The nickname matches, but address 0 cannot be asked for, so the dongle at 0x102
                // is chosen as if there were no group.
                unnumbered.address = 0;
                report(unnumbered, kFreeHere, "Rack 7");
                report(t.emulator, kFreeHere);
                t.driver.bindVideo(t.capture);
            },
            { { kFirstEmulator }, nullptr, -1 } },
        { "a second open for one capture device only replaces the emulator",
            [](KVMSessionStartTest& t) {
                t.driver.bindVideo(t.capture);
                t.settle();
                // Kept to show that the second open returns to the same window: the pointer must
                // be unchanged and the map must still hold one viewer.
                KVMViewer* first = t.viewerOf(t.capture);
                t.kvm->openViewer(t.capture, {}, t.secondEmulator);
                EXPECT_EQ(t.viewerOf(t.capture), first);
                EXPECT_EQ(t.kvm->viewers().size(), 1U);
            },
            { {}, nullptr, kSecondEmulator } },
        { "a second open without an emulator keeps the one the viewer has",
            [](KVMSessionStartTest& t) {
                // The viewer goes from no emulator (address 0) to the one at 0x103, and the last
                // open, with an empty emulator payload, must leave it there.
                t.driver.bindVideo(t.capture);
                t.settle();
                t.kvm->openViewer(t.capture, {}, t.secondEmulator);
                t.settle();
                t.kvm->openViewer(t.capture, {}, {});
            },
            { {}, nullptr, kSecondEmulator },
            [](KVMSessionStartTest& t, const BusSpy&) {
                // The common check compares only the address. The serial shows that the rest of
                // the record was kept as well.
                EXPECT_EQ(t.viewerOf(t.capture)->emulatorDevice().deviceSerial,
                    t.secondEmulator.deviceSerial);
            } },
        { "a dongle used by hand is not given to a video-only viewer",
            [](KVMSessionStartTest& t) {
                // The viewer is already open with the video alone, so no capture device is waiting
                // when the dongle is bound. The bind must leave the viewer's emulator address at
                // 0.
                t.driver.bindVideo(t.capture);
                t.settle();
                report(t.capture, kInUse);
                report(t.emulator, kInUse);
                t.driver.bindSerial(t.emulator);
            },
            { {}, nullptr, 0 } },
        { "an ATX bind starts nothing",
            [](KVMSessionStartTest& t) {
                report(t.emulator, kFreeHere);
                t.driver.bindSerial(kvmBoundDevice(kKvmServer, kAtxAddress, KVMIP::kATXDongle, "ATX-1"));
            },
            { {}, nullptr, -1 } },
        { "no virtual port: no viewer, no message",
            [](KVMSessionStartTest& t) {
                // Two ways to have no port: a server for which none was set, and one whose port is
                // set back to 0 before the bind.
                t.driver.bindVideo(
                    kvmBoundDevice(kOtherKvmServer, kFirstCapture, KVMIP::kCaptureDevice, "CAP-3"));
                t.driver.setPort(kKvmServer, kFirstCapture, 0);
                t.driver.bindVideo(t.capture);
            },
            { {}, nullptr, -1 },
            [](KVMSessionStartTest& t, const BusSpy&) {
                // The common check looks only for the first capture device on kKvmServer. This one
                // covers the device on the other server too.
                EXPECT_TRUE(t.kvm->viewers().empty());
            } },
    };
}

// GoogleTest finds this overload by the argument's type and prints the row's words in its messages
// instead of the object's raw bytes.
void PrintTo(const SessionRow& row, std::ostream* out)
{
    *out << row.name;
}

class SessionRowTest : public KVMSessionStartTest, public ::testing::WithParamInterface<SessionRow> { };

TEST_P(SessionRowTest, pairsUsesAsksOrOpensAsTheDevicesAllow)
{
    const SessionRow& row = GetParam();
    // The spy has to exist before act runs, or early events would be missed. The two query events
    // are there for the pass-through row's own check.
    BusSpy spy({ BUS_USE_DEVICE, BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, BUS_DONGLE_STATE_QUERY,
        BUS_EMULATOR_QUERY_MOUSE_MODE });
    row.act(*this);
    settle();

    std::vector<std::uint32_t> used;
    for (std::size_t n = 0; n < spy.count(BUS_USE_DEVICE); ++n) {
        const auto use = spy.payload<QualifiedAddressPayload>(BUS_USE_DEVICE, n);
        used.push_back(use->address);
        EXPECT_EQ(use->connectionId, kKvmServer);
    }
    // Compares order and number as well as the addresses, so a repeated request for the same
    // device fails the row.
    EXPECT_EQ(used, row.outcome.used);
    if (row.outcome.message == nullptr) {
        EXPECT_EQ(spy.count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX), 0U);
    } else {
        ASSERT_EQ(spy.count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX), 1U);
        const auto message = spy.payload<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX);
        EXPECT_EQ(message->message, row.outcome.message);
        EXPECT_EQ(message->style, 516);
    }
    KVMViewer* viewer = viewerOf(capture);
    // The expected value is a signed 64-bit number, so -1 cannot collide with a 32-bit address. 0
    // asks for a shown viewer without an emulator, and 258 (0x102) for one with the first
    // emulator.
    if (row.outcome.viewerEmulator < 0) {
        EXPECT_EQ(viewer, nullptr);
    } else {
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->IsShown());
        EXPECT_EQ(viewer->emulatorDevice().address, static_cast<std::uint32_t>(row.outcome.viewerEmulator));
    }
    // Comes last on purpose: a failed ASSERT above has already left the test, so a row's own check
    // may use the viewer that its outcome promises without testing for null.
    if (row.alsoCheck)
        row.alsoCheck(*this, spy);
}

// GoogleTest accepts only letters, digits and underscores in these names. Other characters are
// dropped and the next letter is raised: "the video alone" becomes "theVideoAlone", and
// "pass-through on" starts "passThroughOn".
INSTANTIATE_TEST_SUITE_P(Rows, SessionRowTest, ::testing::ValuesIn(sessionRows()),
    [](const ::testing::TestParamInfo<SessionRow>& info) {
        // The row's words as one name.
        std::string name;
        bool upper = false;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
                // Stays set over a run of dropped characters, so "used, and" gives "usedAnd"
                // although both a comma and a space lie between the words.
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        }
        return name;
    });

TEST_F(KVMSessionStartTest, theQuestionsSpeakTheCurrentLanguage)
{
    struct Row {
        const char* language;
        const char* adapter;
        const char* video;
    };
    const Row rows[] = {
        { "EN-US", kNotSureAdapter, kNotSureVideo },
        { "ZH-CN", "无法确定使用哪个键鼠同步器，请同时选中视频采集卡和键鼠同步器进行分组使用",
            "无法确定使用哪个视频采集卡，请同时选中视频采集卡和键鼠同步器进行分组使用" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        setCurrentLanguage(row.language);
        // A new spy for each language, so the counts of 1 and 2 below start from zero every time.
        BusSpy spy({ BUS_DISPLAY_COALESCABLE_MESSAGE_BOX });
        Bus::post(BUS_DEVICE_EVENT, sessionReportOf(emulator, kFreeHere));
        Bus::post(BUS_DEVICE_EVENT, sessionReportOf(secondEmulator, kFreeHere));
        driver.bindVideo(capture);
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX) == 1; }));
        // Compared as UTF-8 bytes, so the Chinese texts do not depend on a conversion through the
        // locale.
        EXPECT_EQ(spy.payload<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX)->message.utf8_string(),
            row.adapter);

        // The capture device was left waiting by the first question, and a dongle bound then would
        // simply pair with it. Reported as attached but not bound, it is one of two free capture
        // devices instead, and the bind of a third dongle leads to the video question.
        Bus::post(BUS_DEVICE_EVENT, sessionReportOf(capture, kFreeHere));
        Bus::post(BUS_DEVICE_EVENT, sessionReportOf(secondCapture, kFreeHere));
        driver.bindSerial(kvmBoundDevice(kKvmServer, 0x106, KVMIP::kEmulatorDongle, "EMU-3"));
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX) == 2; }));
        EXPECT_EQ(spy.payload<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, 1)->message.utf8_string(),
            row.video);
        // Gone again, for the next language.
        for (const OsDeviceBoundEventPayload& device : { emulator, secondEmulator, capture, secondCapture })
            Bus::post(BUS_DEVICE_EVENT, sessionReportOf(device, 0));
        Bus::post(BUS_DEVICE_EVENT,
            sessionReportOf(kvmBoundDevice(kKvmServer, 0x106, KVMIP::kEmulatorDongle, "EMU-3"), 0));
        // Both lists must be empty before the next language starts, or devices left from this
        // round would change which question is asked.
        ASSERT_TRUE(pumpUntil([&] { return kvm->boundDevices().empty() && kvm->emulatorEvents().empty(); }));
    }
    setCurrentLanguage("");
}

TEST_F(KVMSessionStartTest, anEmulatorFreedAndBoundAgainGoesBackToItsViewerFirst)
{
    // What is attached matters here, not after how long.
    KVMViewer::setSeams({ .attachWait = kSessionAttachWait });
    // The dongle is bound before the capture device, so the viewer opens with its emulator at once
    // and no question or use request is needed.
    driver.bindSerial(emulator);
    driver.bindVideo(capture);
    ASSERT_TRUE(pumpUntil([&] { return viewerOf(capture) != nullptr; }));
    KVMViewer* viewer = viewerOf(capture);
    // The attachment begins only after the viewer's wait, so that wait is added to the time
    // allowed.
    ASSERT_TRUE(pumpUntil([&] { return viewer->attachedEmulatorSerial() == "EMU-1"; },
        kSessionAttachWait + 5s));

    // Another capture device waits meanwhile, which the dongle would pair
    // with otherwise.
    driver.setPort(kKvmServer, kSecondCapture, 0);
    // With its port at 0 this device gets no viewer of its own.
    driver.bindVideo(secondCapture);
    // Created after the first attachment, so that attachment's state query is not counted and the
    // single one expected at the end belongs to the second.
    BusSpy spy({ BUS_USE_DEVICE, BUS_DONGLE_STATE_QUERY });
    // The dongle reappears free at another address (plugged in again): it
    // is used again at once. A free dongle of another serial is not. (At
    // its old address the viewer would take it as gone and close.)
    OsDeviceBoundEventPayload again = emulator;
    // Only the address 0x103 is borrowed here. The serial stays "EMU-1", and it is the serial by
    // which the viewer's dongle is recognised.
    again.address = kSecondEmulator;
    again.comPortName = "/dev/kvm-test-again";
    // The stranger is reported first, so a wrong use request for it would show up in the count or
    // in the address checked below.
    Bus::post(BUS_DEVICE_EVENT, sessionReportOf(emulatorAtOtherSerial(), kFreeHere));
    Bus::post(BUS_DEVICE_EVENT, sessionReportOf(again, kFreeHere));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_USE_DEVICE) == 1; }));
    settle();
    EXPECT_EQ(spy.count(BUS_USE_DEVICE), 1U);
    EXPECT_EQ(spy.payload<QualifiedAddressPayload>(BUS_USE_DEVICE)->address, kSecondEmulator);
    // The use request alone changes nothing in the viewer. Its record moves from 0x102 to 0x103
    // only when the driver reports the bind.
    EXPECT_EQ(viewer->emulatorDevice().address, kFirstEmulator) << "the viewer keeps its record meanwhile";

    driver.bindSerial(again);
    ASSERT_TRUE(pumpUntil([&] { return viewer->emulatorDevice().address == kSecondEmulator; }));
    EXPECT_EQ(kvm->viewers().size(), 1U);
    // Attached again after the wait.
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_DONGLE_STATE_QUERY) == 1; },
        kSessionAttachWait + 5s));
}

// The expected lists give the order of release: emulator, ATX dongle, then the capture device.
// Each round must leave no bound device behind, since the second expects a viewer without the
// first round's emulator.
TEST_F(KVMSessionStartTest, closingAViewerStopsUsingTheTargetsDevicesAndForgetsIt)
{
    struct Row {
        const char* name;
        bool withDongles;
        std::vector<std::uint32_t> stopped;
    };
    const Row rows[] = {
        { "with emulator and ATX dongle", true, { kFirstEmulator, kAtxAddress, kFirstCapture } },
        { "with the video alone", false, { kFirstCapture } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.withDongles)
            driver.bindSerial(emulator);
        driver.bindVideo(capture);
        ASSERT_TRUE(pumpUntil([&] { return viewerOf(capture) != nullptr; }));
        // Close does not delete the window on the spot. The weak reference turns null when it is
        // really destroyed, which is what the wait below looks for, and a plain pointer could not
        // tell.
        wxWeakRef<KVMViewer> viewer = viewerOf(capture);
        if (row.withDongles) {
            OsDeviceBoundEventPayload atx
                = kvmBoundDevice(kKvmServer, kAtxAddress, KVMIP::kATXDongle, "ATX-1");
            // Given to the viewer directly, because binding an ATX dongle through the driver
            // starts nothing.
            viewer->setAtxDevice(atx);
        }

        BusSpy spy({ BUS_STOP_USING_DEVICE, BUS_KVM_UPDATE_TITLE });
        viewer->Close();
        ASSERT_TRUE(pumpUntil([&] { return !viewer; }));
        EXPECT_TRUE(kvm->viewers().empty());
        std::vector<std::uint32_t> stopped;
        for (std::size_t n = 0; n < spy.count(BUS_STOP_USING_DEVICE); ++n) {
            const auto stop = spy.payload<QualifiedAddressPayload>(BUS_STOP_USING_DEVICE, n);
            stopped.push_back(stop->address);
            EXPECT_EQ(stop->connectionId, kKvmServer);
        }
        EXPECT_EQ(stopped, row.stopped);
        // Nothing reaches the window any more.
        Bus::post(BUS_KVM_UPDATE_TITLE, QualifiedAddressPayload(kFirstCapture, kKvmServer));
        // Reports both devices as gone, so that the next round can bind the capture device afresh
        // with no dongle at hand.
        Bus::post(BUS_DEVICE_EVENT, sessionReportOf(capture, 0));
        Bus::post(BUS_DEVICE_EVENT, sessionReportOf(emulator, 0));
        ASSERT_TRUE(pumpUntil([&] { return kvm->boundDevices().empty(); }));
    }
}

// Here nobody calls Close: the loss of its emulator makes the viewer close, and it must still
// leave the controller's map and release its devices.
TEST_F(KVMSessionStartTest, aViewerThatClosesItselfGoesTheSameWay)
{
    driver.bindSerial(emulator);
    driver.bindVideo(capture);
    ASSERT_TRUE(pumpUntil([&] { return viewerOf(capture) != nullptr; }));
    wxWeakRef<KVMViewer> viewer = viewerOf(capture);
    BusSpy spy({ BUS_STOP_USING_DEVICE });
    // The emulator dongle is unplugged.
    Bus::post(BUS_DEVICE_EVENT, sessionReportOf(emulator, 0));
    ASSERT_TRUE(pumpUntil([&] { return !viewer; }));
    EXPECT_TRUE(kvm->viewers().empty());
    // The emulator and the capture device. No ATX dongle was set, so there is one request fewer
    // than in the closing test's first row.
    EXPECT_EQ(spy.count(BUS_STOP_USING_DEVICE), 2U);
}

} // namespace
