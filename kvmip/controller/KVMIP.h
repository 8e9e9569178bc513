#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "BusEventId.h"
#include "DeviceEvent.h"
#include "KVMDeviceFactory.h"
#include "KVMLanguageTable.h"
#include "OsDeviceBoundEventPayload.h"

class Application;
class DeviceTreeItemData;
class KVMViewer;
class ModalDialogStack;
class wxCloseEvent;
class wxWindowDestroyEvent;
class wxCommandEvent;
class wxFrame;
class wxMenu;
class wxMenuEvent;
class wxMenuItem;
class wxWindow;

// The KVM controller: turns the maker's KVM devices, used like any remote
// device, into what drives them. It records the KVM devices the client
// driver binds here, makes their dongle objects, keeps the latest state
// report of every KVM device the servers announce, keeps the tree's text
// and image of KVM devices current (power LED, dongle texts, firmware
// progress), registers the KVM hooks of the device tree, owns the hub
// manager and loads the KVM dialog resource.
//
// At most one exists; the main window makes it, never in the front end of
// a running service. Everything runs on the main thread, in bus handlers
// that each pass their event on to the other handlers of the id.
class KVMIP : public wxEvtHandler {
public:
    // The maker's vendor id and its products.
    static constexpr std::uint16_t kVendor = 0x366B;
    static constexpr std::uint16_t kEmulatorDongle = 0x0001;
    static constexpr std::uint16_t kCaptureDevice = 0x0003;
    static constexpr std::uint16_t kATXDongle = 0x0007;
    // A serial device of another vendor, recorded when bound.
    static constexpr std::uint16_t kOtherSerialVendor = 0x2E8A;
    static constexpr std::uint16_t kOtherSerialProduct = 0x000A;

    // The in-memory file of the localised KVM dialog resource.
    static constexpr const char* kResourceFile = "KVMIPUserInterface.xrc";
    static constexpr const char* kResourceUrl = "memory:KVMIPUserInterface.xrc";

    // A dongle the controller made, with the record it was bound with.
    struct BoundDongle {
        OsDeviceBoundEventPayload device;
        std::uint16_t product = 0;
        std::unique_ptr<wxEvtHandler> object; // null when the factory made none
    };

    // The keyboard pass-through of the current session, with its device.
    struct Passthrough {
        OsDeviceBoundEventPayload device;
        std::unique_ptr<wxEvtHandler> object;
    };

    // The virtual port the client driver gave a bound device; 0 when it
    // gave none.
    using DevicePorts = std::function<std::uint16_t(std::uint16_t connectionId, std::uint32_t address)>;

    // Without ports, the application's client driver answers.
    KVMIP(Application& application, std::unique_ptr<KVMDeviceFactory> factory, DevicePorts ports = {});
    ~KVMIP() override;

    KVMIP(const KVMIP&) = delete;
    KVMIP& operator=(const KVMIP&) = delete;
    KVMIP(KVMIP&&) = delete;
    KVMIP& operator=(KVMIP&&) = delete;

    // The program's controller, with the dongle factory.
    [[nodiscard]] static std::unique_ptr<wxEvtHandler> create(Application& application);

    // The text of a key of the KVM language table: the current language's
    // block, else English, else the key.
    [[nodiscard]] wxString translate(const wxString& key) const;

    // Runs each time one of a target's KVM devices has been bound (the
    // last of boundDevices): hands a dongle bound again back to its
    // viewer, pairs the target's capture device and emulator dongle into a
    // viewer, uses the partner when it can be told apart, or makes the
    // keyboard pass-through of a lone emulator dongle.
    void startSession();
    // Opens the target's viewer, or gives the open one the emulator. Audio
    // and emulator may be empty records.
    void openViewer(const OsDeviceBoundEventPayload& capture, const OsDeviceBoundEventPayload& audio,
        const OsDeviceBoundEventPayload& emulator);
    // The audio side the driver announced for the capture device; an empty
    // record when none.
    [[nodiscard]] OsDeviceBoundEventPayload findAudioDevice(const OsDeviceBoundEventPayload& capture) const;

    // The hooks the main window calls.
    void buildDeviceMenu(bool adminMode, DeviceTreeItemData& item, wxMenu* deviceMenu, wxFrame* mainFrame,
        const wxString& selection);
    void getDeviceIcon(DeviceEvent event, std::int32_t& image) const;
    [[nodiscard]] bool isKVMDevice(const OsDeviceBoundEventPayload& payload) const;

