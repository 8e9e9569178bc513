#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/timer.h>

#include "BusEventId.h"
#include "Mutex.h"

class Application;
class DeviceTreeItemData;
class Message;
class wxMenu;
class wxMenuEvent;
class wxMenuItem;

// Controls the maker's USB hubs behind a server: the power of each hub
// port, the hub's port 1 on the alternate host (FlexConnect), its HFC, a
// boot from its ROM and a reset. Each action is one USB control request
// the server performs on the hub, sent as an asynchronous control transfer
// through the server connection. The port actions come from a "Hub
// Control" submenu of the hub's context menu; the hub-level actions from
// bus requests, which the custom-event words and the menu post.
//
// Main thread. Nothing waits for a server: the answers of the HFC and
// boot-from-ROM requests come back to the main thread, and a power cycle
// switches its port on again from a timer.
class HubManager : public wxEvtHandler {
public:
    static constexpr std::uint16_t kVendor = 0x366B;
    static constexpr std::uint16_t kHubProducts[] = { 0x0004, 0x0005 };

    // The ids of the device on that connection, as the application's device
    // list has them; nothing when the device is unknown.
    using DeviceIds = std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>(
        std::uint16_t connectionId, std::uint32_t address)>;

    // What the hubs do not decide; the defaults are the product's. Tests
    // shorten them.
    struct Options {
        std::chrono::milliseconds answerLimit { 10000 };
        std::chrono::milliseconds powerCycleOffTime { 3000 };
    };

    // Binds the hub requests and registers the hub menu.
    HubManager(Application& application, DeviceIds deviceIds);
    HubManager(Application& application, DeviceIds deviceIds, Options options);
    // Switches the ports of pending power cycles on at once, forgets the
    // answers still awaited, unbinds and removes the hub menu.
    ~HubManager() override;

    HubManager(const HubManager&) = delete;
    HubManager& operator=(const HubManager&) = delete;
    HubManager(HubManager&&) = delete;
    HubManager& operator=(HubManager&&) = delete;

    // Sends the port power request; a port switched off shows its device as
    // gone at once.
    void switchPortPower(std::uint16_t connectionId, std::uint32_t hub, std::uint16_t port, bool on);
    // Sends the HFC request; its answer comes later.
    void enableQVHubHFC(std::uint16_t connectionId, std::uint32_t hub, bool on);

    // The hub context-menu hook.
    void buildHubMenu(DeviceTreeItemData& hub, DeviceTreeItemData* parentHub, wxMenu* menu);

    // Whether the device is one of the maker's hubs the manager controls.
    [[nodiscard]] static bool isControlledHub(std::uint16_t idVendor, std::uint16_t idProduct);

private:
    // The requests that wait for their answer.
    enum class Awaited {
        HfcOn,
        HfcOff,
        BootRom,
    };
    struct PendingAnswer {
        Awaited what;
        std::uint16_t connectionId;
        std::uint32_t hub;
        std::uint64_t token;
        std::unique_ptr<wxTimer> limit;
    };
    struct PowerCycle {
        std::uint16_t connectionId;
        std::uint32_t hub;
        std::uint16_t port;
        std::unique_ptr<wxTimer> timer;
    };
    // What the protocol thread's completions reach: the manager while it
    // lives, nothing after.
    struct Link {
        Mutex mutex;
        HubManager* owner QV_GUARDED_BY(mutex) = nullptr;
    };

    struct HandlerBinding {
        BusEventId id;
        void (HubManager::*handler)(wxThreadEvent&);
    };
    static const std::array<HandlerBinding, 7> kHandlers;

    void handleSwitchFlexConnect(wxThreadEvent& event);
    void handleSwitchFlexDisconnect(wxThreadEvent& event);
    void handleHubTextCommand(wxThreadEvent& event);
    void handleEnableHFC(wxThreadEvent& event);
    void handleDisableHFC(wxThreadEvent& event);
    void bootHubROM(wxThreadEvent& event);
    void handleRebootHub(wxThreadEvent& event);

    void onPowerCyclePort(std::uint16_t connectionId, std::uint32_t hub, std::uint16_t port);
    void onHubMenuClose(wxMenuEvent& event);

    // The request's hub, when the application knows it as one of the
    // maker's hubs; else logged and nothing.
    [[nodiscard]] std::optional<std::pair<std::uint16_t, std::uint32_t>> hubOf(
        const wxThreadEvent& event) const;

    // Builds the vendor request (two data bytes) or the port power request
    // and hands it to the connection; false when it could not be sent.
    [[nodiscard]] bool sendVendorRequest(std::uint16_t connectionId, std::uint32_t hub, std::uint16_t value,
        std::uint8_t first, std::uint8_t second, std::uint64_t token);
    [[nodiscard]] bool sendPortPower(
        std::uint16_t connectionId, std::uint32_t hub, std::uint16_t port, bool on, std::uint64_t token);
    [[nodiscard]] bool send(std::uint16_t connectionId, std::unique_ptr<Message> message);

    void sendAwaited(Awaited what, std::uint16_t connectionId, std::uint32_t hub);
    void answerArrived(std::uint64_t request, std::int32_t result);
    void answerTimedOut(std::uint64_t request);
    void finishAwaited(const PendingAnswer& pending, std::int32_t result, bool sent);
    void sendResetAfter(const PendingAnswer& pending);
    void retire(std::unique_ptr<wxTimer> timer);

    Application& application_;
    const DeviceIds deviceIds_;
    const Options options_;
    const std::shared_ptr<Link> link_ = std::make_shared<Link>();
    // The one token of every port power request: its answer only matters
    // when the server could not switch the power.
    std::uint64_t portPowerToken_ = 0;

    std::map<std::uint64_t, PendingAnswer> pending_; // by request number
    std::map<std::uint64_t, PowerCycle> powerCycles_; // by cycle number
    std::uint64_t nextNumber_ = 1;
    // Taken out of a closed menu; freed once the events of that menu are
    // delivered, since a choice may arrive after the close.
    std::vector<std::unique_ptr<wxMenuItem>> detached_;
    std::vector<std::unique_ptr<wxTimer>> retiredTimers_;
    bool bound_ = false;
};
