// The KVM controller inside the real main window on a virtual display: the
// devices it records from the client driver's and the servers' events, the
// objects its factory makes and it destroys, the tree texts and images it
// posts, its hooks, and its dialog resource in three languages.

#include <algorithm>
#include <chrono>
#include <cstdio> // for std::printf
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusBindings.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "Dongle.h"
#include "DonglePeer.h"
#include "KVMIP.h"
#include "KVMIPATXGPIOResponsePayload.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KvmDoubles.h"
#include "KvmFakeDriver.h"
#include "KvmPartFactory.h"
#include "Language.h"
#include "MainFrame.h"
#include "OsDeviceBoundEventPayload.h"
#include "QVTreeCtrl.h"

namespace {

// Runs the KVM controller inside the main window's fixture, feeds it driver binds, device reports
// and LED events, and reads back its lists, the objects its factory made and the events it posted.
// SetUp only installs a maker; a test then calls makeKvm to start a controller, acts, lets
// settle() deliver what was posted, and checks. Most tests use a recording factory whose doubles
// log their making and destruction, while two use the program's own factory with real emulator
// dongles. The raw pointers to the controller and its factory are good only until
// stopController(), but the shared logs can be read after it.
constexpr std::uint16_t kConnection = 4;
constexpr std::uint16_t kOtherConnection = 5;
constexpr std::uint8_t kFree = DeviceEvent::kStateAttached;
// The rows below call kFree state 1 and kUsed state 3. State 0 stands for a device that is no
// longer attached.
constexpr std::uint8_t kUsed = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;

// The bus ids the controller binds.
const std::vector<BusEventId> kControllerIds { BUS_VIDEO_DEVICE_BOUND, BUS_AUDIO_DEVICE_BOUND,
    BUS_SERIAL_DEVICE_BOUND, BUS_CONNECTION_EVENT, BUS_DEVICE_EVENT, BUS_ATX_HDD_LED_CHANGED,
    BUS_ATX_POWER_LED_CHANGED, BUS_KVM_SET_DEVICE_TEXT, BUS_KVM_FIRMWARE_PROGRESS, BUS_CUSTOM_EVENT,
    BUS_ATX_POWER_LED_STATE };

// The expected lists show addresses in decimal: 0x101 is 257, 0x102 is 258, 0x201 is 513 and 0x301
// is 769.
OsDeviceBoundEventPayload emulatorAt(std::uint32_t address, std::uint16_t connectionId = kConnection)
{
    return kvmBoundDevice(connectionId, address, KVMIP::kEmulatorDongle, "EMU");
}

OsDeviceBoundEventPayload atxAt(std::uint32_t address, std::uint16_t connectionId = kConnection)
{
    return kvmBoundDevice(connectionId, address, KVMIP::kATXDongle, "ATX");
}

OsDeviceBoundEventPayload captureAt(std::uint32_t address, std::uint16_t connectionId = kConnection)
{
    return kvmBoundDevice(connectionId, address, KVMIP::kCaptureDevice, "CAP");
}

// Builds the server's report of the same device that a bind record describes, so that the
// controller can match the two by connection and address. A serial of its own lets a test tell two
// reports of one device apart.
DeviceEvent reportOf(const OsDeviceBoundEventPayload& device, std::uint8_t state, const wxString& serial = "")
{
    DeviceEvent event;
    event.connectionId = device.connectionId;
    event.address = device.address;
    event.idVendor = device.idVendor;
    event.idProduct = device.idProduct;
    event.state = state;
    event.deviceSerial = serial.empty() ? device.deviceSerial : serial;
    event.serverSerial = device.serverSerial;
    return event;
}

ConnectionEvent closed(std::uint16_t connectionId)
{
    return DeviceTreeFixture::server(connectionId, DeviceTreeFixture::kClosed);
}

KVMIPATXGPIOResponsePayload led(std::uint32_t address, std::int32_t value)
{
    KVMIPATXGPIOResponsePayload payload;
    payload.connectionId = kConnection;
    payload.address = address;
    payload.value = value;
    return payload;
}

// "connection/address serial" of each record, to compare lists.
template <class Records> std::vector<std::string> listed(const Records& records)
{
    // Works for bind records and for device reports alike, as both have these three members. The
    // order of the list is kept, because some rows check it.
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(std::to_string(record.connectionId) + "/" + std::to_string(record.address) + " "
            + record.deviceSerial.utf8_string());
    return out;
}

// Lists connection, address and product, with "none" added if a dongle has no object: an emulator
// with its object at 0x101 on connection 4 reads "4/257 1".
std::vector<std::string> listedDongles(const KVMIP& kvm)
{
    std::vector<std::string> out;
    for (const KVMIP::BoundDongle& dongle : kvm.dongles())
        out.push_back(std::to_string(dongle.device.connectionId) + "/" + std::to_string(dongle.device.address)
            + " " + std::to_string(dongle.product) + (dongle.object ? "" : " none"));
    return out;
}

// Counts each controller id it sees; bound before the controller, it runs
// after it, so it sees what the controller passed on.
class SecondBinder : public wxEvtHandler {
public:
    SecondBinder()
    {
        for (const BusEventId id : kControllerIds)
            bindings_.bind(id, &SecondBinder::count, this);
    }
    std::vector<BusEventId> seen;

private:
    void count(wxThreadEvent& event)
    {
        // Lets the event go on to other handlers, so that counting it changes nothing for them.
        event.Skip();
        seen.push_back(static_cast<BusEventId>(event.GetId()));
    }
    BusBindings bindings_;
};

class KVMIPControllerTest : public DeviceTreeFixture {
protected:
    void SetUp() override
    {
        DeviceTreeFixture::SetUp();
        // Runs once for each controller started, so calls, life and recording then belong to the
        // newest factory. They are taken before the factory moves into the controller.
        KvmPartFactory::setMaker([this](Application& application) {
            auto factory = std::make_unique<RecordingDeviceFactory>();
            calls = factory->calls;
            life = factory->life;
            recording = factory.get();
            auto made = std::make_unique<KVMIP>(application, std::move(factory));
            kvm = made.get();
            return made;
        });
    }

