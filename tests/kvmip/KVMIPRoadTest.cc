// The KVM controller at the end of the real road: the stand-in server plays
// a capture device and an emulator dongle under the maker's ids, the
// application's own client driver connects them to the simulated host,
// the host publishes the capture device's video and the dongle's serial
// port, and the driver's announcements reach the controller.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "CaptureKit.h"
#include "ClientCoreRoadFixture.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "FakeServerProcess.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "KvmPartFactory.h"
#include "LocalApplication.h"
#include "MenuDump.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "StandInDeviceRecord.h"
#include "SyntheticCaptureBackend.h"
#include "XWindowPixels.h"

namespace {

constexpr std::uint32_t kCaptureAddress = 11;
constexpr std::uint32_t kEmulatorAddress = 12;
constexpr std::uint32_t kATXAddress = 13;
constexpr auto kFirstPictureLimit = std::chrono::seconds { 90 };

// The target's devices as the stand-in server offers them.
StandInDevice standInCapture(const std::string& nickname = "")
{
    return { .address = kCaptureAddress,
        .product = "KVM Capture",
        .idVendor = KVMIP::kVendor,
        .idProduct = KVMIP::kCaptureDevice,
        .nickname = nickname,
        .serial = "CAP0001",
        .interfaceClass = 0xEF };
}

StandInDevice standInDongle(std::uint32_t address, std::uint16_t product, const std::string& nickname = "")
{
    const bool emulator = product == KVMIP::kEmulatorDongle;
    return { .address = address,
        .product = emulator ? "KVM Emulator" : "KVM ATX",
        .idVendor = KVMIP::kVendor,
        .idProduct = product,
        .nickname = nickname,
        .serial = emulator ? "EMU0001" : "ATX0001",
        .interfaceClass = 2 };
}

class KVMIPRoadTest : public ClientCoreRoadFixture {
protected:
    void SetUp() override
    {
        ClientCoreRoadFixture::SetUp();
        // The controller of the program's windowed client, whose
        // application is the core: its device list and its client driver.
        KvmPartFactory::setMaker([this](Application&) {
            auto factory = std::make_unique<RecordingDeviceFactory>();
            calls = factory->calls;
            auto made = std::make_unique<KVMIP>(*app, std::move(factory));
            kvm = made.get();
            return made;
        });
        CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
        startCore();
        OSXOSEventHelper::startSerialWatcher();
        OSXOSEventHelper::startOSXVideoListener();
        connectToStandInServer();
    }

    void TearDown() override
    {
        OSXOSEventHelper::stopOSXVideoListener();
        OSXOSEventHelper::stopSerialWatcher();
        ClientCoreRoadFixture::TearDown();
        KvmPartFactory::setMaker({});
    }

    // Offers the device, uses it, and reports it used by this client.
    void useDevice(const StandInDevice& offered)
    {
        ASSERT_TRUE(reportDevice(offered));
        ASSERT_TRUE(pumpUntil([&] { return deviceItem(offered.address).IsOk(); })) << dump();
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(offered.address, kConnectionId));
        const std::string bound = "USB " + std::to_string(offered.address) + " BOUND";
        ASSERT_TRUE(pumpUntil([&] { return server->output().find(bound) != std::string::npos; }))
            << server->output();
        StandInDevice used = offered;
        used.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
        used.boundUuidFirst = kOurUuidFirst;
        ASSERT_TRUE(reportDevice(used));
    }

    // The device of the index-th nickname message the server received,
    // which must carry the name; 0 while there is none.
    [[nodiscard]] std::uint32_t nicknamedAddress(std::size_t index, const std::string& name) const
    {
        const auto sent = server->findFrame(MSG_SET_DEVICE_NICKNAME, index);
        if (!sent)
            return 0;
        EXPECT_NE(std::string(sent->payload.begin(), sent->payload.end()).find(name), std::string::npos);
        return sent->payload.size() >= 8 ? sent->payload[4] : 0;
    }

    KVMIP* kvm = nullptr;
    std::shared_ptr<std::vector<RecordingDeviceFactory::Made>> calls;
};

