/*
 * Runs the properties dialog of one device and keeps it current while it is open. The constructor
 * loads, fills and binds the dialog and then blocks in its modal loop, so the user is done with it
 * when construction returns. Meanwhile bus events drive it: an event of the device refills the
 * fields, and a fill for a device in use may post questions whose answers start the timers. One
 * timer counts the seconds of use locally, the other repeats the question about the last access.
 * The handlers share one device record, against which incoming events are matched.
 */
#include "DevicePropertiesController.h"

#include <arpa/inet.h> // for inet_ntop
#include <algorithm>
#include <chrono>
#include <tuple>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "Language.h"
#include "LogFront.h"
#include "QuafliedAddressTimePayload.h"
#include "QualifiedAddressPayload.h"

namespace {

const char* const kDialogName = "devicePropertiesDialog";
// The USB class code of a hub.
constexpr std::uint8_t kHubClass = 9;
// The dialog's width as the resource gives it, in pixels.
constexpr int kInitialWidth = 600;
// Room for the longest IPv6 text, as the server's own form allows.
constexpr std::size_t kAddressTextSize = 64;

// Looked up anew on each call, so no control pointer is kept; null, after a log line, when the
// control is absent or of another class.
template <class Control> Control* find(wxDialog& dialog, const char* name)
{
    auto* control = wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
    if (!control)
        QV_LOG_ERROR("The dialog \"%s\" has no control \"%s\" of the expected class", kDialogName, name);
    return control;
}

// ChangeValue, unlike SetValue, sends no text event.
void setText(wxDialog& dialog, const char* name, const wxString& text)
{
    if (auto* control = find<wxTextCtrl>(dialog, name))
        control->ChangeValue(text);
}

void setLabel(wxDialog& dialog, const char* name, const wxString& text)
{
    if (auto* control = find<wxStaticText>(dialog, name))
        control->SetLabel(text);
}

// Accepts a window of whatever class, since the rows mix labels and text fields; a missing one is
// passed over without a log line.
void show(wxDialog& dialog, const char* name, bool shown)
{
    if (wxWindow* window = dialog.FindWindow(XRCID(name)))
        window->Show(shown);
}

// The address of the device's user: IPv4 when the server gave one, else
// IPv6, each in its standard text form.
wxString userAddress(const DeviceTreeItemData& device)
{
    char text[kAddressTextSize] = {};
    const bool ipv4 = std::any_of(
        device.boundConnectionIp.begin(), device.boundConnectionIp.end(), [](std::uint8_t byte) { return byte != 0; });
    const bool converted = ipv4 ? inet_ntop(AF_INET, device.boundConnectionIp.data(), text, sizeof text) != nullptr
                                : inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text) != nullptr;
    return converted ? wxString::FromUTF8(text) : wxString();
}

wxString inUseText(const DeviceTreeItemData& device)
{
    // Tested before the hiding flag, so users are told of their own use even when client details
    // are hidden.
    if (device.connectionUUID == device.boundConnectionUUID)
        return translate("YOU_ARE_USING_THIS_DEVICE");
    if (device.hideClientInfo)
        return translate("DEVICE_INUSE_ELSEWHERE");
    // Fixed English: the server's own words for its users.
    wxString text = "This device is being used by:\n\n";
    // Empty names leave their line out; the IP line is there in either case.
    if (!device.clientId.empty())
        text += "USER: " + device.clientId + "\n";
    if (!device.boundClientHostname.empty())
        text += "HOST: " + device.boundClientHostname + "\n";
    text += wxString::Format("IP: %s\n", userAddress(device));
    return text;
}

} // namespace