    void TearDown() override
    {
        // The maker captures this fixture and must not outlive it. The language is set back as
        // well, because the dialog test changes it for the whole process.
        KvmPartFactory::setMaker({});
        DeviceTreeFixture::TearDown();
        setCurrentLanguage("");
    }

    void makeKvm()
    {
        makeAndStartController();
        // A fatal failure here leaves only this helper, so tests call it within
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_NE(kvm, nullptr);
    }

    void postAll(const std::vector<std::function<void()>>& posts)
    {
        for (const auto& post : posts)
            post();
        settle();
    }

    // Set by the maker and owned by the main window's side. It dangles after stopController(), so
    // a test that starts another controller clears it first; otherwise the check in makeKvm could
    // pass on the old value.
    KVMIP* kvm = nullptr;
    RecordingDeviceFactory* recording = nullptr;
    // Shared with the factory, so the lists can still be read after the controller has destroyed
    // the factory.
    std::shared_ptr<std::vector<RecordingDeviceFactory::Made>> calls;
    std::shared_ptr<KvmDoubleLife> life;
    KvmFakeDriver driver;
};

// --- the Part's edge cases, one row each -------------------------------------------

struct ControllerRow {
    // One case: act posts its events, the loop lets them be delivered, and check looks at the
    // lists and at what the spy caught.
    const char* name;
    std::function<void(KvmFakeDriver&, KVMIP&)> act;
    std::function<void(const KVMIP&, const BusSpy&)> check;
};

TEST_F(KVMIPControllerTest, recordsDropsAndPostsAsTheDevicesAndLedsSay)
{
    // The rows' lambdas hold these records by reference, so they must be declared before the rows
    // and outlive them.
    const OsDeviceBoundEventPayload emulator = emulatorAt(0x101);
    const OsDeviceBoundEventPayload otherEmulator = emulatorAt(0x102);
    const OsDeviceBoundEventPayload atx = atxAt(0x201);
    const OsDeviceBoundEventPayload capture = captureAt(0x301);
    // Gives the images posted so far in their order, as the numbers' texts, so that a row can
    // check a whole sequence at once.
    const auto images = [](const BusSpy& spy) {
        std::vector<std::string> out;
        for (std::size_t n = 0; n < spy.count(BUS_SET_TREE_ITEM_IMAGE); ++n)
            out.push_back(
                spy.payload<AddressConnIdStringPayload>(BUS_SET_TREE_ITEM_IMAGE, n)->string.utf8_string());
        return out;
    };
    const auto texts = [](const BusSpy& spy) {
        std::vector<std::string> out;
        for (std::size_t n = 0; n < spy.count(BUS_SET_TREE_ITEM_TEXT); ++n)
            out.push_back(
                spy.payload<AddressConnIdStringPayload>(BUS_SET_TREE_ITEM_TEXT, n)->string.utf8_string());
        return out;
    };

    const std::vector<ControllerRow> rows {
        { "two reports of one device leave one, the later, at the end",
            [&](KvmFakeDriver&, KVMIP&) {
                // The second report of 0x101 replaces the first and goes to the end, so 258 comes
                // before 257 in the result, and the serial "second" shows which report was kept.
                Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kUsed, "first"));
                Bus::post(BUS_DEVICE_EVENT, reportOf(otherEmulator, kUsed));
                Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kUsed, "second"));
            },
            [&](const KVMIP& kvm, const BusSpy&) {
                EXPECT_EQ(
                    listed(kvm.emulatorEvents()), (std::vector<std::string> { "4/258 EMU", "4/257 second" }));
            } },
        { "state 3 drops nothing",
            [&](KvmFakeDriver& driver, KVMIP&) {
                // Bound and reported in use: the bind record, the dongle object and the report
                // must all stay side by side.
                driver.bindSerial(emulator);
                Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kUsed));
            },
            [&](const KVMIP& kvm, const BusSpy&) {
                EXPECT_EQ(listed(kvm.boundDevices()), std::vector<std::string> { "4/257 EMU" });
                EXPECT_EQ(listedDongles(kvm), std::vector<std::string> { "4/257 1" });
                EXPECT_EQ(listed(kvm.emulatorEvents()), std::vector<std::string> { "4/257 EMU" });
            } },
        { "state 1 drops the device, then records its report",
            [&](KvmFakeDriver& driver, KVMIP& kvm) {
                driver.bindVideo(capture);
                driver.bindAudio(capture);
                driver.bindSerial(emulator);
                // Puts a report of the capture device on record first, so the later one in state 1
                // has something to replace.
                Bus::post(BUS_DEVICE_EVENT, reportOf(capture, kUsed));
                // The passthrough is tied to the emulator's record, so it has to go when that
                // device is dropped.
                kvm.setKeyboardPassthrough(emulator, kvm.factory().makeKeyboardPassthrough(emulator));
                Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kFree));
                Bus::post(BUS_DEVICE_EVENT, reportOf(capture, kFree));
            },
            [&](const KVMIP& kvm, const BusSpy&) {
                EXPECT_TRUE(kvm.boundDevices().empty());
                EXPECT_TRUE(kvm.audioDevices().empty());
                EXPECT_TRUE(kvm.dongles().empty());
                EXPECT_EQ(kvm.keyboardPassthrough().object, nullptr);
                // The device is gone from the bound lists, yet its latest report stays, because a
                // free device is still attached to the server.
                EXPECT_EQ(listed(kvm.emulatorEvents()), std::vector<std::string> { "4/257 EMU" });
                EXPECT_EQ(listed(kvm.captureEvents()), std::vector<std::string> { "4/769 CAP" });
            } },
        { "state 0 drops the device and its report, and records nothing",
            [&](KvmFakeDriver& driver, KVMIP&) {
                driver.bindSerial(atx);
                Bus::post(BUS_DEVICE_EVENT, reportOf(atx, kUsed));
                Bus::post(BUS_DEVICE_EVENT, reportOf(atx, 0));
            },
            [&](const KVMIP& kvm, const BusSpy& spy) {
                EXPECT_TRUE(kvm.boundDevices().empty());
                EXPECT_TRUE(kvm.atxEvents().empty());
                EXPECT_TRUE(kvm.dongles().empty());
                // Neither the report in use nor the one in state 0 posts an image; the last row
                // shows that a free ATX dongle does get one.
                EXPECT_EQ(spy.count(BUS_SET_TREE_ITEM_IMAGE), 0u);
            } },
        { "a device bound twice loses one entry per event, all at its connection's end",
            [&](KvmFakeDriver& driver, KVMIP&) {
                driver.bindSerial(emulator);
                driver.bindSerial(emulator);
                driver.bindSerial(emulator);
                Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kFree));
            },
            [&](const KVMIP& kvm, const BusSpy&) {
                // Three binds make three entries and three objects. One free report takes away one
                // of each, which leaves two.
                EXPECT_EQ(
                    listed(kvm.boundDevices()), (std::vector<std::string> { "4/257 EMU", "4/257 EMU" }));
                EXPECT_EQ(kvm.dongles().size(), 2u);
            } },
        { "the connection's end takes every entry of it and leaves the reports",
            [&](KvmFakeDriver& driver, KVMIP& kvm) {
                driver.bindSerial(emulator);
                driver.bindSerial(emulator);
                // The same address on another connection. It must survive, which shows that
                // entries are matched by connection and not by address alone.
                driver.bindSerial(emulatorAt(0x101, kOtherConnection));
                driver.bindVideo(capture);
                driver.bindAudio(capture);
                Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kUsed));
                kvm.setKeyboardPassthrough(emulator, kvm.factory().makeKeyboardPassthrough(emulator));
                Bus::post(BUS_CONNECTION_EVENT, closed(kConnection));
            },
            [&](const KVMIP& kvm, const BusSpy&) {
                EXPECT_EQ(listed(kvm.boundDevices()), std::vector<std::string> { "5/257 EMU" });
                EXPECT_TRUE(kvm.audioDevices().empty());
                EXPECT_EQ(listedDongles(kvm), std::vector<std::string> { "5/257 1" });
                EXPECT_EQ(kvm.keyboardPassthrough().object, nullptr);
                // Closing the connection clears what was bound over it but not the recorded
                // reports, unlike a report in state 0.
                EXPECT_EQ(listed(kvm.emulatorEvents()), std::vector<std::string> { "4/257 EMU" });
            } },
        { "power LED answers and changes give the lit or dark image",
            [&](KvmFakeDriver&, KVMIP&) {
                Bus::post(BUS_ATX_POWER_LED_STATE, led(0x201, 1));
                Bus::post(BUS_ATX_POWER_LED_STATE, led(0x201, 0));
                // A state answer of 1 gives the lit image, but in a change event only 3 does; 0, 1
                // and 2 all give the dark one.
                for (const std::int32_t value : { 3, 0, 1, 2 })
                    Bus::post(BUS_ATX_POWER_LED_CHANGED, led(0x201, value));
                Bus::post(BUS_ATX_HDD_LED_CHANGED, led(0x201, 5));
            },
            [&](const KVMIP&, const BusSpy& spy) {
                // Two answers and four changes make six images. The disk LED's event adds none.
                EXPECT_EQ(images(spy), (std::vector<std::string> { "23", "22", "23", "22", "22", "22" }));
                EXPECT_EQ(spy.payload<AddressConnIdStringPayload>(BUS_SET_TREE_ITEM_IMAGE)->address, 0x201u);
            } },
        { "firmware texts and progress label the item",
            [&](KvmFakeDriver&, KVMIP&) {
                Bus::post(
                    BUS_KVM_SET_DEVICE_TEXT, AddressConnIdStringPayload(0x101, kConnection, "Updating"));
                Bus::post(BUS_KVM_FIRMWARE_PROGRESS, AddressConnIdStringPayload(0x101, kConnection, "42"));
                Bus::post(BUS_KVM_FIRMWARE_PROGRESS, AddressConnIdStringPayload(0x101, kConnection, "100"));
            },
            [&](const KVMIP&, const BusSpy& spy) {
                // A text is passed on as it came, "42" gets a percent sign, and "100" empties the
                // text so that the finished progress no longer shows.
                EXPECT_EQ(texts(spy), (std::vector<std::string> { "Updating", "42%", "" }));
            } },
        { "the other vendor's serial device is recorded and nothing more",
            [&](KvmFakeDriver& driver, KVMIP&) {
                // Of this vendor's two serial devices only product 0x000A is recorded. The third
                // line binds an emulator dongle's product as video, which is not recorded either.
                driver.bindSerial(kvmBoundDevice(kConnection, 0x401, 0x000A, "PICO", 0x2E8A));
                driver.bindSerial(kvmBoundDevice(kConnection, 0x402, 0x0009, "OTHER", 0x2E8A));
                driver.bindVideo(kvmBoundDevice(kConnection, 0x403, KVMIP::kEmulatorDongle, "NOT VIDEO"));
            },
            [&](const KVMIP& kvm, const BusSpy& spy) {
                EXPECT_EQ(listed(kvm.boundDevices()), std::vector<std::string> { "4/1025 PICO" });
                EXPECT_TRUE(kvm.dongles().empty());
                EXPECT_EQ(spy.count(BUS_KVM_ATTACH_DONGLE), 0u);
            } },
        { "a free ATX dongle gets the neutral image",
            [&](KvmFakeDriver&, KVMIP&) { Bus::post(BUS_DEVICE_EVENT, reportOf(atx, kFree)); },
            [&](const KVMIP& kvm, const BusSpy& spy) {
                // The neutral image 21 differs from the lit 23 and the dark 22 of the LED row, as
                // a free dongle has no LED state to show.
                EXPECT_EQ(images(spy), std::vector<std::string> { "21" });
                EXPECT_EQ(listed(kvm.atxEvents()), std::vector<std::string> { "4/513 ATX" });
            } },
    };

    for (const ControllerRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(makeKvm());
        // Made after the controller has started, so that events from its start are not counted in
        // the row.
        BusSpy spy { BUS_SET_TREE_ITEM_IMAGE, BUS_SET_TREE_ITEM_TEXT, BUS_KVM_ATTACH_DONGLE };
        row.act(driver, *kvm);
        settle();
        row.check(*kvm, spy);
        // Each row gets a controller of its own, so no list carries over from one row to the next.
        stopController();
        kvm = nullptr;
    }
}

