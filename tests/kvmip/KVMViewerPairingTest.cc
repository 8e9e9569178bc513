// A KVM viewer following its target's devices on a virtual display: the
// application core's device list holds the nicknames, the KVM controller
// the latest ATX reports and the dongles it made (recording doubles), and
// the reports and announcements arrive on the bus.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/weakref.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "KVMIP.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmCoreFixture.h"
#include "MessageBoxEvent.h"
#include "QualifiedAddressPayload.h"
#include "SetDeviceNicknamePayload.h"

namespace {

using namespace std::chrono_literals;

// The default connection of a PairingDevice, so a table row names a connection where it means to
// differ from the target's.
constexpr std::uint16_t kTargetConnection = 6;
// Paired with addresses that also exist on the target's connection: address 11 here is a different
// device from address 11 on connection 6. Code that compared addresses without their connections
// would fail those rows.
constexpr std::uint16_t kPairingOtherConnection = 9;
constexpr std::uint32_t kCapture = 11;
constexpr std::uint32_t kEmulator = 12;
// The hub of the capture device and of a dongle written without a hub of its own. A dongle given
// as { .address = 21 } therefore sits beside the target.
constexpr std::uint32_t kHubAddress = 3;
// How long the loop runs where a test expects nothing to happen. A count of 0 means little until a
// wrong message has had time to arrive.
constexpr auto kPairingQuietSpell = 300ms;
// Past the dongle's start-up wait.
constexpr auto kAttachLimit = std::chrono::milliseconds(KVMViewer::kAttachWaitMilliseconds) + 5s;
// The emulator's attachment wait where a test does not time it: still
// long beside a turn of the loop, so a viewer closed at once is gone first.
constexpr auto kUntimedAttachWait = 500ms;

using ContainerId = std::array<std::uint8_t, 16>;
// Leaves a device without container id, so that the hub's address has to decide the pairing.
constexpr ContainerId kNoContainer {};
constexpr ContainerId kContainer { 0xC0, 0xFF, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };

// A device behind a hub, as the reports and the bind records give it.
struct PairingDevice {
    // May stay 0 in a description of a hub alone: capturePayload() puts the capture device's
    // address in.
    std::uint32_t address = 0;
    wxString nickname {};
    std::uint32_t hub = kHubAddress;
    ContainerId container = kNoContainer;
    // Belongs to the hub's identity together with the container id: the same container with prefix
    // 3 instead of 2 counts as another hub.
    std::uint8_t prefix = 0;
    std::uint16_t connectionId = kTargetConnection;
    // Attached alone stands for a device that no client uses; kStateBound is added for one in use,
    // and 0 reports the device gone.
    std::uint8_t state = DeviceEvent::kStateAttached;
};

// Fixture that opens viewers for one capture device and feeds them reports and bind records built
// from the same PairingDevice, so both sources agree on serial, hub and connection. Viewers live
// on the heap and are held by weak references, because several tests make a viewer destroy itself.
// The core and the controller come from the base fixture and have to outlive the viewers.
class KVMViewerPairingTest : public KvmCoreFixture {
protected:
    void SetUp() override
    {
        KvmCoreFixture::SetUp();
        // The record that comes back supplies the port name which capturePayload() uses in place
        // of the one bound() formats.
        captureRecord = withCapture(bound({ .address = kCapture }, KVMIP::kCaptureDevice));
    }

    // Viewers go first, while the core and the controller they were constructed with still exist;
    // the base fixture is taken down last.
    void TearDown() override
    {
        for (const wxWeakRef<KVMViewer>& viewer : viewers) {
            // A test may have closed its viewer already. The reference is then empty or the window
            // is on its way out, and a second Destroy() is avoided.
            if (viewer && !viewer->IsBeingDeleted()) {
                viewer->panel()->stopStream();
                viewer->Destroy();
            }
        }
        // Destroy() on a top-level window leaves the deletion to the loop's idle time, so the loop
        // has to run before the base fixture goes.
        pumpFor(10ms);
        // The seams belong to the class, not to one viewer. A shortened attachment wait left in
        // place would carry over into the next test.
        KVMViewer::setSeams({});
        KvmCoreFixture::TearDown();
    }

