/*
 * Turns bus events about bound devices, connections and device reports into the records, dongle
 * objects and tree updates that a KVM session is built from. Binding a device appends its record
 * and then starts the session logic, which reads those lists; a closed connection or a report of
 * an absent or free device takes the records out again. Reports are filtered by vendor and product
 * and kept one per device. LED and firmware events keep no state here and are passed on as tree
 * posts or a log line. The constructor loads the dialog resource, makes the hub manager, binds the
 * handler table and posts the hooks, and the destructor undoes all of this.
 */
#include "KVMIP.h"

#include <algorithm>
#include <iterator> // for std::next
#include <string>
#include <utility> // for std::move

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/menu.h> // for wxMenuItem
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "Bus.h"
#include "BusHandlers.h"
#include "ConnectionEvent.h"
#include "DeviceTree.h"
#include "Dongle.h"
#include "DongleDeviceFactory.h"
#include "EmbeddedResources.h"
#include "GUIController.h"
#include "KVMIPATXGPIOResponsePayload.h"
#include "KVMViewer.h"
#include "Language.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "ModalDialogStack.h"
#include "QualifiedAddressPayload.h"
#include "TranslateResourceText.h"
#include "TreeHookPayload.h"

namespace {

// The state bits of a device report: present, and in use by a client.
constexpr std::uint8_t kStateUseMask = 0x03;
// The state is compared after masking, so higher bits do not matter: 0x01 and 0x05 both count as
// free, while 0x03 is present but in use.
constexpr std::uint8_t kStatePresentAndFree = 0x01;

// The tree images of the KVM devices, as the main window numbers them.
constexpr std::int32_t kCaptureImage = 19;
constexpr std::int32_t kEmulatorImage = 20;
// The number goes to the icon hook and the text below to the image post, so both forms of the
// plain ATX image have to stay equal.
constexpr std::int32_t kATXImage = 21;
constexpr const char* kATXImageText = "21";
constexpr const char* kATXRedImageText = "22";
constexpr const char* kATXGreenImageText = "23";

// The power LED's answer when lit, and its change value when lit.
constexpr std::int32_t kPowerLedOn = 1;
// The state answer and the change event use different values for a lit LED, 1 and 3, so the two
// handlers cannot share one comparison.
constexpr std::int32_t kPowerLedChangedOn = 3;

constexpr const char* kFallbackLanguage = "EN-US";
constexpr const char* kFullProgress = "100";

bool isProduct(std::uint16_t vendor, std::uint16_t product, std::uint16_t wantedProduct)
{
    return vendor == KVMIP::kVendor && product == wantedProduct;
}

// Compares the connection as well as the address, since an address identifies a device only within
// its connection. It fits bound records and reports alike, as both carry these two fields.
template <class Record>
bool sameDevice(const Record& record, std::uint16_t connectionId, std::uint32_t address)
{
    return record.connectionId == connectionId && record.address == address;
}

// Erases the first entry of the device.
template <class Record>
void eraseFirst(std::vector<Record>& records, std::uint16_t connectionId, std::uint32_t address)
{
    // Only the first match goes, so a device recorded twice keeps its later entry. The order of
    // the others is unchanged, and an unknown device is no error.
    const auto found = std::find_if(records.begin(), records.end(),
        [&](const Record& record) { return sameDevice(record, connectionId, address); });
    if (found != records.end())
        records.erase(found);
}

// Whether the language table has a block headed by the code.
bool hasBlock(const wxString& table, const wxString& code)
{
    // The code must fill a whole line: "EN" does not match a line "EN-US", because the newline has
    // to follow at once. The first test is for the table's first line, which has no newline before
    // it.
    return table.StartsWith(code + "\n") || table.Contains("\n" + code + "\n");
}

} // namespace