    // The entries the device menu hook adds. Each posts its request for the
    // device the menu was built for.
    void onPowerCyclePort(wxCommandEvent& event, std::uint16_t connectionId, std::uint32_t address);
    void onPressReset(wxCommandEvent& event, std::uint16_t connectionId, std::uint32_t address);
    void onPressPowerShort(wxCommandEvent& event, std::uint16_t connectionId, std::uint32_t address);
    void onPressPowerLong(wxCommandEvent& event, std::uint16_t connectionId, std::uint32_t address);
    void onUpdateATXDongleFirmware(wxCommandEvent& event, std::uint16_t connectionId, std::uint32_t address);
    void onUpdateEmulatorDongleFirmware(
        wxCommandEvent& event, std::uint16_t connectionId, std::uint32_t address);
    // The grouping actions on the devices of the selection text: each asks
    // (but Ungroup) and then writes the nickname of every listed device the
    // application still knows.
    void onGroupTogether(
        wxCommandEvent& event, std::uint16_t connectionId, wxWindow* parent, const wxString& selection);
    void onRenameGroup(
        wxCommandEvent& event, std::uint16_t connectionId, wxWindow* parent, const wxString& selection);
    void onUngroup(
        wxCommandEvent& event, std::uint16_t connectionId, wxWindow* parent, const wxString& selection);
    // Each takes its own entry out of the closed menu and unbinds itself.
    void onPortPowerMenuClose(wxMenuEvent& event);
    void onGroupingMenuClose(wxMenuEvent& event);
    void onATXMenuClose(wxMenuEvent& event);
    void onEmulatorMenuClose(wxMenuEvent& event);

    // Read by the session start, the pairing and the tree menus.
    [[nodiscard]] Application& application() const { return application_; }
    [[nodiscard]] const std::vector<OsDeviceBoundEventPayload>& boundDevices() const { return boundDevices_; }
    [[nodiscard]] const std::vector<DeviceEvent>& emulatorEvents() const { return emulatorEvents_; }
    [[nodiscard]] const std::vector<DeviceEvent>& captureEvents() const { return captureEvents_; }
    [[nodiscard]] const std::vector<DeviceEvent>& atxEvents() const { return atxEvents_; }
    [[nodiscard]] const std::vector<OsDeviceBoundEventPayload>& audioDevices() const { return audioDevices_; }
    [[nodiscard]] const std::vector<BoundDongle>& dongles() const { return dongles_; }
    [[nodiscard]] const Passthrough& keyboardPassthrough() const { return keyboardPassthrough_; }
    [[nodiscard]] KVMDeviceFactory& factory() const { return *factory_; }
    // The open viewers, by their capture device's connection id (high 32
    // bits) and address.
    [[nodiscard]] const std::unordered_map<std::uint64_t, KVMViewer*>& viewers() const { return viewers_; }
    [[nodiscard]] static std::uint64_t viewerKey(const OsDeviceBoundEventPayload& capture);
    // The nickname the application's device list holds for a device; empty
    // when it has none or the application keeps no list.
    [[nodiscard]] wxString nicknameOf(std::uint16_t connectionId, std::uint32_t address) const;

    // Sets the session's keyboard pass-through, destroying the one before.
    void setKeyboardPassthrough(
        const OsDeviceBoundEventPayload& device, std::unique_ptr<wxEvtHandler> object);

private:
    struct HandlerBinding {
        BusEventId id;
        void (KVMIP::*handler)(wxThreadEvent&);
    };
    // Bound in this order and unbound in the same order.
    static const std::array<HandlerBinding, 11> kHandlers;