    // The application core's list of the target's connection: the capture
    // device under the target's name, and the dongles given.
    void listDevices(const wxString& targetName, const std::vector<PairingDevice>& dongles)
    {
        // The capture device is listed even under an empty name, which is how a table row
        // describes an unnamed target.
        std::vector<std::pair<std::uint32_t, wxString>> names { { kCapture, targetName } };
        for (const PairingDevice& dongle : dongles)
            names.emplace_back(dongle.address, dongle.nickname);
        listNicknames(kTargetConnection, names);
    }

    // Builds a device's report from its description. The serial is made from the address, as in
    // bound(), so that device 21 is "SER21" in both.
    static DeviceEvent report(const PairingDevice& device, std::uint16_t product)
    {
        DeviceEvent event;
        event.connectionId = device.connectionId;
        event.address = device.address;
        event.state = device.state;
        event.idVendor = KVMIP::kVendor;
        event.idProduct = product;
        // The name a viewer falls back on when its capture device is reported without nickname;
        // the second table expects it as the title.
        event.product = "KVM Device";
        event.nickname = device.nickname;
        event.deviceSerial = wxString::Format("SER%u", device.address);
        event.parentHubAddress = device.hub;
        event.parentHubContainerID = device.container;
        event.parentHubContainerIDPrefix = device.prefix;
        return event;
    }

    // Builds the record of a device that the client has begun to use. It carries no nickname, so a
    // viewer can't learn a dongle's name from it and has to rely on the device list and the
    // reports.
    static OsDeviceBoundEventPayload bound(const PairingDevice& device, std::uint16_t product)
    {
        OsDeviceBoundEventPayload payload;
        payload.connectionId = device.connectionId;
        payload.address = device.address;
        payload.idVendor = KVMIP::kVendor;
        payload.idProduct = product;
        payload.deviceSerial = wxString::Format("SER%u", device.address);
        // Together with the device serial this forms settings keys: the emulator at address 12 is
        // stored under "RACK-0001.SER12".
        payload.serverSerial = "RACK-0001";
        // The 1 after the placeholder is part of the text: address 21 gives "/dev/cu.usbmodem211".
        payload.comPortName = wxString::Format("/dev/cu.usbmodem%u1", device.address);
        payload.parentHubAddress = device.hub;
        payload.parentHubContainerID = device.container;
        payload.parentHubContainerIDPrefix = device.prefix;
        return payload;
    }

    // Combines the hub and connection chosen by the test with the fixed capture address and the
    // port name recorded in SetUp(). A test that wants another hub has to set captureHub before it
    // opens the viewer.
    OsDeviceBoundEventPayload capturePayload() const
    {
        PairingDevice capture = captureHub;
        capture.address = kCapture;
        OsDeviceBoundEventPayload payload = bound(capture, KVMIP::kCaptureDevice);
        payload.comPortName = captureRecord.comPortName;
        return payload;
    }

    // The default record is empty and gives a viewer without emulator. The returned pointer is
    // good only as long as the window lives; a test whose viewer closes itself keeps a weak
    // reference instead.
    KVMViewer* openViewer(const OsDeviceBoundEventPayload& emulator = {})
    {
        auto* viewer = new KVMViewer(&core, kvm.get(), 2, capturePayload(), {}, emulator);
        viewers.emplace_back(viewer);
        return viewer;
    }

    // Tells from the menu, not from the stored record, whether the viewer offers the ATX commands.
    // The menu is built anew for the question, so it reflects the viewer's state at that moment.
    static bool hasAtxMenu(const KVMViewer& viewer)
    {
        return viewer.buildOptionsMenu()->FindItem(KVMViewer::kAtxMenu) != nullptr;
    }