// The constructor and the destructor both walk this table, so one entry here is enough to bind and
// unbind a handler. The size is also declared in the class and must grow with the table; with
// fewer entries than the size, the rest would hold null handlers.
const std::array<KVMIP::HandlerBinding, 11> KVMIP::kHandlers { {
    { BUS_VIDEO_DEVICE_BOUND, &KVMIP::handleVideoDeviceBound },
    { BUS_AUDIO_DEVICE_BOUND, &KVMIP::handleAudioDeviceBound },
    { BUS_SERIAL_DEVICE_BOUND, &KVMIP::handleDongleBound },
    { BUS_CONNECTION_EVENT, &KVMIP::handleConnectionEvent },
    { BUS_DEVICE_EVENT, &KVMIP::handleDeviceEvent },
    { BUS_ATX_HDD_LED_CHANGED, &KVMIP::handleLEDHDDChanged },
    { BUS_ATX_POWER_LED_CHANGED, &KVMIP::handlePowerLEDChanged },
    { BUS_KVM_SET_DEVICE_TEXT, &KVMIP::handleFirmwareUpdateMessage },
    { BUS_KVM_FIRMWARE_PROGRESS, &KVMIP::handleFirmwareUpdateProgress },
    { BUS_CUSTOM_EVENT, &KVMIP::handleCustomEvent },
    { BUS_ATX_POWER_LED_STATE, &KVMIP::handlePowerLEDState },
} };

// The factory must not be null, as it is dereferenced below. An empty ports function is replaced
// by the client driver's.
KVMIP::KVMIP(Application& application, std::unique_ptr<KVMDeviceFactory> factory, DevicePorts ports)
    : application_(application)
    , factory_(std::move(factory))
    , ports_(ports ? std::move(ports) : DongleDeviceFactory::driverPortsOf(application))
    , modalRuns_(std::make_unique<ModalDialogStack>())
{
    wxASSERT(wxIsMainThread());
    loadResource();
    hubManager_ = factory_->makeHubManager(application_);
    // Without a handlers object nothing is bound and bound_ stays false, which the destructor
    // relies on. The hooks are posted in either case.
    if (BusHandlers* handlers = BusHandlers::ofApplication()) {
        for (const HandlerBinding& binding : kHandlers)
            handlers->Bind(wxEVT_THREAD, binding.handler, this, binding.id);
        bound_ = true;
    }
    // Comes last, so that the resource and the hub manager are in place before a hook is offered
    // to the tree.
    registerHooks();
}

KVMIP::~KVMIP()
{
    wxASSERT(wxIsMainThread());
    // The hooks are removed by the same pointer they were registered with.
    Bus::postObject(BUS_REMOVE_DEVICE_MENU_HOOK, this);
    Bus::postObject(BUS_REMOVE_DEVICE_EVENT_HOOK, this);
    Bus::postObject(BUS_REMOVE_OS_DEVICE_BOUND_HOOK, this);
    // The handlers are unbound before anything is torn down, so no bus event reaches a controller
    // whose members are partly gone.
    if (bound_) {
        for (const HandlerBinding& binding : kHandlers)
            BusHandlers::instance().Unbind(wxEVT_THREAD, binding.handler, this, binding.id);
    }
    // The viewers go first, while the hub manager, the pass-through and the dongles still exist.
    closeViewers();
    hubManager_.reset();
    // The dongles' links and threads and the pass-through end with the
    // controller rather than with the process.
    keyboardPassthrough_ = {};
    // All dongles are handed over in one call so that their drains overlap. The clear afterwards
    // gives the moved-from vector a defined, empty state.
    letDonglesGo(std::move(dongles_));
    dongles_.clear();
    unloadResource();
}

std::unique_ptr<wxEvtHandler> KVMIP::create(Application& application)
{
    // Passes no ports, so the constructor takes them from the application's client driver.
    return std::make_unique<KVMIP>(application, std::make_unique<DongleDeviceFactory>());
}

wxString KVMIP::translate(const wxString& key) const
{
    return languageTable_.translate(key);
}


// --- the dialog resource ----------------------------------------------------------