TEST_F(KVMIPControllerTest, aHandlerBoundBeforeItSeesEveryEventItHandled)
{
    // Must be made before the controller: the handler bound later runs first, and this one gets an
    // event only if the controller skipped it.
    SecondBinder second;
    ASSERT_NO_FATAL_FAILURE(makeKvm());
    const OsDeviceBoundEventPayload emulator = emulatorAt(0x101);
    driver.bindVideo(captureAt(0x301));
    driver.bindAudio(captureAt(0x301));
    driver.bindSerial(emulator);
    // Closes the other connection, which has no devices here, so the event is handled without
    // dropping the ones just bound.
    Bus::post(BUS_CONNECTION_EVENT, closed(kOtherConnection));
    Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, kUsed));
    Bus::post(BUS_ATX_HDD_LED_CHANGED, led(0x201, 1));
    Bus::post(BUS_ATX_POWER_LED_CHANGED, led(0x201, 3));
    Bus::post(BUS_KVM_SET_DEVICE_TEXT, AddressConnIdStringPayload(0x101, kConnection, "x"));
    Bus::post(BUS_KVM_FIRMWARE_PROGRESS, AddressConnIdStringPayload(0x101, kConnection, "1"));
    Bus::post(BUS_CUSTOM_EVENT);
    Bus::post(BUS_ATX_POWER_LED_STATE, led(0x201, 1));
    settle();
    std::vector<BusEventId> seen = second.seen;
    std::sort(seen.begin(), seen.end());
    std::vector<BusEventId> all = kControllerIds;
    std::sort(all.begin(), all.end());
    // Each of the eleven ids was posted once. Both lists are sorted because the order does not
    // matter, and a missing or doubled id still makes them differ.
    EXPECT_EQ(seen, all);
}