    OsDeviceBoundEventPayload captureRecord;
    // Hub 3 on connection 6 unless a test changes it; its address is not used.
    PairingDevice captureHub;
    // References to closed windows become empty by themselves, so entries need no removal.
    std::vector<wxWeakRef<KVMViewer>> viewers;
};

// Separates two decisions. At construction the viewer may ask to use a free dongle (the used
// column), and later it may take one that announces itself (the taken column). They differ for the
// dongle held by another client: nothing is asked for at first, yet address 21 is taken once it is
// bound here. With two candidates of equal standing the viewer asks the user and takes neither.
TEST_F(KVMViewerPairingTest, theTargetsAtxDongleIsChosenByNameOrByItsPlaceBehindTheHub)
{
    struct Row {
        const char* name;
        PairingDevice capture; // its hub and connection
        wxString targetName;
        std::vector<PairingDevice> dongles; // reported, then bound in order
        std::uint32_t used; // the address asked for at construction, 0 none
        bool message;
        std::uint32_t taken; // the address the viewer takes, 0 none
    };
    // The matching dongle reports hub address 41 against 40 here, so container id and prefix have
    // to win over the address. The row with prefix 3 turns this round: equal address and
    // container, yet no pairing.
    const PairingDevice containerHub { .hub = 40, .container = kContainer, .prefix = 2 };
    // Empty braces for the capture device mean hub 3 on the target's connection.
    const Row rows[] = {
        { "one unnamed behind a hub without container id", {}, "", { { .address = 21 } }, 21, false, 21 },
        { "one unnamed behind another hub", {}, "", { { .address = 21, .hub = 4 } }, 0, false, 0 },
        { "two unnamed on one hub", {}, "", { { .address = 21 }, { .address = 22 } }, 0, true, 0 },
        { "one unnamed behind the hub with its container id", containerHub, "",
            { { .address = 21, .hub = 41, .container = kContainer, .prefix = 2 } }, 21, false, 21 },
        { "one unnamed behind the container id with another prefix", containerHub, "",
            { { .address = 21, .hub = 40, .container = kContainer, .prefix = 3 } }, 0, false, 0 },
        { "one named after the target among unnamed ones", {}, "Rack 7",
            { { .address = 23, .nickname = "Rack 7", .hub = 9 }, { .address = 21 }, { .address = 22 } }, 23,
            false, 23 },
        { "one named after another target", {}, "Rack 7", { { .address = 21, .nickname = "Rack 8" } }, 0,
            false, 0 },
        { "one unnamed used by another client", {}, "",
            { { .address = 21, .state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound } }, 0, false,
            21 },
        { "one unnamed on another connection", {}, "",
            { { .address = 21, .connectionId = kPairingOtherConnection } }, 0, false, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        captureHub = row.capture;
        // The names are in place before the viewer opens, since its target name is checked right
        // after construction.
        listDevices(row.targetName, row.dongles);
        for (const PairingDevice& dongle : row.dongles)
            Bus::post(BUS_DEVICE_EVENT, report(dongle, KVMIP::kATXDongle));
        // The viewer looks for its dongle while it is constructed, so the controller has to know
        // the reports by then.
        ASSERT_TRUE(pumpUntil([&] { return kvm->atxEvents().size() == row.dongles.size(); }));

        // Listens from before the construction, because the request for a dongle or the message
        // may be posted from within it.
        BusSpy spy({ BUS_USE_DEVICE, BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, BUS_KVM_ATTACH_DONGLE });
        KVMViewer* viewer = openViewer();
        EXPECT_EQ(viewer->targetName(), row.targetName);
        pumpFor(kPairingQuietSpell);
        const auto use = spy.payload<QualifiedAddressPayload>(BUS_USE_DEVICE);
        EXPECT_EQ(spy.count(BUS_USE_DEVICE), row.used != 0 ? 1U : 0U);
        // A missing request has failed the count above; the check on the payload keeps that
        // failure from becoming a bad access.
        if (row.used != 0 && use) {
            EXPECT_EQ(use->address, row.used);
            EXPECT_EQ(use->connectionId, kTargetConnection);
        }
        EXPECT_EQ(spy.count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX), row.message ? 1U : 0U);
        if (const auto message = spy.payload<MessageBoxEvent>(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX)) {
            EXPECT_EQ(message->message,
                "Not sure what ATX Dongle to use, please right click and select Use on the adapter");
            EXPECT_EQ(message->style, 516);
        }

        // The client uses the dongles (the recording doubles answer every
        // later announcement too), and each announces itself.
        for (const PairingDevice& dongle : row.dongles)
            Bus::post(BUS_SERIAL_DEVICE_BOUND, bound(dongle, KVMIP::kATXDongle));
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_ATTACH_DONGLE) == row.dongles.size(); }));
        // The dongles are announced at this point; the spell gives a viewer that should refuse
        // them time to take one wrongly.
        pumpFor(kPairingQuietSpell);
        // Address 0 is the empty record of a viewer without ATX dongle.
        EXPECT_EQ(viewer->atxDevice().address, row.taken);
        EXPECT_EQ(hasAtxMenu(*viewer), row.taken != 0);

        // Destroy() sends no close event, so the stream is stopped by hand first.
        viewer->panel()->stopStream();
        viewer->Destroy();
        for (const PairingDevice& dongle : row.dongles) {
            // Same device, state 0: the controller forgets the report and the dongle it made.
            DeviceEvent gone = report(dongle, KVMIP::kATXDongle);
            gone.state = 0;
            Bus::post(BUS_DEVICE_EVENT, gone);
        }
        // The controller is shared by the rows. A dongle left over, say address 21, would be a
        // second candidate in the next row and change its outcome.
        ASSERT_TRUE(pumpUntil([&] { return kvm->atxEvents().empty() && kvm->dongles().empty(); }));
    }
}

