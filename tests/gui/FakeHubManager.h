#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <wx/event.h>

class DeviceTreeItemData;
class wxMenu;

// The hub manager as the main window meets it: it registers its hub-menu
// hook on the bus when it is made, with itself as the owner, removes it
// when it goes, and announces a port it switched off as an emulated
// disconnection.
class FakeHubManager : public wxEvtHandler {
public:
    // The item the hub-menu hook adds.
    static constexpr const char* kMenuItemText = "Port Power";

    FakeHubManager();
    ~FakeHubManager() override;

    FakeHubManager(const FakeHubManager&) = delete;
    FakeHubManager& operator=(const FakeHubManager&) = delete;
    FakeHubManager(FakeHubManager&&) = delete;
    FakeHubManager& operator=(FakeHubManager&&) = delete;

    // What the manager posts once a request to switch a hub port's power
    // off has gone out.
    static void portSwitchedOff(std::uint16_t connectionId, std::uint32_t hubAddress, std::uint16_t port);

    // The hub-menu hook's arguments, one entry a call: the clicked hub's
    // address and the address of the hub above it, if any.
    struct MenuCall {
        std::uint32_t hubAddress;
        std::optional<std::uint32_t> parentHubAddress;
        wxMenu* menu;
    };
    std::vector<MenuCall> menuCalls;

private:
    void buildHubMenu(DeviceTreeItemData& hub, DeviceTreeItemData* parentHub, wxMenu* menu);
};