// --- the factory ----------------------------------------------------------------------

TEST_F(KVMIPControllerTest, makesTheDongleObjectsOfBoundDongleAndDestroysThemWithTheirDevice)
{
    ASSERT_NO_FATAL_FAILURE(makeKvm());
    BusSpy spy { BUS_KVM_ATTACH_DONGLE };
    const OsDeviceBoundEventPayload emulator = emulatorAt(0x101);
    const OsDeviceBoundEventPayload atx = atxAt(0x201);
    const OsDeviceBoundEventPayload otherAtx = atxAt(0x201, kOtherConnection);
    driver.bindSerial(emulator);
    driver.bindSerial(atx);
    driver.bindSerial(otherAtx);
    settle();

    // The hub manager first, then one object per dongle, each from a copy
    // of its record.
    ASSERT_EQ(calls->size(), 4u);
    EXPECT_EQ((*calls)[0].kind, "hub");
    EXPECT_EQ((*calls)[1].kind, "emulator");
    EXPECT_EQ((*calls)[1].device.comPortName, emulator.comPortName);
    EXPECT_EQ((*calls)[2].kind, "atx");
    EXPECT_EQ((*calls)[2].device.deviceSerial, atx.deviceSerial);
    // Both ATX dongles have address 0x201, so it is the connection that keeps their entries apart.
    EXPECT_EQ(listedDongles(*kvm), (std::vector<std::string> { "4/257 1", "4/513 7", "5/513 7" }));
    // Each ATX bind is announced with its record.
    ASSERT_EQ(spy.count(BUS_KVM_ATTACH_DONGLE), 2u);
    EXPECT_EQ(spy.payload<OsDeviceBoundEventPayload>(BUS_KVM_ATTACH_DONGLE)->address, 0x201u);
    EXPECT_EQ(
        spy.payload<OsDeviceBoundEventPayload>(BUS_KVM_ATTACH_DONGLE, 1)->connectionId, kOtherConnection);
    // The doubles answer as the dongles would: the announcement reaches
    // the ATX doubles.
    Bus::post(BUS_ATX_ANNOUNCE);
    settle();
    // Both ATX doubles answer the announcement, which adds two events to the two from the binds.
    EXPECT_EQ(spy.count(BUS_KVM_ATTACH_DONGLE), 4u);

    // The emulator double answers the state and mouse-mode queries with
    // what the test set.
    BusSpy answers { BUS_DONGLE_STATE_REPLY, BUS_EMULATOR_MOUSE_MODE };
    ASSERT_NE(recording->lastEmulator, nullptr);
    // Values that a reply could not carry by chance, as the test compares them with what comes
    // back over the bus.
    recording->lastEmulator->state = 0x03;
    recording->lastEmulator->mouseMode = 1;
    KVMIPDongleRequestPayload stateQuery;
    stateQuery.connectionId = kConnection;
    stateQuery.address = 0x101;
    Bus::post(BUS_DONGLE_STATE_QUERY, stateQuery);
    KVMIPEmulatorRequestPayload modeQuery;
    modeQuery.connectionId = kConnection;
    modeQuery.address = 0x101;
    Bus::post(BUS_EMULATOR_QUERY_MOUSE_MODE, modeQuery);
    settle();
    // payload gives nothing if no such event came, so it is asserted before it is dereferenced.
    ASSERT_TRUE(answers.payload<KVMIPDongleStatePayload>(BUS_DONGLE_STATE_REPLY));
    EXPECT_EQ(answers.payload<KVMIPDongleStatePayload>(BUS_DONGLE_STATE_REPLY)->state, 0x03);
    ASSERT_TRUE(answers.payload<KVMIPEmulatorMouseModePayload>(BUS_EMULATOR_MOUSE_MODE));
    EXPECT_EQ(answers.payload<KVMIPEmulatorMouseModePayload>(BUS_EMULATOR_MOUSE_MODE)->mouseMode, 1);
    EXPECT_EQ(recording->lastEmulator->count(BUS_EMULATOR_QUERY_MOUSE_MODE), 1u);

    kvm->setKeyboardPassthrough(emulator, kvm->factory().makeKeyboardPassthrough(emulator));
    Bus::post(BUS_DEVICE_EVENT, reportOf(emulator, 0));
    settle();
    // The dongle object goes before the passthrough that was set for the same device.
    EXPECT_EQ(life->destroyed, (std::vector<std::string> { "emulator EMU", "passthrough EMU" }));
    Bus::post(BUS_CONNECTION_EVENT, closed(kOtherConnection));
    settle();
    EXPECT_EQ(life->destroyed.back(), "atx ATX");
    // Both ATX doubles log the serial "ATX", so the destruction log cannot tell which one went.
    // This list shows that the one on connection 4 is left.
    EXPECT_EQ(listedDongles(*kvm), std::vector<std::string> { "4/513 7" });

    // What is left goes with the controller.
    stopController();
    // Everything the factory made has been destroyed once the controller is gone, the hub manager
    // included.
    EXPECT_EQ(life->made.size(), life->destroyed.size());
}

