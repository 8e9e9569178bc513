/*
 * Checks how the records posted on the bus behave when they are copied, and that each arrives
 * unchanged when another thread posts it. Records that own bytes must copy them deeply, while
 * records that point at a waiting thread's objects must go on pointing at the same ones. The last
 * test combines this with the bus: a worker posts one record under each id, the records die, and a
 * receiver on the main thread checks one telling field of each copy and counts the matches.
 */
#include <condition_variable>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "AppExitRequestPayload.h"
#include "AvailableGadgetsPayload.h"
#include "BindAckEvent.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ClearAutoUsePayload.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "EmulateDeviceDisconnectPayload.h"
#include "EncryptedRequest.h"
#include "GetPasswordPayload.h"
#include "IPCRequestPayload.h"
#include "KVMIPATXGPIORequestPayload.h"
#include "KVMIPATXGPIOResponsePayload.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KVMIPSetResolutionPayload.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "ListReverseClientsAckPayload.h"
#include "LookupStateChangePayload.h"
#include "LookupStateControlEvent.h"
#include "MessageBoxEvent.h"
#include "Mutex.h"
#include "OSDeviceAddedPayload.h"
#include "OsDeviceBoundEventPayload.h"
#include "PortPowerControlAckPayload.h"
#include "PortPowerControlPayload.h"
#include "QuafliedAddressTimePayload.h"
#include "RemoteExecResponse.h"
#include "RenameServerByHostnamePortEvent.h"
#include "RequestDevicePasswordPayload.h"
#include "ServerConfigChangedEvent.h"
#include "SetDebugLevelPayload.h"
#include "SetTreeItemAddBackgroundColourByVendorContainerPayload.h"
#include "SkylaneRendezvousConnectionAvailablePayload.h"
#include "StartServerAdminPayload.h"
#include "UnbindAckEvent.h"
#include "WxLoopTest.h"