TEST_F(KVMIPRoadTest, aUsedCaptureDeviceAndEmulatorDongleReachTheControllerFromTheDriver)
{
    BusSpy spy({ BUS_VIDEO_DEVICE_BOUND, BUS_SERIAL_DEVICE_BOUND });
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    ASSERT_NE(kvm, nullptr);
    ASSERT_TRUE(server->command("usb-device 11 video vendor=0x366B product=0x0003"));
    ASSERT_TRUE(server->command("usb-device 12 serial vendor=0x366B product=0x0001"));

    // Named for different targets, so that using one does not make the
    // session use the other by itself.
    ASSERT_NO_FATAL_FAILURE(useDevice(standInCapture("Rack 1")));
    ASSERT_NO_FATAL_FAILURE(useDevice(standInDongle(kEmulatorAddress, KVMIP::kEmulatorDongle, "Desk 2")));

    ASSERT_TRUE(pumpUntil([&] { return kvm->boundDevices().size() == 2; })) << server->output();
    // The capture device under the name its video announcement gave it.
    const auto video = spy.payload<OsDeviceBoundEventPayload>(BUS_VIDEO_DEVICE_BOUND);
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->comPortName.empty());
    bool sawCapture = false;
    bool sawEmulator = false;
    for (const OsDeviceBoundEventPayload& device : kvm->boundDevices()) {
        if (device.address == kCaptureAddress) {
            sawCapture = true;
            EXPECT_EQ(device.comPortName, video->comPortName);
            EXPECT_EQ(device.idProduct, KVMIP::kCaptureDevice);
            EXPECT_EQ(device.deviceSerial, "CAP0001");
        } else if (device.address == kEmulatorAddress) {
            sawEmulator = true;
            EXPECT_EQ(device.idProduct, KVMIP::kEmulatorDongle);
            EXPECT_EQ(device.connectionId, kConnectionId);
        }
    }
    EXPECT_TRUE(sawCapture);
    EXPECT_TRUE(sawEmulator);
    // One emulator object, for the dongle's record.
    ASSERT_EQ(kvm->dongles().size(), 1u);
    EXPECT_EQ(kvm->dongles().front().device.address, kEmulatorAddress);
    std::size_t emulators = 0;
    for (const RecordingDeviceFactory::Made& made : *calls)
        emulators += made.kind == "emulator" ? 1 : 0;
    EXPECT_EQ(emulators, 1u);
}

TEST_F(KVMIPRoadTest, aViewersRenameOffersTheNicknameAndTheAnswerReachesTheServer)
{
    BusSpy spy({ BUS_VIDEO_DEVICE_BOUND, BUS_DISPLAY_NICKNAME_CHANGE_DIALOG });
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    ASSERT_TRUE(server->command("usb-device 11 video vendor=0x366B product=0x0003"));
    ASSERT_NO_FATAL_FAILURE(useDevice(standInCapture("Rack 1")));
    // The capture device alone: the session opens its viewer.
    ASSERT_TRUE(pumpUntil([&] { return kvm->viewers().size() == 1; })) << server->output();
    KVMViewer* viewer = kvm->viewers().begin()->second;
    EXPECT_EQ(viewer->targetName(), "Rack 1");

    ModalAnswerer answerer([](wxDialog& dialog) {
        if (!dynamic_cast<wxTextEntryDialog*>(&dialog))
            return static_cast<int>(wxID_NONE);
        EXPECT_TRUE(ModalAnswerer::typeInto(dialog, "Rack 2"));
        return static_cast<int>(wxID_OK);
    });
    wxCommandEvent rename(wxEVT_MENU, KVMViewer::kRenameCommand);
    viewer->ProcessWindowEvent(rename);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG) == 1; }));
    const auto request = spy.payload<DisplayNicknameChangeDialogPayload>(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->currentName, "Rack 1");
    EXPECT_EQ(request->address, kCaptureAddress);
    EXPECT_EQ(request->idVendor, KVMIP::kVendor);
    EXPECT_EQ(request->idProduct, KVMIP::kCaptureDevice);
    EXPECT_EQ(request->deviceSerial, "CAP0001");
    EXPECT_EQ(request->window, viewer);
    // The main window asks, and sends the answer to the server.
    ASSERT_TRUE(pumpUntil([&] {
        const auto sent = server->findFrame(MSG_SET_DEVICE_NICKNAME);
        return sent
            && std::string(sent->payload.begin(), sent->payload.end()).find("Rack 2") != std::string::npos;
    })) << server->output();
}