    void handleVideoDeviceBound(wxThreadEvent& event);
    void handleAudioDeviceBound(wxThreadEvent& event);
    void handleDongleBound(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleLEDHDDChanged(wxThreadEvent& event);
    void handlePowerLEDChanged(wxThreadEvent& event);
    void handleFirmwareUpdateMessage(wxThreadEvent& event);
    void handleFirmwareUpdateProgress(wxThreadEvent& event);
    void handleCustomEvent(wxThreadEvent& event);
    void handlePowerLEDState(wxThreadEvent& event);
    // A viewer window closes: the target's devices are no longer used.
    void handleViewerClose(wxCloseEvent& event);
    void handleViewerDestroyed(wxWindowDestroyEvent& event);
    // The viewers still open when the controller goes, which they refer to.
    void closeViewers();

    // The session's choice of the partner to use from the reports given;
    // whether there was any candidate.
    bool usePartner(const OsDeviceBoundEventPayload& device, const std::vector<DeviceEvent>& reports,
        const char* notSureKey) const;
    // A device of the application's device list; found false when it is not
    // there.
    struct ListedDevice {
        bool found = false;
        std::uint16_t idVendor = 0;
        std::uint16_t idProduct = 0;
        wxString deviceSerial;
    };
    [[nodiscard]] ListedDevice listedDevice(std::uint16_t connectionId, std::uint32_t address) const;

    // The device menu's entries, each built with its handlers bound.
    using EntryHandler = void (KVMIP::*)(wxCommandEvent&, std::uint16_t, std::uint32_t);
    using GroupHandler = void (KVMIP::*)(wxCommandEvent&, std::uint16_t, wxWindow*, const wxString&);
    using CloseHandler = void (KVMIP::*)(wxMenuEvent&);
    void addPortPowerMenu(const DeviceTreeItemData& item, wxMenu& deviceMenu);
    void addDongleMenu(const DeviceTreeItemData& item, wxMenu& deviceMenu);
    void addGroupingMenu(const DeviceTreeItemData& item, wxMenu& deviceMenu, wxFrame* mainFrame,
        const wxString& selection);
    void bindEntry(wxMenu& submenu, const char* name, EntryHandler handler, std::uint16_t connectionId,
        std::uint32_t address);
    void bindGroupEntry(wxMenu& submenu, const char* name, GroupHandler handler, std::uint16_t connectionId,
        wxWindow* parent, const wxString& selection);
    // The close handler's work for the entry of that name.
    void closeEntry(wxMenuEvent& event, const char* name, CloseHandler self);
    // Takes the entry out of the menu, when the menu holds it, and unbinds
    // its close handler.
    void takeOutEntry(wxMenu& menu, const char* name, CloseHandler self);
    // Asks for the group name and writes it; nothing on Cancel or a comma.
    void askAndNameGroup(wxWindow* parent, const wxString& message, const wxString& initial,
        const wxString& selection);
    // Writes the nickname of every listed device still known, in list order.
    void nameDevices(const wxString& selection, const wxString& nickname);
    [[nodiscard]] KVMViewer* viewerOfCapture(const OsDeviceBoundEventPayload& device) const;
    [[nodiscard]] KVMViewer* viewerOfEmulator(const OsDeviceBoundEventPayload& device) const;
    [[nodiscard]] KVMViewer* viewerAttached(const wxString& emulatorSerial) const;

    // The localised dialog resource, registered and loaded.
    void loadResource();
    void unloadResource();
    void registerHooks();

    // Drops one device: its first entry of each list, its first dongle and
    // a pass-through of its own.
    void dropDevice(std::uint16_t connectionId, std::uint32_t address);
    // Destroys the dongles, each having begun its going before the first is
    // destroyed: their drains run side by side, and the main thread waits
    // at most the longest one's limit, not the sum.
    static void letDonglesGo(std::vector<BoundDongle> going);
    // Replaces the device's report in the list by this one, at the end.
    static void replaceReport(std::vector<DeviceEvent>& reports, const DeviceEvent& report);
    static void postTreeImage(std::uint32_t address, std::uint16_t connectionId, const char* image);

    KVMLanguageTable languageTable_;
    Application& application_;
    std::unique_ptr<KVMDeviceFactory> factory_;
    DevicePorts ports_;
    std::unique_ptr<wxEvtHandler> hubManager_;
    // The modal runs and nested loops a closing viewer waits out, whoever
    // runs them (see KVMViewer::Destroy). The main window keeps such a
    // stack for its own shut-down; this one is there with or without it.
    std::unique_ptr<ModalDialogStack> modalRuns_;
    Passthrough keyboardPassthrough_;
    std::vector<OsDeviceBoundEventPayload> boundDevices_;
    std::vector<DeviceEvent> emulatorEvents_;
    std::vector<DeviceEvent> captureEvents_;
    std::vector<DeviceEvent> atxEvents_;
    std::vector<OsDeviceBoundEventPayload> audioDevices_;
    std::vector<BoundDongle> dongles_;
    std::unordered_map<std::uint64_t, KVMViewer*> viewers_;
    // Closed, waiting for their deferred destruction.
    std::vector<KVMViewer*> closingViewers_;
    // Entries taken out of the closed device menu. The toolkit may deliver
    // the choice made in one after the close, so they live until the next
    // menu is built or the controller goes.
    std::vector<std::unique_ptr<wxMenuItem>> detachedEntries_;

    bool resourceLoaded_ = false;
    bool bound_ = false;
};