namespace {

// --- Records that own bytes ------------------------------------------------

template <class Record> class OwnedBufferRecordTest : public ::testing::Test {
};

using BufferRecords = ::testing::Types<StartServerAdminPayload, EncryptedRequest, RemoteExecResponse>;
// The typed tests below run once for each record in the list. A record added to it must be default
// constructible and copyable, and have a byte vector called data and a length().
TYPED_TEST_SUITE(OwnedBufferRecordTest, BufferRecords);

// Covers copy construction and copy assignment separately, since a class can get one right and the
// other wrong.
TYPED_TEST(OwnedBufferRecordTest, aCopyKeepsItsBytesWhenTheSourceDies)
{
    auto source = std::make_unique<TypeParam>();
    // The 0 in the middle would cut short a copy that treated the bytes as text, and 255 is the
    // largest value a byte holds.
    source->data = { 1, 2, 3, 0, 255 };
    const TypeParam copy = *source;
    TypeParam assigned;
    assigned = *source;
    // Changing the source first shows a shared buffer as a 9 in the copy; destroying it then makes
    // a copy that still pointed into it read freed memory.
    source->data[0] = 9;
    source.reset();

    EXPECT_EQ(copy.length(), 5);
    EXPECT_EQ(copy.data, (std::vector<std::uint8_t> { 1, 2, 3, 0, 255 }));
    EXPECT_EQ(assigned.data, copy.data);
}

// A record nobody has filled must already be valid: its length is 0 and copying it needs no
// special care from the caller.
TYPED_TEST(OwnedBufferRecordTest, anEmptyRecordCopiesNothing)
{
    const TypeParam source;
    const TypeParam copy = source;
    EXPECT_EQ(copy.length(), 0);
    EXPECT_TRUE(copy.data.empty());
}

// The entries carry different ids and user names, so a copy that repeated the first entry or mixed
// up their order would show.
TEST(AvailableGadgetsPayloadTest, copiesEveryEntryWhole)
{
    AvailableGadgetsPayload source;
    source.connectionId = 4;
    source.address = 77;
    for (std::uint16_t i = 0; i < 3; ++i) {
        GadgetRecord gadget;
        gadget.connectionId = static_cast<std::uint16_t>(100 + i);
        std::snprintf(gadget.userName, sizeof gadget.userName, "user%u", i);
        // One byte less than the field is filled, which leaves the last one as the terminator. The
        // length of 63 checked below therefore stands for a 64-byte field.
        std::memset(gadget.hostName, 'h', sizeof gadget.hostName - 1); // full width, zero-ended
        source.gadgets.push_back(gadget);
    }
    // Kept apart because the source's entries are blanked after the copy is made. Comparing the
    // copy with the source itself would then compare it with the blanks.
    const std::vector<GadgetRecord> original = source.gadgets;
    auto copy = std::make_unique<AvailableGadgetsPayload>(source);
    // The source keeps three entries but with blank contents, so a copy that shared them would
    // still have the right count and fail on the bytes.
    source.gadgets.assign(3, GadgetRecord{});

    ASSERT_EQ(copy->count(), 3);
    // The 130 is written out and not taken from sizeof, so it has to follow if a GadgetRecord
    // changes size. Three entries make 390 bytes.
    EXPECT_EQ(std::memcmp(copy->gadgets.data(), original.data(), 3 * 130), 0) << "all 130 bytes of each entry";
    EXPECT_EQ(copy->gadgets[2].connectionId, 102);
    EXPECT_STREQ(copy->gadgets[1].userName, "user1");
    EXPECT_EQ(std::strlen(copy->gadgets[0].hostName), 63u);

    const AvailableGadgetsPayload none;
    EXPECT_EQ(AvailableGadgetsPayload(none).count(), 0);
}

// --- Records that point at a waiting thread's objects ----------------------

TEST(WaitingRequestRecordTest, copiesShareTheWaitingThreadsObjects)
{
    Mutex mutex;
    std::condition_variable condition;
    bool done = false;
    wxString answer;
    GetPasswordPayload request;
    request.prompt = "Enter the SSL certificate password:";
    request.mutex = &mutex;
    request.condition = &condition;
    request.done = &done;
    request.answer = &answer;

    const GetPasswordPayload copy = request;
    EXPECT_EQ(copy.mutex, &mutex);
    EXPECT_EQ(copy.condition, &condition);
    EXPECT_EQ(copy.done, &done);
    EXPECT_EQ(copy.answer, &answer);

    IPCRequestPayload ipc;
    ipc.sync = reinterpret_cast<SyncClass*>(&mutex); // any address: the record never dereferences it
    ipc.request = "LIST";
    const IPCRequestPayload ipcCopy = ipc;
    EXPECT_EQ(ipcCopy.sync, ipc.sync);
    EXPECT_EQ(ipcCopy.request, "LIST");
}

// The constructor takes several integers in a row, which the compiler would let a caller swap
// without an error. Each of them has a different value here, so two exchanged fields fail the
// test.
TEST(OsDeviceBoundEventPayloadTest, theConstructorTakesEveryFieldInOrder)
{
    std::array<std::uint8_t, 16> container {};
    // Only the last byte is set, so a container id that was cut short in the copy would compare
    // unequal.
    container[15] = 0xAB;
    // The address 70000 is above 65535, so a field of 16 bits would hold 70000 - 65536 = 4464
    // instead.
    const OsDeviceBoundEventPayload record(
        3, 70000, 0x1234, 0x5678, "SERIAL", "/dev/cu.usbmodem1", "SRV", 9, container, 4, 2);
    EXPECT_EQ(record.connectionId, 3);
    EXPECT_EQ(record.address, 70000u);
    EXPECT_EQ(record.idVendor, 0x1234);
    EXPECT_EQ(record.idProduct, 0x5678);
    EXPECT_EQ(record.deviceSerial, "SERIAL");
    EXPECT_EQ(record.comPortName, "/dev/cu.usbmodem1");
    EXPECT_EQ(record.serverSerial, "SRV");
    EXPECT_EQ(record.parentHubAddress, 9u);
    EXPECT_EQ(record.parentHubContainerID, container);
    EXPECT_EQ(record.parentHubPort, 4);
    EXPECT_EQ(record.parentHubContainerIDPrefix, 2);
}

// Code that sets only the fields it needs relies on the rest being zero, for example on no key
// being held down.
TEST(KVMIPEmulatorRequestPayloadTest, defaultsToAnAllZeroReport)
{
    const KVMIPEmulatorRequestPayload report;
    // The OR of several values is zero only when every one of them is, so one comparison covers
    // the group. A failure does not tell which field was set.
    EXPECT_EQ(report.buttons | report.reserved | report.doubleClick | report.modifiers, 0);
    EXPECT_EQ(report.x | report.y | report.wheel, 0);
    EXPECT_EQ(report.keys, (std::array<std::uint8_t, 6> {}));
    EXPECT_EQ(report.value, 0u);
}

// --- Every record travels on the bus by value ------------------------------

using BusRecordsTest = WxLoopTest;

// Posts one record of each class from a worker thread, whose records die
// before the main thread runs, and checks each arrives whole under its id.
TEST_F(BusRecordsTest, everyRecordTravelsByValueFromAnotherThread)
{
    // Counts arrivals and matches separately. A record with a wrong value still raises seen, so
    // the wait below can end and the test fails on ok, not by running out of time.
    struct Receiver {
        void handle(wxThreadEvent& event)
        {
            // The type named in each case must be the one posted under that id further down. There
            // is no default, so an id without a case raises seen but not ok and the totals differ.
            switch (event.GetId()) {
            case BUS_BIND_ACK:
                ok += Bus::payload<BindAckEvent>(event)->code == 8;
                break;
            case BUS_UNBIND_ACK:
                ok += Bus::payload<UnbindAckEvent>(event)->status == 3;
                break;
            case BUS_PORT_POWER_CONTROL:
                ok += Bus::payload<PortPowerControlPayload>(event)->on == 1;
                break;
            case BUS_PORT_POWER_CONTROL_ACK:
                // A negative value needs a signed field: an unsigned byte would give it back as
                // 254.
                ok += Bus::payload<PortPowerControlAckPayload>(event)->result == -2;
                break;
            case BUS_REQUEST_DEVICE_PASSWORD:
                ok += Bus::payload<RequestDevicePasswordPayload>(event)->wrongPassword == 1;
                break;
            case BUS_DEVICE_IN_USE_TIME:
                // 1LL << 40 has no bit set in its low 32, so a field of 32 bits would arrive as 0.
                ok += Bus::payload<QuafliedAddressTimePayload>(event)->seconds == 1LL << 40;
                break;
            case BUS_EMULATE_DEVICE_DISCONNECT:
                ok += Bus::payload<EmulateDeviceDisconnectPayload>(event)->port == 4;
                break;
            case BUS_DISPLAY_SINGLE_MESSAGE_BOX:
                // Characters outside ASCII show that the text survives the trip as Unicode, not
                // just as plain letters.
                ok += Bus::payload<MessageBoxEvent>(event)->message
                    == wxString::FromUTF8("Gerät \xE2\x9C\x93");
                break;
            case BUS_SERVER_CONFIG_CHANGED:
                // The last of the four bytes posted, which a copy that stopped early would miss.
                ok += Bus::payload<ServerConfigChangedEvent>(event)->skylanePin[3] == 0x44;
                break;
            case BUS_SET_DRIVER_DEBUG_MODE:
                ok += Bus::payload<SetDebugLevelPayload>(event)->marker == "20241231";
                break;
            case BUS_APP_EXIT_REQUEST:
                ok += Bus::payload<AppExitRequestPayload>(event)->confirm == 1;
                break;
            case BUS_START_SERVER_ADMIN_ACK:
                // Compares all 4096 bytes, so this case also covers a record whose contents are
                // far larger than the object itself.
                ok += Bus::payload<StartServerAdminPayload>(event)->data
                    == std::vector<std::uint8_t>(4096, 0x5A);
                break;
            case BUS_REMOTE_EXEC:
                ok += Bus::payload<EncryptedRequest>(event)->connectionId == 12;
                break;
            case BUS_REMOTE_EXEC_RESPONSE:
                ok += Bus::payload<RemoteExecResponse>(event)->length() == 3;
                break;
            case BUS_LIST_REVERSE_CLIENTS_ACK:
                ok += Bus::payload<ListReverseClientsAckPayload>(event)->list == "a:1,b:2";
                break;
            case BUS_AVAILABLE_GADGETS:
                ok += Bus::payload<AvailableGadgetsPayload>(event)->count() == 2;
                break;
            case BUS_RENAME_SERVER_BY_HOST_PORT:
                ok += Bus::payload<RenameServerByHostnamePortEvent>(event)->port == 7575;
                break;
            case BUS_CLEAR_AUTO_USE:
                ok += Bus::payload<ClearAutoUsePayload>(event)->text == "*";
                break;
            case BUS_LOOKUP_STATE_CHANGE:
                ok += Bus::payload<LookupStateChangePayload>(event)->text == "host";
                break;
            case BUS_LOOKUP_STATE_CONTROL:
                ok += Bus::payload<LookupStateControlEvent>(event)->action == 2;
                break;
            case BUS_SKYLANE_CONNECTION_AVAILABLE:
                ok += Bus::payload<SkylaneRendezvousConnectionAvailablePayload>(event)->peerKey[31] == 7;
                break;
            case BUS_OS_SERIAL_DEVICE_ADDED:
                ok += Bus::payload<OSDeviceAddedPayload>(event)->name == "/dev/cu.x";
                break;
            case BUS_SERIAL_DEVICE_BOUND:
                ok += Bus::payload<OsDeviceBoundEventPayload>(event)->comPortName == "/dev/cu.x";
                break;
            case BUS_DISPLAY_NICKNAME_CHANGE_DIALOG:
                // A bool adds 1 when it is true and 0 otherwise, as the comparisons in the other
                // cases do.
                ok += Bus::payload<DisplayNicknameChangeDialogPayload>(event)->badSerial;
                break;
            case BUS_SET_TREE_ITEM_COLOUR_BY_VENDOR_CONTAINER:
                ok += Bus::payload<SetTreeItemAddBackgroundColourByVendorContainerPayload>(event)->colour
                    == 0xFF;
                break;
            case BUS_ATX_QUERY_POWER_LED:
                ok += Bus::payload<KVMIPATXGPIORequestPayload>(event)->address == 5;
                break;
            case BUS_ATX_POWER_LED_STATE:
                ok += Bus::payload<KVMIPATXGPIOResponsePayload>(event)->value == 1;
                break;
            case BUS_DONGLE_SET_BAUD:
                // 115200 does not fit in 16 bits; cut down to them it would be 115200 - 65536 =
                // 49664.
                ok += Bus::payload<KVMIPDongleRequestPayload>(event)->value == 115200;
                break;
            case BUS_DONGLE_STATE:
                ok += Bus::payload<KVMIPDongleStatePayload>(event)->state == 3;
                break;
            case BUS_EMULATOR_MOUSE_MODE:
                ok += Bus::payload<KVMIPEmulatorMouseModePayload>(event)->mouseMode == 1;
                break;
            case BUS_EMULATOR_KEYBOARD_REPORT:
                // Index 5 is the last of the report's six keys, so the whole array has to be
                // carried over.
                ok += Bus::payload<KVMIPEmulatorRequestPayload>(event)->keys[5] == 0x04;
                break;
            case BUS_KVM_SET_RESOLUTION:
                // The shift binds tighter than the OR, so this is 30 in the upper 32 bits and 2 in
                // the lower. Losing either half changes the value.
                ok += Bus::payload<KVMIPSetResolutionPayload>(event)->format == (30ULL << 32 | 2);
                break;
            case BUS_KVM_CAPTURE_SCREENSHOT:
                ok += Bus::payload<KVMIPTakeScreenshotEventPayload>(event)->fileName == "shot.png";
                break;
            }
            ++seen;
            // Skip lets wxWidgets go on to other handlers of the same event. Each id is bound here
            // once, so an event is still counted once.
            event.Skip();
        }
        int seen = 0;
        int ok = 0;
    } receiver;

    // This list decides both what is bound and how many arrivals are expected. A new record needs
    // an entry here, a case in the receiver and a post in the worker; with the entry but no post,
    // the wait below never reaches its count.
    const BusEventId ids[] = {
        BUS_BIND_ACK,
        BUS_UNBIND_ACK,
        BUS_PORT_POWER_CONTROL,
        BUS_PORT_POWER_CONTROL_ACK,
        BUS_REQUEST_DEVICE_PASSWORD,
        BUS_DEVICE_IN_USE_TIME,
        BUS_EMULATE_DEVICE_DISCONNECT,
        BUS_DISPLAY_SINGLE_MESSAGE_BOX,
        BUS_SERVER_CONFIG_CHANGED,
        BUS_SET_DRIVER_DEBUG_MODE,
        BUS_APP_EXIT_REQUEST,
        BUS_START_SERVER_ADMIN_ACK,
        BUS_REMOTE_EXEC,
        BUS_REMOTE_EXEC_RESPONSE,
        BUS_LIST_REVERSE_CLIENTS_ACK,
        BUS_AVAILABLE_GADGETS,
        BUS_RENAME_SERVER_BY_HOST_PORT,
        BUS_CLEAR_AUTO_USE,
        BUS_LOOKUP_STATE_CHANGE,
        BUS_LOOKUP_STATE_CONTROL,
        BUS_SKYLANE_CONNECTION_AVAILABLE,
        BUS_OS_SERIAL_DEVICE_ADDED,
        BUS_SERIAL_DEVICE_BOUND,
        BUS_DISPLAY_NICKNAME_CHANGE_DIALOG,
        BUS_SET_TREE_ITEM_COLOUR_BY_VENDOR_CONTAINER,
        BUS_ATX_QUERY_POWER_LED,
        BUS_ATX_POWER_LED_STATE,
        BUS_DONGLE_SET_BAUD,
        BUS_DONGLE_STATE,
        BUS_EMULATOR_MOUSE_MODE,
        BUS_EMULATOR_KEYBOARD_REPORT,
        BUS_KVM_SET_RESOLUTION,
        BUS_KVM_CAPTURE_SCREENSHOT,
    };
    // Declared after the receiver and so destroyed before it, which means the bindings never
    // outlive the object their handlers are called on.
    BusBindings bindings;
    // Binding is finished before the worker starts, so no record can be posted while its id still
    // lacks a handler.
    for (BusEventId id : ids)
        bindings.bind(id, &Receiver::handle, &receiver);

    // The lambda captures nothing, so the worker can reach the receiver only through the bus.
    // Joining it before the pump starts means every post has been made, and every local record
    // destroyed, by the time the first payload is read.
    std::thread([] {
        Bus::post(BUS_BIND_ACK, BindAckEvent(1, 2, 8));
        Bus::post(BUS_UNBIND_ACK, UnbindAckEvent(1, 2, 3));
        Bus::post(BUS_PORT_POWER_CONTROL, PortPowerControlPayload(1, 2, 1));
        Bus::post(BUS_PORT_POWER_CONTROL_ACK, PortPowerControlAckPayload(1, 2, -2));
        Bus::post(BUS_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(1, 2, 1));
        Bus::post(BUS_DEVICE_IN_USE_TIME, QuafliedAddressTimePayload(1, 2, 1LL << 40));
        {
            // The inner braces end the record's life right after its post, and let the next block
            // use the same short name for another type.
            EmulateDeviceDisconnectPayload r;
            r.port = 4;
            Bus::post(BUS_EMULATE_DEVICE_DISCONNECT, r);
        }
        Bus::post(
            BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(wxString::FromUTF8("Gerät \xE2\x9C\x93"), 516));
        {
            ServerConfigChangedEvent r;
            r.skylanePin = { 0x11, 0x22, 0x33, 0x44 };
            Bus::post(BUS_SERVER_CONFIG_CHANGED, r);
        }
        {
            SetDebugLevelPayload r;
            r.level = 1;
            r.marker = "20241231";
            Bus::post(BUS_SET_DRIVER_DEBUG_MODE, r);
        }
        {
            AppExitRequestPayload r;
            r.confirm = 1;
            Bus::post(BUS_APP_EXIT_REQUEST, r);
        }
        {
            StartServerAdminPayload r;
            // The vector's storage is freed at the end of this block, so the receiver can find the
            // 4096 bytes only if the posted record has its own.
            r.data.assign(4096, 0x5A);
            Bus::post(BUS_START_SERVER_ADMIN_ACK, r);
        }
        {
            EncryptedRequest r;
            r.data = { 1 };
            r.connectionId = 12;
            Bus::post(BUS_REMOTE_EXEC, r);
        }
        {
            RemoteExecResponse r;
            r.data = { 1, 2, 3 };
            Bus::post(BUS_REMOTE_EXEC_RESPONSE, r);
        }
        {
            ListReverseClientsAckPayload r;
            r.list = "a:1,b:2";
            Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, r);
        }
        {
            AvailableGadgetsPayload r;
            r.gadgets.resize(2);
            Bus::post(BUS_AVAILABLE_GADGETS, r);
        }
        {
            RenameServerByHostnamePortEvent r;
            r.port = 7575;
            Bus::post(BUS_RENAME_SERVER_BY_HOST_PORT, r);
        }
        {
            ClearAutoUsePayload r;
            r.text = "*";
            Bus::post(BUS_CLEAR_AUTO_USE, r);
        }
        {
            LookupStateChangePayload r;
            r.text = "host";
            Bus::post(BUS_LOOKUP_STATE_CHANGE, r);
        }
        {
            LookupStateControlEvent r;
            r.action = 2;
            Bus::post(BUS_LOOKUP_STATE_CONTROL, r);
        }
        {
            SkylaneRendezvousConnectionAvailablePayload r;
            r.peerKey[31] = 7;
            Bus::post(BUS_SKYLANE_CONNECTION_AVAILABLE, r);
        }
        {
            OSDeviceAddedPayload r;
            r.name = "/dev/cu.x";
            Bus::post(BUS_OS_SERIAL_DEVICE_ADDED, r);
            // Uses the name of the record above again, so both cases in the receiver expect the
            // same path. The empty braces give an all-zero container id.
            Bus::post(BUS_SERIAL_DEVICE_BOUND,
                OsDeviceBoundEventPayload(1, 2, 3, 4, "S", r.name, "SRV", 0, {}, 0, 0));
        }
        {
            DisplayNicknameChangeDialogPayload r;
            r.badSerial = true;
            Bus::post(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, r);
        }
        {
            SetTreeItemAddBackgroundColourByVendorContainerPayload r;
            r.colour = 0xFF;
            Bus::post(BUS_SET_TREE_ITEM_COLOUR_BY_VENDOR_CONTAINER, r);
        }
        {
            KVMIPATXGPIORequestPayload r;
            r.address = 5;
            Bus::post(BUS_ATX_QUERY_POWER_LED, r);
        }
        {
            KVMIPATXGPIOResponsePayload r;
            r.value = 1;
            Bus::post(BUS_ATX_POWER_LED_STATE, r);
        }
        {
            KVMIPDongleRequestPayload r;
            r.value = 115200;
            Bus::post(BUS_DONGLE_SET_BAUD, r);
        }
        {
            KVMIPDongleStatePayload r;
            r.state = 3;
            Bus::post(BUS_DONGLE_STATE, r);
        }
        {
            KVMIPEmulatorMouseModePayload r;
            r.mouseMode = 1;
            Bus::post(BUS_EMULATOR_MOUSE_MODE, r);
        }
        {
            KVMIPEmulatorRequestPayload r;
            r.keys[5] = 0x04;
            Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, r);
        }
        {
            KVMIPSetResolutionPayload r;
            r.format = 30ULL << 32 | 2;
            Bus::post(BUS_KVM_SET_RESOLUTION, r);
        }
        {
            KVMIPTakeScreenshotEventPayload r;
            r.fileName = "shot.png";
            Bus::post(BUS_KVM_CAPTURE_SCREENSHOT, r);
        }
    }).join();

    // Taken from the array's size, so the expected number follows when an id is added or removed.
    const int expected = static_cast<int>(std::size(ids));
    // Handlers run while the loop is pumped, so the counts are only worth reading after this. If
    // some record never arrives, the test stops here and does not go on to compare matches.
    ASSERT_TRUE(pumpUntil([&] { return receiver.seen == expected; }));
    // Equal totals mean that every arrival also carried the value it was posted with; a lower ok
    // gives the number of records that did not.
    EXPECT_EQ(receiver.ok, expected);
}

} // namespace