void KVMIP::loadResource()
{
    const wxString table = KVMLanguageTable::builtInText();
    // The dialog's labels in the current language; a language the KVM table
    // has no block for takes the English texts, as the KVM texts do.
    wxString code = currentLanguage();
    // The empty code is tested on its own because hasBlock would take any blank line in the table
    // for its heading.
    if (code.empty() || !hasBlock(table, code))
        code = kFallbackLanguage;
    const wxString resource = translateResourceText(getEmbeddedFile(kResourceFile), table, code);
    const wxScopedCharBuffer utf8 = resource.utf8_str();

    // The memory file system reports an error both for adding a name it already holds and for
    // removing one it does not, so the file is looked up first and removed only when it is there.
    wxFileSystem fileSystem;
    if (std::unique_ptr<wxFSFile> existing { fileSystem.OpenFile(kResourceUrl) })
        wxMemoryFSHandler::RemoveFile(kResourceFile);
    // The length is in UTF-8 bytes, not characters. The memory file system copies the data, so the
    // buffer may end with this method.
    wxMemoryFSHandler::AddFile(kResourceFile, utf8.data(), utf8.length());
    wxXmlResource::Get()->InitAllHandlers();
    resourceLoaded_ = wxXmlResource::Get()->Load(kResourceUrl);
    if (!resourceLoaded_)
        QV_LOG_ERROR("The KVM resource %s could not be loaded", kResourceUrl);
}

void KVMIP::unloadResource()
{
    // Only a successful load is unloaded, but the memory file is looked for in any case, since it
    // was added before the load was tried.
    if (resourceLoaded_)
        wxXmlResource::Get()->Unload(kResourceUrl);
    wxFileSystem fileSystem;
    if (std::unique_ptr<wxFSFile> existing { fileSystem.OpenFile(kResourceUrl) })
        wxMemoryFSHandler::RemoveFile(kResourceFile);
}

// --- hooks ------------------------------------------------------------------------

void KVMIP::registerHooks()
{
    // The callbacks capture this controller, so they are valid only while it lives. The last
    // argument names it as the owner for the later removal.
    TreeHookPayload<GUIController::DeviceMenuHook>::post(
        BUS_ADD_DEVICE_MENU_HOOK,
        [this](bool adminMode, DeviceTreeItemData& item, wxMenu* menu, wxFrame* frame,
            const wxString& selection) { buildDeviceMenu(adminMode, item, menu, frame, selection); },
        this);
    TreeHookPayload<DeviceTree::DeviceEventHook>::post(
        BUS_ADD_DEVICE_EVENT_HOOK,
        [this](DeviceEvent event, std::int32_t& image) { getDeviceIcon(std::move(event), image); }, this);
    TreeHookPayload<GUIController::OsDeviceBoundHook>::post(
        BUS_ADD_OS_DEVICE_BOUND_HOOK,
        [this](OsDeviceBoundEventPayload payload) { return isKVMDevice(payload); }, this);
}

// The image is left as the caller set it for other vendors and for products without an image of
// their own.
void KVMIP::getDeviceIcon(DeviceEvent event, std::int32_t& image) const
{
    if (event.idVendor != kVendor)
        return;
    switch (event.idProduct) {
    case kCaptureDevice:
        image = kCaptureImage;
        break;
    case kEmulatorDongle:
        image = kEmulatorImage;
        break;
    case kATXDongle:
        image = kATXImage;
        break;
    default:
        break;
    }
}

// Goes by the vendor alone, so it is true for products that no bound handler here picks out. It is
// false for the other vendor's serial device, although handleDongleBound records that one.
bool KVMIP::isKVMDevice(const OsDeviceBoundEventPayload& payload) const
{
    return payload.idVendor == kVendor;
}

// --- bound devices ----------------------------------------------------------------

void KVMIP::handleVideoDeviceBound(wxThreadEvent& event)
{
    // An event that is not skipped ends its handling here, so each handler skips first, before any
    // early return, to let the other handlers of the id see it.
    event.Skip();
    const auto device = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!device || !isProduct(device->idVendor, device->idProduct, kCaptureDevice))
        return;
    // The record has to be in the list before the session starts, because startSession takes the
    // last entry as the device just bound.
    boundDevices_.push_back(*device);
    startSession();
}

// The audio side is only recorded, in a list of its own. It starts no session and does not enter
// boundDevices_, where it would pass for the device last bound.
void KVMIP::handleAudioDeviceBound(wxThreadEvent& event)
{
    event.Skip();
    const auto device = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (device && isProduct(device->idVendor, device->idProduct, kCaptureDevice))
        audioDevices_.push_back(*device);
}