// --- the hooks ---------------------------------------------------------------------------

TEST_F(KVMIPControllerTest, registersItsHooksWhileItLivesAndGivesKvmDevicesTheirImages)
{
    // Made before the controller so that it is still there to catch the removal events the
    // controller posts at its end.
    BusSpy spy { BUS_REMOVE_DEVICE_MENU_HOOK, BUS_REMOVE_DEVICE_EVENT_HOOK, BUS_REMOVE_OS_DEVICE_BOUND_HOOK };
    ASSERT_NO_FATAL_FAILURE(makeKvm());
    // The devices below need their server in the tree first, or there would be no branch to find
    // them in.
    post(server(kConnection, kConnected, "srv", "QS-KVM"));
    // Registered with the controller as their owner.
    const auto owner
        = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(static_cast<wxObject*>(kvm)));
    // The hooks are keyed by the owner's address as a wxObject. The pointer is cast to that base
    // first, because a base class part can have another address than the whole object.
    EXPECT_EQ(controller->deviceMenuHooks.count(owner), 1u);
    EXPECT_EQ(controller->osDeviceBoundHooks.count(owner), 1u);
    EXPECT_EQ(model().deviceEventHooks.count(owner), 1u);

    // The tree's images of the maker's products; others keep the tree's.
    struct ImageRow {
        std::uint16_t product;
        int image; // -1: the tree's own
    };
    // Starts at a value that no row uses, meaning that the tree's own image is not known yet.
    int plainImage = -2;
    for (const ImageRow& row :
        std::vector<ImageRow> { { 3, 19 }, { 1, 20 }, { 7, 21 }, { 2, -1 }, { 4, -1 } }) {
        // Adding the product number gives each row an address of its own, so no row changes the
        // item of an earlier one.
        DeviceEvent event
            = reportOf(kvmBoundDevice(kConnection, 0x500 + row.product, row.product, "X"), kFree);
        event.product = "KVM part";
        event.numConfigurations = 1;
        event.firstInterfaceClass = 0xFF;
        post(event);
        const wxTreeItemId item
            = model().findTreeItem(tree().GetRootItem(), kConnection, 0x500 + row.product);
        ASSERT_TRUE(item.IsOk()) << row.product;
        if (row.image >= 0) {
            EXPECT_EQ(tree().GetItemImage(item), row.image) << row.product;
        } else {
            // Product 2 supplies the tree's own image, and product 4 must then get the same one.
            if (plainImage == -2)
                plainImage = tree().GetItemImage(item);
            EXPECT_EQ(tree().GetItemImage(item), plainImage) << row.product;
        }
    }
    // Any product of the maker is a KVM device; the serial port then stays
    // out of the label. Another vendor's port is added.
    EXPECT_TRUE(kvm->isKVMDevice(kvmBoundDevice(kConnection, 1, 0x0004, "H")));
    // Has the emulator dongle's product number but another vendor, so it shows that the vendor
    // decides.
    EXPECT_FALSE(kvm->isKVMDevice(kvmBoundDevice(kConnection, 1, 0x0001, "H", 0x10C4)));

    // Kept only to compare addresses below; it is not dereferenced after the controller is gone.
    KVMIP* const gone = kvm;
    stopController();
    settle();
    EXPECT_EQ(spy.ids(),
        (std::vector<BusEventId> {
            BUS_REMOVE_DEVICE_MENU_HOOK, BUS_REMOVE_DEVICE_EVENT_HOOK, BUS_REMOVE_OS_DEVICE_BOUND_HOOK }));
    for (const BusSpy::Seen& seen : spy.seen())
        EXPECT_EQ(seen.object, gone);
    // Unbound: events after its end reach nothing of it.
    driver.bindSerial(emulatorAt(0x101));
    // With a live controller the bind and this report would add to its lists and have an emulator
    // object made. The count of made objects must stay at one.
    Bus::post(BUS_DEVICE_EVENT, reportOf(emulatorAt(0x101), kFree));
    settle();
    EXPECT_EQ(calls->size(), 1u); // the hub manager alone
}