DevicePropertiesController::DevicePropertiesController(wxWindow* parent, const DeviceTreeItemData& device,
    const ConnectionTreeItemData& server, Clock clock, std::chrono::milliseconds timerPeriod)
    : parent_(parent)
    , device_(device)
    , serverMajor_(server.serverMajor)
    , serverMinor_(server.serverMinor)
    , serverRevision_(server.serverRevision)
    , clock_(std::move(clock))
    , timerPeriod_(timerPeriod)
{
    wxASSERT(wxIsMainThread());
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    // Tells the destructor that the dialog's handlers were bound and have to be unbound.
    loaded_ = true;
    // Fitted to its contents, but never narrower than its first size: the
    // read-only fields would otherwise shrink to cut the names.
    dialog_.SetMinSize(wxSize(kInitialWidth, -1));
    fillDeviceProperties(DeviceTreeItemData(device));
    bindHandlers();
    // Fitted after the fill, so the size comes from the real texts, and centred only once that
    // size is known.
    dialog_.Fit();
    dialog_.Centre(wxBOTH);
    // Blocks until endWithOk; the handlers below run from inside this call.
    dialog_.ShowModal();
}

DevicePropertiesController::~DevicePropertiesController()
{
    // The timers send their events to the dialog, so they stop before its handlers are unbound.
    stopTimers();
    if (loaded_) {
        dialog_.Unbind(wxEVT_TIMER, &DevicePropertiesController::onDevicePropertiesTimer, this);
        dialog_.Unbind(wxEVT_BUTTON, &DevicePropertiesController::onCloseButton, this, XRCID("closeButton"));
        dialog_.Unbind(wxEVT_HYPERLINK, &DevicePropertiesController::renameDevice, this, XRCID("renameDeviceLink"));
    }
    bindings_.unbindAll();
    // The dialog member goes last, with the object.
}

void DevicePropertiesController::bindHandlers()
{
    // Bound without an id: both timers arrive at the one handler, which tells them apart by their
    // ids.
    dialog_.Bind(wxEVT_TIMER, &DevicePropertiesController::onDevicePropertiesTimer, this);
    dialog_.Bind(wxEVT_BUTTON, &DevicePropertiesController::onCloseButton, this, XRCID("closeButton"));
    dialog_.Bind(wxEVT_HYPERLINK, &DevicePropertiesController::renameDevice, this, XRCID("renameDeviceLink"));
    // Escape and the close box press the close button, as in every dialog
    // of the program.
    dialog_.SetEscapeId(XRCID("closeButton"));
    bindings_.bind(BUS_DEVICE_EVENT, &DevicePropertiesController::onDeviceEvent, this);
    bindings_.bind(BUS_CONNECTION_EVENT, &DevicePropertiesController::onConnectionEvent, this);
    bindings_.bind(BUS_DEVICE_IN_USE_TIME, &DevicePropertiesController::onDeviceInUseInfo, this);
    bindings_.bind(BUS_DEVICE_LAST_ACCESSED, &DevicePropertiesController::onDeviceLastAccessed, this);
}

// Resetting matters as much as stopping: a null pointer is how the answer handlers know to start a
// timer, and how showInUse knows to leave out the since line. A second call does nothing.
void DevicePropertiesController::stopTimers()
{
    if (inUseTimer_)
        inUseTimer_->Stop();
    inUseTimer_.reset();
    if (lastAccessedTimer_)
        lastAccessedTimer_->Stop();
    lastAccessedTimer_.reset();
}

bool DevicePropertiesController::serverIsAtLeast(std::uint8_t major, std::uint8_t minor, std::uint8_t revision) const
{
    // Compares major first, then minor, then revision: against 4.3.8, 4.10.0 passes because 10
    // exceeds 3, and 4.3.7 fails.
    return std::tie(serverMajor_, serverMinor_, serverRevision_) >= std::tie(major, minor, revision);
}

bool DevicePropertiesController::inUse() const
{
    // An answer to a question asked while the device was in use can come
    // after the event that freed it; it must not start the timers again.
    return (device_.state & DeviceEvent::kStateBound) != 0;
}

// The address is the device's own on its server, so two servers may use the same one; the
// connection id settles which is meant.
bool DevicePropertiesController::isThisDevice(std::uint32_t address, std::uint16_t connectionId) const
{
    return address == device_.address && connectionId == device_.connectionId;
}