void KVMIP::handleDongleBound(wxThreadEvent& event)
{
    event.Skip();
    const auto device = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!device)
        return;
    const bool emulator = isProduct(device->idVendor, device->idProduct, kEmulatorDongle);
    const bool atx = isProduct(device->idVendor, device->idProduct, kATXDongle);
    // This device is recorded and runs the session start like the dongles, but gets no dongle
    // object.
    const bool otherSerial
        = device->idVendor == kOtherSerialVendor && device->idProduct == kOtherSerialProduct;
    if (!emulator && !atx && !otherSerial)
        return;

    boundDevices_.push_back(*device);
    if (emulator) {
        // The entry is kept even when the factory returns null, so code that walks the dongles
        // must test the object.
        dongles_.push_back(
            { *device, device->idProduct, factory_->makeEmulatorDongle(*device, application_) });
    } else if (atx) {
        dongles_.push_back({ *device, device->idProduct, factory_->makeATXDongle(*device) });
        // An open viewer of the same target takes the dongle.
        Bus::post(BUS_KVM_ATTACH_DONGLE, *device);
    }
    // Runs after the dongle is stored, so that the session start finds it in dongles_.
    startSession();
}

// --- connections and device reports ------------------------------------------------

void KVMIP::handleConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    if (!connection || connection->state != ConnectionEvent::kStateClosed)
        return;
    const std::uint16_t id = connection->connectionId;
    const auto ofConnection = [id](const auto& record) {
        return record.connectionId == id;
    };
    std::erase_if(boundDevices_, ofConnection);
    std::erase_if(audioDevices_, ofConnection);
    // Moves the dongles of the closed connection to the end and keeps the order of the rest: with
    // connections 1, 2, 1 and id 2 closing, the list becomes 1, 1, 2 and the last one goes. They
    // leave dongles_ before they are destroyed, so the list never shows a dongle on its way out.
    const auto kept = std::stable_partition(dongles_.begin(), dongles_.end(),
        [id](const BoundDongle& dongle) { return dongle.device.connectionId != id; });
    std::vector<BoundDongle> going(std::make_move_iterator(kept), std::make_move_iterator(dongles_.end()));
    dongles_.erase(kept, dongles_.end());
    letDonglesGo(std::move(going));
    // An empty pass-through still has a default device record, so the object is tested before the
    // id counts.
    if (keyboardPassthrough_.object && keyboardPassthrough_.device.connectionId == id)
        keyboardPassthrough_ = {};
    // The reports stay: the servers announce their devices again.
}

// Clears the reports along with the bound records, so a caller that still wants the device's
// report must add it afterwards, as handleDeviceEvent does for a free device.
void KVMIP::dropDevice(std::uint16_t connectionId, std::uint32_t address)
{
    eraseFirst(boundDevices_, connectionId, address);
    eraseFirst(emulatorEvents_, connectionId, address);
    eraseFirst(atxEvents_, connectionId, address);
    eraseFirst(captureEvents_, connectionId, address);
    eraseFirst(audioDevices_, connectionId, address);
    const auto dongle = std::find_if(dongles_.begin(), dongles_.end(),
        [&](const BoundDongle& entry) { return sameDevice(entry.device, connectionId, address); });
    if (dongle != dongles_.end())
        dongles_.erase(dongle);
    if (keyboardPassthrough_.object && sameDevice(keyboardPassthrough_.device, connectionId, address))
        keyboardPassthrough_ = {};
}

void KVMIP::letDonglesGo(std::vector<BoundDongle> going)
{
    // Two passes are needed: destroying each dongle right after its beginGoing would make the
    // waits add up. A null object or one that is not a Dongle fails the cast and is simply
    // destroyed.
    for (BoundDongle& entry : going) {
        if (auto* dongle = dynamic_cast<Dongle*>(entry.object.get()))
            dongle->beginGoing();
    }
    going.clear();
}

void KVMIP::replaceReport(std::vector<DeviceEvent>& reports, const DeviceEvent& report)
{
    // Keeps at most one report per device, the newest last. The report must not be an element of
    // the same list, since the erase would change it before it is appended.
    eraseFirst(reports, report.connectionId, report.address);
    reports.push_back(report);
}