TEST_F(KVMIPControllerTest, theProgramsEmulatorDongleKeepsItsModeInsideTheKvmGroup)
{
    // The program's own factory: a real emulator dongle, whose port is not
    // there, so its link stays closed.
    KvmPartFactory::setMaker([this](Application& application) {
        auto made = KVMIP::create(application);
        kvm = static_cast<KVMIP*>(made.get());
        return made;
    });
    ASSERT_NO_FATAL_FAILURE(makeKvm());
    OsDeviceBoundEventPayload emulator = emulatorAt(0x101);
    // Both serials hold slashes and dots, which would act as path steps if they went into a
    // configuration key as they are.
    emulator.serverSerial = "srv/..";
    emulator.deviceSerial = "../../General/AutoFind";
    driver.bindSerial(emulator);
    settle();
    ASSERT_EQ(kvm->dongles().size(), 1u);
    ASSERT_NE(kvm->dongles().front().object, nullptr);

    // Counted after the bind, so that only the key written by the mode change makes a difference.
    const std::size_t keysBefore = application.size();
    KVMIPEmulatorRequestPayload setMode;
    setMode.connectionId = kConnection;
    setMode.address = 0x101;
    setMode.value = 1;
    Bus::post(BUS_EMULATOR_SET_MOUSE_MODE, setMode);
    settle();
    // Slashes become %2F and dots become %2E inside each serial, so "srv/.." turns into
    // "srv%2F%2E%2E". The plain dot between the two parts is the separator, and the key stays one
    // level below /KVM.
    EXPECT_EQ(application.configReadString(
                  "/KVM/Emulator_MouseMode.srv%2F%2E%2E.%2E%2E%2F%2E%2E%2FGeneral%2FAutoFind", "(absent)"),
        "1");
    EXPECT_EQ(application.size(), keysBefore + 1);
    // The key that the unescaped serial would have led to has not been written.
    EXPECT_EQ(application.configReadString("/General/AutoFind", "(absent)"), "(absent)");
}