void DevicePropertiesController::fillDeviceProperties(const DeviceTreeItemData& record)
{
    // Taken over first, because inUse and everything below read the member.
    device_ = record;
    const bool hub = device_.firstInterfaceClass == kHubClass;
    if (!inUse()) {
        // A hub that nobody uses has nothing to say about it.
        inUseText_ = hub ? wxString() : translate("NO_ONE_IS_USING_THIS_DEVICE");
        // Nothing more to count or ask for a free device.
        stopTimers();
        inUseStart_ = wxDateTime();
    } else {
        inUseText_ = inUseText(device_);
        // An older server is not asked. No answer then starts the timer, and the text stays
        // without a since line.
        if (serverIsAtLeast(4, 3, 8))
            Bus::post(BUS_GET_DEVICE_IN_USE_TIME,
                AddressConnIdStringPayload(device_.address, device_.connectionId, wxEmptyString));
        if (serverIsAtLeast(4, 7, 1) && !hub)
            Bus::post(BUS_GET_DEVICE_LAST_ACCESSED, QualifiedAddressPayload(device_.address, device_.connectionId));
    }

    // A hub that names its container is told apart by it; its product and
    // address say nothing more.
    const bool namedContainer = std::any_of(
        device_.containerID.begin(), device_.containerID.end(), [](std::uint8_t byte) { return byte != 0; });
    // Only a hub with a container id hides the rows; a hub without one, and a device of another
    // class with one, keep them.
    const bool detailRows = !(hub && namedContainer);

    setText(dialog_, "nameTextCtrl", device_.nickname.empty() ? device_.product : device_.nickname);
    setText(dialog_, "vendorTextCtrl", device_.vendor);
    setText(dialog_, "productTextCtrl", device_.product);
    // Padded to four digits: 0x46D is shown as 0x046D.
    setText(dialog_, "vendorIdTextCtrl", wxString::Format("0x%04X", static_cast<unsigned>(device_.idVendor)));
    setText(dialog_, "productIdTextCtrl", wxString::Format("0x%04X", static_cast<unsigned>(device_.idProduct)));
    setText(dialog_, "serialTextCtrl", device_.deviceSerial.empty() ? wxString("(none)") : device_.deviceSerial);
    setText(dialog_, "addressTextCtrl", wxString::Format("%u", static_cast<unsigned>(device_.address)));
    // On a refill during use the timer and the start are still there, so the since line stays
    // while the new answer is awaited.
    showInUse();
    // Blank until the next answer, which may not come for this device.
    setLabel(dialog_, "lastAccessedTimeLabel", wxEmptyString);

    // Set in both directions on each fill, so a later record can bring hidden rows back.
    for (const char* name : { "productLabel", "productTextCtrl", "productIdLabel", "productIdTextCtrl",
             "addressLabel", "addressTextCtrl" })
        show(dialog_, name, detailRows);
}

void DevicePropertiesController::showInUse()
{
    // Rebuilt whole each time rather than edited in the label: a refill
    // replaces the first lines, and the since line must follow them.
    wxString text = inUseText_;
    if (inUseTimer_ && inUseStart_.IsValid())
        text += "\n" + formatInUseSince();
    setLabel(dialog_, "inUseLabel", text);
}

wxString DevicePropertiesController::formatInUseSince() const
{
    // Widened before the multiplication, so the milliseconds do not overflow 32 bits. Without a
    // day field the hours run past 24: 90061 seconds give "25:01:01".
    const wxTimeSpan span = wxTimeSpan::Milliseconds(wxLongLong(inUseSeconds_) * 1000);
    return wxString::Format(
        "Since %s (%s ago)", inUseStart_.Format("%Y-%m-%d %H:%M:%S"), span.Format("%H:%M:%S"));
}

