#pragma once

#include <cstdint>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "DeviceEvent.h"
#include "OsDeviceBoundEventPayload.h"

class DeviceTreeItemData;
class wxFrame;
class wxMenu;

// The KVM controller as the main window meets it: it registers its three
// hooks (device menu, device image, bound device) on the bus when it is
// made, with itself as their owner, and removes them when it goes. Its
// hooks do what the real controller's do to the tree and the menus, and
// note what they were given.
class FakeKvmController : public wxEvtHandler {
public:
    static constexpr std::uint16_t kMakerVendorId = 0x366B;
    // The item the device-menu hook adds.
    static constexpr const char* kMenuItemText = "KVM Viewer";

    FakeKvmController();
    ~FakeKvmController() override;

    FakeKvmController(const FakeKvmController&) = delete;
    FakeKvmController& operator=(const FakeKvmController&) = delete;
    FakeKvmController(FakeKvmController&&) = delete;
    FakeKvmController& operator=(FakeKvmController&&) = delete;

    // The device-menu hook's arguments, one entry a call.
    struct MenuCall {
        bool adminMode;
        std::uint32_t address;
        wxMenu* menu;
        wxFrame* frame;
        wxString selection;
    };
    std::vector<MenuCall> menuCalls;
    // The devices the image hook saw.
    std::vector<DeviceEvent> imageCalls;
    // The devices the bound-device hook was asked about.
    std::vector<OsDeviceBoundEventPayload> boundCalls;

private:
    void buildDeviceMenu(bool adminMode, DeviceTreeItemData& device, wxMenu* menu, wxFrame* frame,
        const wxString& selection);
    void getDeviceIcon(DeviceEvent device, std::int32_t& image);
    bool isKVMDevice(OsDeviceBoundEventPayload device);
};
