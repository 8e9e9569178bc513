/*
 * Hands the bus a lambda that forwards hub-menu calls to buildHubMenu, where the arguments are
 * recorded and an item is added; portSwitchedOff is a separate path that posts a filled payload
 * and needs no instance.
 */
#include "FakeHubManager.h"

#include <wx/menu.h>

#include "Bus.h"
#include "DeviceTreeItemData.h"
#include "EmulateDeviceDisconnectPayload.h"
#include "GUIController.h"
#include "TreeHookPayload.h"

FakeHubManager::FakeHubManager()
{
    TreeHookPayload<GUIController::HubMenuHook>::post(BUS_ADD_HUB_MENU_HOOK,
        [this](DeviceTreeItemData& hub, DeviceTreeItemData* parentHub, wxMenu* menu) {
            buildHubMenu(hub, parentHub, menu);
        },
        this);
}

FakeHubManager::~FakeHubManager()
{
    // The registered lambda captures this, so the removal must name the same owner pointer.
    Bus::postObject(BUS_REMOVE_HUB_MENU_HOOK, this);
}

void FakeHubManager::portSwitchedOff(std::uint16_t connectionId, std::uint32_t hubAddress, std::uint16_t port)
{
    EmulateDeviceDisconnectPayload payload;
    payload.connectionId = connectionId;
    payload.address = hubAddress;
    payload.port = port;
    Bus::post(BUS_EMULATE_DEVICE_DISCONNECT, payload);
}

void FakeHubManager::buildHubMenu(DeviceTreeItemData& hub, DeviceTreeItemData* parentHub, wxMenu* menu)
{
    menuCalls.push_back({ hub.address,
        parentHub ? std::optional<std::uint32_t>(parentHub->address) : std::nullopt, menu });
    // A null menu still leaves an entry in menuCalls.
    if (menu)
        menu->Append(wxID_ANY, kMenuItemText);
}