void KVMIP::handleDeviceEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto report = Bus::payload<DeviceEvent>(event);
    if (!report)
        return;
    const bool free = (report->state & kStateUseMask) == kStatePresentAndFree;
    // Absent or free means that nobody uses the device, so what was bound for it goes. This comes
    // before the vendor test because a device of another vendor may be recorded too. State 0 drops
    // and ends below, state 1 drops and then stores the new report, and state 3 only replaces the
    // report and leaves the dongle alone.
    if (report->state == 0 || free)
        dropDevice(report->connectionId, report->address);
    if (report->state == 0 || report->idVendor != kVendor)
        return;

    switch (report->idProduct) {
    case kEmulatorDongle:
        replaceReport(emulatorEvents_, *report);
        // A dongle freed while its viewer is open is used again, and goes
        // back to that viewer when it is bound.
        if (free && viewerAttached(report->deviceSerial) != nullptr)
            Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(report->address, report->connectionId));
        break;
    case kCaptureDevice:
        replaceReport(captureEvents_, *report);
        break;
    case kATXDongle:
        replaceReport(atxEvents_, *report);
        // A free dongle was dropped above, so a green or red image from its power LED no longer
        // holds and the plain one returns.
        if (free)
            postTreeImage(report->address, report->connectionId, kATXImageText);
        break;
    default:
        break;
    }
}

// --- the tree's texts and images ----------------------------------------------------

void KVMIP::postTreeImage(std::uint32_t address, std::uint16_t connectionId, const char* image)
{
    // The payload takes the address before the connection id, the reverse of most methods here;
    // both are integers, so a swap could compile unnoticed.
    Bus::post(BUS_SET_TREE_ITEM_IMAGE, AddressConnIdStringPayload(address, connectionId, image));
}

void KVMIP::handlePowerLEDState(wxThreadEvent& event)
{
    event.Skip();
    if (const auto led = Bus::payload<KVMIPATXGPIOResponsePayload>(event))
        postTreeImage(led->address, led->connectionId,
            led->value == kPowerLedOn ? kATXGreenImageText : kATXRedImageText);
}

// Here only 3 means lit; a 1, which is green in handlePowerLEDState, gives the red image.
void KVMIP::handlePowerLEDChanged(wxThreadEvent& event)
{
    event.Skip();
    if (const auto led = Bus::payload<KVMIPATXGPIOResponsePayload>(event))
        postTreeImage(led->address, led->connectionId,
            led->value == kPowerLedChangedOn ? kATXGreenImageText : kATXRedImageText);
}

void KVMIP::handleLEDHDDChanged(wxThreadEvent& event)
{
    event.Skip();
    const auto led = Bus::payload<KVMIPATXGPIOResponsePayload>(event);
    // The level is checked first so that the key string is not built for a message nobody logs.
    // The key differs by dongle, for example "dongle 2.5" for connection 2 and address 5.
    if (led && LogFront::enabled(wxLOG_Message, wxLOG_COMPONENT))
        QV_LOG_LIMITED_MESSAGE(
            "dongle " + std::to_string(led->connectionId) + "." + std::to_string(led->address),
            "HDD_LED(%d/%d) CHANGED %u times", static_cast<int>(led->connectionId),
            static_cast<int>(led->address), static_cast<unsigned>(led->value));
}

void KVMIP::handleFirmwareUpdateMessage(wxThreadEvent& event)
{
    event.Skip();
    if (const auto text = Bus::payload<AddressConnIdStringPayload>(event))
        Bus::post(BUS_SET_TREE_ITEM_TEXT, *text);
}

// The progress arrives as text without a percent sign: "37" is shown as "37%", and exactly "100"
// becomes an empty text.
void KVMIP::handleFirmwareUpdateProgress(wxThreadEvent& event)
{
    event.Skip();
    const auto progress = Bus::payload<AddressConnIdStringPayload>(event);
    if (!progress)
        return;
    // Done: the progress label goes.
    const wxString text = progress->string == kFullProgress ? wxString() : progress->string + "%";
    Bus::post(
        BUS_SET_TREE_ITEM_TEXT, AddressConnIdStringPayload(progress->address, progress->connectionId, text));
}

void KVMIP::handleCustomEvent(wxThreadEvent& event)
{
    event.Skip();
}

// --- the session's pass-through ----------------------------------------------------

void KVMIP::setKeyboardPassthrough(
    const OsDeviceBoundEventPayload& device, std::unique_ptr<wxEvtHandler> object)
{
    // The old object is destroyed before the new record is stored. With the second assignment
    // alone, its destructor would run when the new device was already in place.
    keyboardPassthrough_ = {};
    keyboardPassthrough_ = { device, std::move(object) };
}