// The program ends with two emulator dongles, the first of them silent:
// each lets go of the key it holds, the answering one's release reaches
// its dongle though the line loses it once, and the end waits about one
// dongle's drain limit, not one for each. Before, the silent dongle used
// up the one limit the two shared, and the answering one's release went
// with its link.
TEST_F(KVMIPControllerTest, theProgramsEndLetsGoAtEveryDongleWithinOneDrainLimit)
{
    KvmPartFactory::setMaker([this](Application& application) {
        auto made = KVMIP::create(application);
        kvm = static_cast<KVMIP*>(made.get());
        return made;
    });
    DonglePeer silentPeer;
    DonglePeer answeringPeer;
    ASSERT_NO_FATAL_FAILURE(makeKvm());
    OsDeviceBoundEventPayload silent = emulatorAt(0x101);
    // Points the dongle at the peer's port, so the real emulator object opens a link that this
    // test can watch and disturb.
    silent.comPortName = wxString::FromUTF8(silentPeer.path());
    OsDeviceBoundEventPayload answering = emulatorAt(0x102);
    answering.comPortName = wxString::FromUTF8(answeringPeer.path());
    driver.bindSerial(silent);
    driver.bindSerial(answering);
    settle();
    ASSERT_EQ(kvm->dongles().size(), 2u);

    const std::string keyDown = "7:0100040000000000";
    const std::string allUp = "7:0100000000000000";
    // The same key goes down at both dongles, so each has something to let go of when the program
    // ends.
    for (const std::uint32_t address : { 0x101u, 0x102u }) {
        KVMIPEmulatorRequestPayload key;
        key.connectionId = kConnection;
        key.address = address;
        key.keys = { 0x04 };
        Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, key);
    }
    // Searches all frames the peer has taken so far, so it does not matter what else was sent
    // around the one looked for.
    const auto took = [](const DonglePeer& peer, const std::string& frame) {
        const std::vector<std::string> frames = peer.frames();
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    };
    // Both key-downs must have arrived before the line is disturbed, or the end would have no held
    // key to release.
    ASSERT_TRUE(pumpUntil([&] { return took(silentPeer, keyDown) && took(answeringPeer, keyDown); }))
        << silentPeer.output() << answeringPeer.output();
    silentPeer.step("silent 5000");
    // Waits until the peer has dropped something, which shows that its silence has begun before
    // the controller is stopped.
    ASSERT_TRUE(pumpUntil([&] { return !silentPeer.events("dropped").empty(); })) << silentPeer.output();
    // Makes the answering peer lose one frame, so the release can arrive only if it is sent again
    // within the drain limit.
    answeringPeer.step("drop 1");
    ASSERT_TRUE(pumpUntil([&] { return !answeringPeer.events("step").empty(); })) << answeringPeer.output();

    // A steady clock is used because a change of the system time would spoil the measurement.
    const auto started = std::chrono::steady_clock::now();
    stopController();
    const auto took_ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    RecordProperty("endMs", static_cast<int>(took_ms.count()));
    std::printf("the program's end with a silent and an answering dongle took %lld ms\n",
        static_cast<long long>(took_ms.count()));

    const std::vector<std::string> frames = answeringPeer.frames();
    const auto down = std::find(frames.begin(), frames.end(), keyDown);
    ASSERT_NE(down, frames.end());
    // Searches from the key-down onwards, so an all-up frame sent before it, for example when the
    // link was opened, does not count as the release.
    EXPECT_TRUE(std::find(down, frames.end(), allUp) != frames.end()) << answeringPeer.output();
    // The silent one's was sent and never taken.
    const std::vector<std::string> silentFrames = silentPeer.frames();
    // The key-down is known to be in this list from the wait above, so reaching the end means that
    // no release was taken after it.
    EXPECT_TRUE(std::find(std::find(silentFrames.begin(), silentFrames.end(), keyDown), silentFrames.end(), allUp)
        == silentFrames.end());
    // One limit, and room for stopping the links and the controller.
    EXPECT_LT(took_ms, Dongle::kGoingDrainLimit + std::chrono::milliseconds { 400 });
}

