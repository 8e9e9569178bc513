#pragma once

#include <array>
#include <cstdint>

#include <wx/string.h>

#include "DeviceEvent.h"
#include "TreeItemData.h"

// The record of a device or hub item (and of a "Root Hub" placeholder): the
// device's latest DeviceEvent as the tree sees it, plus the texts that
// belong to this computer alone (local serial ports, video device, note),
// which no event from the server sets.
class DeviceTreeItemData : public TreeItemData {
public:
    // Every number and flag 0, every text empty, every byte block zero.
    DeviceTreeItemData();
    // A full copy, event included; it belongs to no item until attached.
    DeviceTreeItemData(const DeviceTreeItemData& other);
    DeviceTreeItemData& operator=(const DeviceTreeItemData& other);
    ~DeviceTreeItemData() override = default;

    // Brings the record up to date with the server's latest word on the
    // device. comPortNames, videoDeviceName and note are the tree's own and
    // stay, except that the serial ports are dropped once the device stops
    // being in use: they vanished from this computer with it.
    void assign(const DeviceEvent& event);

    wxString vendor;
    wxString product;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    std::uint8_t state = 0; // DeviceEvent's state bits; 0 once gone
    std::array<std::uint8_t, 16> connectionUUID {};
    std::array<std::uint8_t, 16> boundConnectionUUID {};
    std::array<std::uint8_t, 4> boundConnectionIp {}; // network order
    std::array<std::uint8_t, 16> boundConnectionIp6 {};
    wxString boundClientHostname;
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial;
    wxString nickname;
    wxString clientId;
    std::uint8_t numConfigurations = 0;
    std::uint8_t numInterfacesInFirstConfiguration = 0;
    std::uint8_t firstInterfaceClass = 0;
    std::uint8_t firstInterfaceSubClass = 0;
    std::uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false;
    bool badSerial = false;
    // Local serial ports the device became here, joined by ",".
    wxString comPortNames;
    // Local video capture device the device became here.
    wxString videoDeviceName;
    // Extra text shown after the label.
    wxString note;
    std::uint8_t parentHubPort = 0;
    std::uint32_t parentHubAddress = 0;
    std::array<std::uint8_t, 16> parentHubContainerID {};
    std::uint8_t parentHubContainerIDPrefix = 0;
    std::array<std::uint8_t, 16> containerID {};
    std::uint8_t containerIDPrefix = 0;
    std::uint8_t numPorts = 0;
    // The whole event last applied by assign.
    DeviceEvent event;
};