TEST_F(KVMIPRoadTest, renamingTheTargetRenamesItsDonglesOnTheServer)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    ASSERT_TRUE(server->command("usb-device 11 video vendor=0x366B product=0x0003"));
    ASSERT_TRUE(server->command("usb-device 12 serial vendor=0x366B product=0x0001"));
    ASSERT_TRUE(server->command("usb-device 13 serial vendor=0x366B product=0x0007"));
    ASSERT_NO_FATAL_FAILURE(useDevice(standInDongle(kEmulatorAddress, KVMIP::kEmulatorDongle)));
    ASSERT_NO_FATAL_FAILURE(useDevice(standInDongle(kATXAddress, KVMIP::kATXDongle)));
    ASSERT_TRUE(pumpUntil([&] { return kvm->dongles().size() == 2; })) << server->output();
    // The capture device last: the session pairs it with the emulator
    // waiting, and the ATX dongle, unnamed and the only one behind the
    // capture device's hub, is the target's.
    ASSERT_NO_FATAL_FAILURE(useDevice(standInCapture("Rack 1")));
    ASSERT_TRUE(pumpUntil([&] { return kvm->viewers().size() == 1; })) << server->output();
    KVMViewer* viewer = kvm->viewers().begin()->second;
    EXPECT_EQ(viewer->emulatorDevice().address, kEmulatorAddress);
    ASSERT_TRUE(pumpUntil([&] { return viewer->atxDevice().address == kATXAddress; }));
    ASSERT_TRUE(pumpUntil([&] { return viewer->GetTitle() == "Rack 1"; }));

    ModalAnswerer answerer([](wxDialog& dialog) {
        if (!dynamic_cast<wxTextEntryDialog*>(&dialog))
            return static_cast<int>(wxID_NONE);
        EXPECT_TRUE(ModalAnswerer::typeInto(dialog, "Rack 2"));
        return static_cast<int>(wxID_OK);
    });
    wxCommandEvent rename(wxEVT_MENU, KVMViewer::kRenameCommand);
    viewer->ProcessWindowEvent(rename);

    // The server stores each name and reports the device again with it.
    const auto nicknamed = [&](std::size_t index) { return nicknamedAddress(index, "Rack 2"); };
    ASSERT_TRUE(pumpUntil([&] { return nicknamed(2) != 0; })) << server->output();
    EXPECT_EQ(nicknamed(0), kCaptureAddress);
    EXPECT_EQ(nicknamed(1), kEmulatorAddress);
    EXPECT_EQ(nicknamed(2), kATXAddress);
    EXPECT_TRUE(pumpUntil([&] { return viewer->GetTitle() == "Rack 2"; })) << viewer->GetTitle();
    EXPECT_TRUE(pumpUntil([&] {
        return app->lookupDeviceTextByAddress(kConnectionId, kEmulatorAddress) == "Rack 2"
            && app->lookupDeviceTextByAddress(kConnectionId, kATXAddress) == "Rack 2";
    }));
    // The dongles' new reports keep the ATX dongle with the target.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(viewer->atxDevice().address, kATXAddress);
    EXPECT_FALSE(server->findFrame(MSG_SET_DEVICE_NICKNAME, 3)) << "no name goes round twice";
}

TEST_F(KVMIPRoadTest, groupingACaptureDeviceAndADongleNamesBothOnTheServer)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    ASSERT_TRUE(reportDevice(standInCapture()));
    ASSERT_TRUE(reportDevice(standInDongle(kEmulatorAddress, KVMIP::kEmulatorDongle, "Desk 2")));
    ASSERT_TRUE(pumpUntil(
        [&] { return deviceItem(kCaptureAddress).IsOk() && deviceItem(kEmulatorAddress).IsOk(); }))
        << dump();

    tree().UnselectAll();
    tree().SelectItem(deviceItem(kEmulatorAddress));
    wxMenu* menu = controller->prepareContextMenu(deviceItem(kCaptureAddress));
    ASSERT_NE(menu, nullptr);
    wxMenuItem* grouping = menu->FindChildItem(XRCID("groupingMenu"));
    ASSERT_TRUE(grouping && grouping->GetSubMenu()) << dumpMenu(*menu);
    std::string proposed;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        auto* prompt = dynamic_cast<wxTextEntryDialog*>(&dialog);
        if (!prompt)
            return static_cast<int>(wxID_NONE);
        proposed = prompt->GetValue().utf8_string();
        EXPECT_TRUE(ModalAnswerer::typeInto(dialog, "Rack 3"));
        return static_cast<int>(wxID_OK);
    });
    wxCommandEvent chosen(wxEVT_MENU, XRCID("groupMenuItem"));
    chosen.SetEventObject(grouping->GetSubMenu());
    grouping->GetSubMenu()->ProcessEvent(chosen);
    wxMenuEvent closed(wxEVT_MENU_CLOSE, 0, menu);
    closed.SetEventObject(menu);
    menu->ProcessEvent(closed);
    // The dongle's name is the one offered.
    EXPECT_EQ(proposed, "Desk 2");

    const auto nicknamed = [&](std::size_t index) { return nicknamedAddress(index, "Rack 3"); };
    ASSERT_TRUE(pumpUntil([&] { return nicknamed(1) != 0; })) << server->output();
    // In the order of the selection: the dongle was selected first.
    EXPECT_EQ(nicknamed(0), kEmulatorAddress);
    EXPECT_EQ(nicknamed(1), kCaptureAddress);
    // The server reports both again under the group's name.
    EXPECT_TRUE(pumpUntil([&] {
        return app->lookupDeviceTextByAddress(kConnectionId, kCaptureAddress) == "Rack 3"
            && app->lookupDeviceTextByAddress(kConnectionId, kEmulatorAddress) == "Rack 3";
    }));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(server->findFrame(MSG_SET_DEVICE_NICKNAME, 2));
}