// A viewer with both dongles gets one event per row. The table tells whether that event closes it,
// renames it or takes its ATX dongle away. A change counts only when address and connection both
// match, and a lost emulator closes the viewer while a lost ATX dongle does not.
TEST_F(KVMViewerPairingTest, theViewerFollowsItsTargetsReportsAndConnection)
{
    struct Row {
        const char* name;
        bool connection; // a connection event rather than a device report
        std::uint16_t connectionId;
        std::uint32_t address;
        std::uint8_t state;
        wxString nickname;
        bool closes;
        // A title given here is also expected as the nickname sent on to both dongles; an empty
        // one means that nothing is sent.
        wxString title; // empty: unchanged
        bool keepsAtx;
    };
    // How the viewer's own devices are reported while this client uses them. For the capture
    // device, attached without bound means it was let go, and the viewer closes.
    constexpr std::uint8_t kUsedHere = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    constexpr std::uint32_t kAtx = 21;
    const Row rows[] = {
        { "the target renamed", false, kTargetConnection, kCapture, kUsedHere, "Rack 9", false, "Rack 9",
            true },
        { "the target without nickname", false, kTargetConnection, kCapture, kUsedHere, "", false,
            "KVM Device", true },
        { "the target's name unchanged", false, kTargetConnection, kCapture, kUsedHere, "Rack 7", false, "",
            true },
        { "the capture device gone", false, kTargetConnection, kCapture, 0, "", true, "", true },
        { "the capture device free again", false, kTargetConnection, kCapture, DeviceEvent::kStateAttached,
            "", true, "", true },
        { "the emulator dongle gone", false, kTargetConnection, kEmulator, 0, "", true, "", true },
        { "the emulator dongle renamed", false, kTargetConnection, kEmulator, kUsedHere, "Rack 8", false, "",
            true },
        { "the ATX dongle under another target's name", false, kTargetConnection, kAtx, kUsedHere, "Rack 8",
            false, "", false },
        { "the ATX dongle under the target's name", false, kTargetConnection, kAtx, kUsedHere, "Rack 7",
            false, "", true },
        { "the ATX dongle gone", false, kTargetConnection, kAtx, 0, "", false, "", false },
        { "another device of the target's connection gone", false, kTargetConnection, 30, 0, "", false, "",
            true },
        { "the capture address on another connection gone", false, kPairingOtherConnection, kCapture, 0, "",
            false, "", true },
        { "another connection removed", true, kPairingOtherConnection, 0, ConnectionEvent::kStateClosed, "",
            false, "", true },
        { "the target's connection connecting", true, kTargetConnection, 0, ConnectionEvent::kStateConnecting,
            "", false, "", true },
        { "the target's connection removed", true, kTargetConnection, 0, ConnectionEvent::kStateClosed, "",
            true, "", true },
    };
    // Named after the target, so the viewer keeps it until a report gives it another name.
    const PairingDevice atx { .address = kAtx, .nickname = "Rack 7" };
    const OsDeviceBoundEventPayload emulator = bound({ .address = kEmulator }, KVMIP::kEmulatorDongle);
    const OsDeviceBoundEventPayload atxRecord = bound(atx, KVMIP::kATXDongle);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        listDevices("Rack 7", { atx });
        // Given its dongles as the controller and the announcement give
        // them, without the emulator's attachment.
        wxWeakRef<KVMViewer> viewer = openViewer();
        viewer->setEmulatorDevice(emulator);
        viewer->setAtxDevice(atxRecord);
        // The first title has to be there before the row's event, or a late one could pass for its
        // result.
        ASSERT_TRUE(pumpUntil([&] { return viewer->GetTitle() == "Rack 7"; }));

        // Starts after the set-up, so the counts belong to the row's event.
        BusSpy spy({ BUS_SET_DEVICE_NICKNAME, BUS_KVM_SETTINGS_SAVED });
        if (row.connection) {
            ConnectionEvent connection;
            connection.connectionId = row.connectionId;
            connection.state = row.state;
            Bus::post(BUS_CONNECTION_EVENT, connection);
        } else {
            // The report carries the capture device's product even for a dongle's address. Address
            // and connection are what tell the devices apart here.
            DeviceEvent event = report({ .address = row.address,
                                           .nickname = row.nickname,
                                           .connectionId = row.connectionId,
                                           .state = row.state },
                KVMIP::kCaptureDevice);
            Bus::post(BUS_DEVICE_EVENT, event);
        }
        if (row.closes) {
            // The weak reference turns empty when the frame is really deleted, not when it merely
            // hides.
            EXPECT_TRUE(pumpUntil([&] { return !viewer; }));
            continue;
        }
        const wxString title = row.title.empty() ? wxString("Rack 7") : row.title;
        // A row with an unchanged title passes here at once; the quiet spell and the check of the
        // target name after it catch a wrong rename.
        EXPECT_TRUE(pumpUntil([&] { return viewer->GetTitle() == title; })) << viewer->GetTitle();
        pumpFor(kPairingQuietSpell);
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->targetName(), title);
        EXPECT_EQ(viewer->atxDevice().address, row.keepsAtx ? kAtx : 0U);
        EXPECT_EQ(hasAtxMenu(*viewer), row.keepsAtx);
        // Losing the ATX dongle is announced once as a change of settings; a rename is not.
        EXPECT_EQ(spy.count(BUS_KVM_SETTINGS_SAVED), row.keepsAtx ? 0U : 1U);
        // A new name goes to both dongles, each named by its own record.
        if (row.title.empty()) {
            EXPECT_EQ(spy.count(BUS_SET_DEVICE_NICKNAME), 0U);
        } else {
            ASSERT_EQ(spy.count(BUS_SET_DEVICE_NICKNAME), 2U);
            // The emulator is told first, then the ATX dongle, and the payload numbers below rely
            // on that order.
            const OsDeviceBoundEventPayload* expected[] = { &emulator, &atxRecord };
            for (std::size_t n = 0; n < 2; ++n) {
                const auto sent = spy.payload<SetDeviceNicknamePayload>(BUS_SET_DEVICE_NICKNAME, n);
                ASSERT_TRUE(sent);
                EXPECT_EQ(sent->address, expected[n]->address);
                EXPECT_EQ(sent->connectionId, expected[n]->connectionId);
                EXPECT_EQ(sent->idVendor, expected[n]->idVendor);
                EXPECT_EQ(sent->idProduct, expected[n]->idProduct);
                EXPECT_EQ(sent->deviceSerial, expected[n]->deviceSerial);
                EXPECT_EQ(sent->nickname, row.title);
            }
        }
        viewer->panel()->stopStream();
        viewer->Destroy();
        pumpFor(10ms);
    }
}