void DevicePropertiesController::onDeviceInUseInfo(wxThreadEvent& event)
{
    // Skipped first, so other handlers of this bus id get the event whether or not it concerns
    // this device.
    event.Skip();
    const auto answer = Bus::payload<QuafliedAddressTimePayload>(event);
    if (!answer || !isThisDevice(answer->address, answer->connectionId) || !inUse())
        return;
    inUseSeconds_ = answer->seconds;
    wxDateTime now = clock_();
    now.SetMillisecond(0);
    // The server sends a duration, not a date: 90 seconds at 12:00:30 give a start of 11:59:00.
    inUseStart_ = now - wxTimeSpan::Milliseconds(wxLongLong(inUseSeconds_) * 1000);
    // Created by the first answer only; a later one corrects the count and the start while the
    // ticking goes on.
    if (!inUseTimer_) {
        inUseTimer_ = std::make_unique<wxTimer>(&dialog_, kInUseTimerId);
        inUseTimer_->Start(static_cast<int>(timerPeriod_.count()));
    }
    // Must follow the creation of the timer, without which the since line is left out.
    showInUse();
    dialog_.Fit();
}

void DevicePropertiesController::onDeviceLastAccessed(wxThreadEvent& event)
{
    event.Skip();
    const auto answer = Bus::payload<QuafliedAddressTimePayload>(event);
    if (!answer || !isThisDevice(answer->address, answer->connectionId) || !inUse())
        return;
    // Fixed English, as the server's other times.
    setLabel(dialog_, "lastAccessedTimeLabel",
        answer->seconds == kNoLastAccess
            ? wxString()
            : wxString::Format("Last accessed %d sec ago", static_cast<int>(static_cast<std::int32_t>(answer->seconds))));
    dialog_.Fit();
    // Started even when the answer was that there is no last access, so the question is repeated
    // and a later access still appears.
    if (!lastAccessedTimer_) {
        lastAccessedTimer_ = std::make_unique<wxTimer>(&dialog_, kLastAccessedTimerId);
        lastAccessedTimer_->Start(static_cast<int>(timerPeriod_.count()));
    }
}

void DevicePropertiesController::onDevicePropertiesTimer(wxTimerEvent& event)
{
    if (event.GetId() == kInUseTimerId) {
        // Counted here, without asking the server again on each tick.
        ++inUseSeconds_;
        // The start stays: the elapsed part counts up while the date holds.
        showInUse();
        dialog_.Fit();
    } else if (event.GetId() == kLastAccessedTimerId) {
        // Nothing is drawn now; the answer comes back through onDeviceLastAccessed.
        Bus::post(BUS_GET_DEVICE_LAST_ACCESSED, QualifiedAddressPayload(device_.address, device_.connectionId));
    }
}

void DevicePropertiesController::onDeviceEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto device = Bus::payload<DeviceEvent>(event);
    if (!device || !isThisDevice(device->address, device->connectionId))
        return;
    // State 0 leaves nothing to show, so the dialog ends instead of being refilled.
    if (device->state == 0) {
        endWithOk();
        return;
    }
    device_.assign(*device);
    // Passed as a copy, because the fill assigns its argument to this same member.
    fillDeviceProperties(DeviceTreeItemData(device_));
    dialog_.Fit();
}

void DevicePropertiesController::onConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    // Only the connection that carries this device counts, and its state is compared whole, not
    // bit by bit.
    if (connection && connection->connectionId == device_.connectionId
        && connection->state == ConnectionEvent::kStateClosed)
        endWithOk();
}

void DevicePropertiesController::onCloseButton(wxCommandEvent&)
{
    endWithOk();
}

// Only posts the request; the dialog stays open, and its name field changes when a device event
// brings a new record.
void DevicePropertiesController::renameDevice(wxHyperlinkEvent&)
{
    DisplayNicknameChangeDialogPayload request;
    request.currentName = device_.nickname;
    request.connectionId = device_.connectionId;
    request.address = device_.address;
    request.idVendor = device_.idVendor;
    request.idProduct = device_.idProduct;
    request.deviceSerial = device_.deviceSerial;
    request.prompt = translate("PLEASE_ENTER_NICKNAME_FOR_DEVICE");
    request.badSerial = device_.badSerial;
    // The nickname dialog is given this dialog's parent as its window, not this dialog.
    request.window = parent_;
    Bus::post(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, request);
}

void DevicePropertiesController::endWithOk()
{
    // The button, a device event and a connection event can each ask for the end, and the bus
    // stays bound until destruction, so a request may come when the modal run is already over.
    if (dialog_.IsModal())
        dialog_.EndModal(wxID_OK);
}