TEST_F(KVMIPRoadTest, usingTheCaptureDeviceUsesItsDongleAndOpensTheViewerWhoseClosingStopsBoth)
{
    ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
    ASSERT_TRUE(server->command("usb-device 11 video vendor=0x366B product=0x0003"));
    ASSERT_TRUE(server->command("usb-device 12 serial vendor=0x366B product=0x0001"));
    // The dongle is offered beside the capture device, behind the same hub.
    StandInDevice dongle = standInDongle(kEmulatorAddress, KVMIP::kEmulatorDongle);
    ASSERT_TRUE(reportDevice(dongle));
    ASSERT_TRUE(pumpUntil([&] { return deviceItem(kEmulatorAddress).IsOk(); })) << dump();
    ASSERT_NO_FATAL_FAILURE(useDevice(standInCapture()));

    // The client uses the dongle by itself; the server says so.
    ASSERT_TRUE(pumpUntil([&] { return server->output().find("USB 12 BOUND") != std::string::npos; }))
        << server->output();
    dongle.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    dongle.boundUuidFirst = kOurUuidFirst;
    ASSERT_TRUE(reportDevice(dongle));
    ASSERT_TRUE(pumpUntil([&] { return kvm->viewers().size() == 1; })) << server->output();
    KVMViewer* viewer = kvm->viewers().begin()->second;
    EXPECT_EQ(viewer->captureDevice().address, kCaptureAddress);
    EXPECT_EQ(viewer->emulatorDevice().address, kEmulatorAddress);

    // The X server shows the capture device's pattern in the viewer: its
    // pure yellow, cyan and magenta bars. The first picture takes the whole
    // video road (capture, conversion, the software renderer of the virtual
    // display): about 4 s here alone, and 25 to 48 s with sixteen copies
    // of the test on six cores, so the wait is long.
    const auto showsThePattern = [&] {
        KVMPanel* panel = viewer->panel();
        const wxSize size = panel->GetClientSize();
        const std::vector<std::uint8_t> pixels
            = xWindowPixels(panel->GetXWindow(), size.GetWidth(), size.GetHeight());
        bool yellow = false;
        bool cyan = false;
        bool magenta = false;
        for (std::size_t n = 0; n + 2 < pixels.size(); n += 3) {
            const std::uint8_t r = pixels[n];
            const std::uint8_t g = pixels[n + 1];
            const std::uint8_t b = pixels[n + 2];
            yellow = yellow || (r == 255 && g == 255 && b == 0);
            cyan = cyan || (r == 0 && g == 255 && b == 255);
            magenta = magenta || (r == 255 && g == 0 && b == 255);
        }
        return yellow && cyan && magenta;
    };
    EXPECT_TRUE(pumpUntil(showsThePattern, kFirstPictureLimit));

    // Closing the viewer stops using both.
    viewer->Close();
    EXPECT_TRUE(pumpUntil([&] {
        const std::string output = server->output();
        return output.find("USB 11 UNBOUND") != std::string::npos
            && output.find("USB 12 UNBOUND") != std::string::npos;
    })) << server->output();
    EXPECT_TRUE(kvm->viewers().empty());
}

} // namespace