// Runs with the real waiting time, so it covers the length of the wait as well as the order of the
// messages after it.
TEST_F(KVMViewerPairingTest, anEmulatorIsAttachedOnceItsDongleHadTimeToComeUp)
{
    // Stored before the viewer opens under the emulator's own key. The viewer still reports false
    // at first, because the setting is read for an emulator that is attached.
    core.configWriteBool("/KVM/Emulator_Jiggle.RACK-0001.SER12", true);
    const OsDeviceBoundEventPayload emulator = bound({ .address = kEmulator }, KVMIP::kEmulatorDongle);
    BusSpy spy({ BUS_DONGLE_STATE_QUERY, BUS_EMULATOR_QUERY_MOUSE_MODE, BUS_KVM_SETTINGS_SAVED });
    // Taken before the construction. The wait starts later than this, so a full wait can't measure
    // as too short.
    const auto opened = std::chrono::steady_clock::now();
    KVMViewer* viewer = openViewer(emulator);
    EXPECT_TRUE(viewer->attachedEmulatorSerial().empty());
    EXPECT_FALSE(viewer->keepAwake());

    // This message is the last of the three, so once it is there the two queries are in the spy
    // too.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 1; }, kAttachLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - opened,
        std::chrono::milliseconds(KVMViewer::kAttachWaitMilliseconds));
    EXPECT_EQ(spy.ids(),
        (std::vector<BusEventId> {
            BUS_DONGLE_STATE_QUERY, BUS_EMULATOR_QUERY_MOUSE_MODE, BUS_KVM_SETTINGS_SAVED }));
    const auto state = spy.payload<KVMIPDongleRequestPayload>(BUS_DONGLE_STATE_QUERY);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->connectionId, kTargetConnection);
    EXPECT_EQ(state->address, kEmulator);
    EXPECT_EQ(state->value, 0);
    EXPECT_TRUE(state->text.empty());
    const auto mode = spy.payload<KVMIPEmulatorRequestPayload>(BUS_EMULATOR_QUERY_MOUSE_MODE);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->connectionId, kTargetConnection);
    EXPECT_EQ(mode->address, kEmulator);
    EXPECT_EQ(mode->value, 0U);
    EXPECT_EQ(viewer->attachedEmulatorSerial(), "SER12");
    EXPECT_TRUE(viewer->keepAwake());
    const auto saved = spy.payload<QualifiedAddressPayload>(BUS_KVM_SETTINGS_SAVED);
    ASSERT_TRUE(saved);
    // The settings message names the viewer by its capture device, not by the emulator that was
    // attached.
    EXPECT_EQ(saved->address, kCapture);

    // A viewer without an emulator attaches nothing.
    KVMViewer::setSeams({ .attachWait = kUntimedAttachWait });
    // Drops what the first viewer posted, so the count below belongs to the one without emulator.
    spy.clear();
    openViewer();
    // 500 ms of waiting and 300 ms of quiet: a viewer that did start an attachment would have sent
    // its query by then.
    pumpFor(kUntimedAttachWait + kPairingQuietSpell);
    EXPECT_EQ(spy.count(BUS_DONGLE_STATE_QUERY), 0U);
}

// The attachment is still pending when the viewer closes. Nothing may be asked of the emulator for
// a window that is gone.
TEST_F(KVMViewerPairingTest, aViewerClosedDuringTheWaitAsksNothing)
{
    KVMViewer::setSeams({ .attachWait = kUntimedAttachWait });
    BusSpy spy({ BUS_DONGLE_STATE_QUERY, BUS_EMULATOR_QUERY_MOUSE_MODE });
    wxWeakRef<KVMViewer> viewer = openViewer(bound({ .address = kEmulator }, KVMIP::kEmulatorDongle));
    // Closed at once, however slowly the loop runs: the window goes at the
    // loop's next idle time, and its wait with it.
    viewer->Close();
    ASSERT_TRUE(pumpUntil([&] { return !viewer; }));
    // Runs 800 ms after the window went, past the 500 ms at which a surviving timer would fire.
    pumpFor(kUntimedAttachWait + kPairingQuietSpell);
    EXPECT_EQ(spy.count(BUS_DONGLE_STATE_QUERY), 0U);
    EXPECT_EQ(spy.count(BUS_EMULATOR_QUERY_MOUSE_MODE), 0U);
}

} // namespace
