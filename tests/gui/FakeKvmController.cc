/*
 * Answers three hooks that the constructor posts to the bus under one owner pointer. Each hook
 * records its arguments before it decides anything, so a test can also see the calls that changed
 * nothing. The vendor id then decides the outcome, and for images the product id as well.
 */
#include "FakeKvmController.h"

#include <wx/menu.h>

#include "Bus.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "GUIController.h"
#include "TreeHookPayload.h"

namespace {

// The maker's products and the tree images they are shown with.
constexpr std::uint16_t kPowerDongle = 7;
constexpr std::uint16_t kCaptureDevice = 3;
constexpr std::uint16_t kEmulatorDongle = 1;
constexpr std::int32_t kPowerDongleImage = 21;
constexpr std::int32_t kCaptureDeviceImage = 19;
constexpr std::int32_t kEmulatorDongleImage = 20;

} // namespace

FakeKvmController::FakeKvmController()
{
    TreeHookPayload<GUIController::DeviceMenuHook>::post(BUS_ADD_DEVICE_MENU_HOOK,
        [this](bool adminMode, DeviceTreeItemData& device, wxMenu* menu, wxFrame* frame,
            const wxString& selection) { buildDeviceMenu(adminMode, device, menu, frame, selection); },
        this);
    TreeHookPayload<DeviceTree::DeviceEventHook>::post(BUS_ADD_DEVICE_EVENT_HOOK,
        [this](DeviceEvent device, std::int32_t& image) { getDeviceIcon(std::move(device), image); }, this);
    TreeHookPayload<GUIController::OsDeviceBoundHook>::post(BUS_ADD_OS_DEVICE_BOUND_HOOK,
        [this](OsDeviceBoundEventPayload device) { return isKVMDevice(std::move(device)); }, this);
}

FakeKvmController::~FakeKvmController()
{
    // The three registered lambdas capture this, so each hook added in the constructor needs its
    // removal here.
    Bus::postObject(BUS_REMOVE_DEVICE_MENU_HOOK, this);
    Bus::postObject(BUS_REMOVE_DEVICE_EVENT_HOOK, this);
    Bus::postObject(BUS_REMOVE_OS_DEVICE_BOUND_HOOK, this);
}

void FakeKvmController::buildDeviceMenu(
    bool adminMode, DeviceTreeItemData& device, wxMenu* menu, wxFrame* frame, const wxString& selection)
{
    menuCalls.push_back({ adminMode, device.address, menu, frame, selection });
    // Both conditions guard the item alone: a null menu or another vendor's device is still in
    // menuCalls.
    if (menu && device.idVendor == kMakerVendorId)
        menu->Append(wxID_ANY, kMenuItemText);
}

void FakeKvmController::getDeviceIcon(DeviceEvent device, std::int32_t& image)
{
    imageCalls.push_back(device);
    // The image is an in-out value, left as the caller set it unless a known product matches.
    // Vendor 0x366B with product 3 turns it into 19; product 3 of another vendor changes nothing.
    if (device.idVendor != kMakerVendorId)
        return;
    switch (device.idProduct) {
    case kPowerDongle:
        image = kPowerDongleImage;
        break;
    case kCaptureDevice:
        image = kCaptureDeviceImage;
        break;
    case kEmulatorDongle:
        image = kEmulatorDongleImage;
        break;
    default:
        break;
    }
}

bool FakeKvmController::isKVMDevice(OsDeviceBoundEventPayload device)
{
    boundCalls.push_back(device);
    return device.idVendor == kMakerVendorId;
}