TEST_F(KVMIPControllerTest, theServiceFrontEndHasNone)
{
    // Set before the controller is started, because the choice whether to make a KVM part falls
    // there.
    application.serviceFrontEnd = true;
    BusSpy spy { BUS_ADD_DEVICE_MENU_HOOK };
    // Called directly, as makeKvm would fail on the missing controller that this test expects.
    makeAndStartController();
    EXPECT_EQ(kvm, nullptr);
    EXPECT_EQ(spy.count(BUS_ADD_DEVICE_MENU_HOOK), 0u);
}

// --- the dialog resource -------------------------------------------------------------------

TEST_F(KVMIPControllerTest, theSettingsDialogLoadsWithItsTextsInEachLanguage)
{
    struct LanguageRow {
        const char* code;
        const char* format;
        const char* remember;
    };
    // French expects the English texts, so the row checks the fallback for a language that has
    // none of its own for these labels.
    for (const LanguageRow& row : std::vector<LanguageRow> {
             { "EN-US", "Image Format", "Remember" },
             { "ZH-CN", "视频参数", "记住" },
             { "FR-FR", "Image Format", "Remember" },
         }) {
        SCOPED_TRACE(row.code);
        // The language comes before the controller and the dialog, so that both are made with it
        // in force.
        setCurrentLanguage(row.code);
        ASSERT_NO_FATAL_FAILURE(makeKvm());
        // Loads by resource name and gives null if the name is unknown, so this also shows that
        // the controller has brought its resource in.
        wxDialog* dialog = wxXmlResource::Get()->LoadDialog(&frame(), "KVMSettingsDialog");
        ASSERT_NE(dialog, nullptr);
        // Finds the control by its name in the resource and casts it to the given class. A renamed
        // control, or one of another class, gives null.
        auto* format = XRCCTRL(*dialog, "imageFormatLabel", wxStaticText);
        auto* remember = XRCCTRL(*dialog, "rememberResolutionCheckBox", wxCheckBox);
        ASSERT_NE(format, nullptr);
        ASSERT_NE(remember, nullptr);
        // Looked up as a plain window, because only its presence matters here and not its class.
        EXPECT_NE(XRCCTRL(*dialog, "formatChoice", wxWindow), nullptr);
        EXPECT_EQ(format->GetLabel().utf8_string(), row.format);
        EXPECT_EQ(remember->GetLabel().utf8_string(), row.remember);
        EXPECT_FALSE(remember->GetValue());
        // Destroy is the toolkit's way to remove a top-level window; it leaves the deletion until
        // pending events have been handled.
        dialog->Destroy();
        // A second controller loads its resource again.
        stopController();
        kvm = nullptr;
    }
}

} // namespace
