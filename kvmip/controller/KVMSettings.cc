/*
 * Runs the modal dialog that switches a viewer's capture format and can remember it. The
 * constructor stores each format's key as decimal text beside its item; selectedKey() turns the
 * text back into a number for the handlers. A pick posts a request on the bus at once, whereas the
 * configuration is written only when the window is closed with the box ticked. Everything depends
 * on loaded_: if the dialog or a control is missing, run() and the destructor do nothing.
 */
#include "KVMSettings.h"

#include <charconv> // for std::from_chars
#include <string>
#include <system_error> // for std::errc

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "Application.h"
#include "Bus.h"
#include "CaptureFormatList.h"
#include "KVMIP.h"
#include "KVMIPSetResolutionPayload.h"
#include "KvmConfigKey.h"
#include "LogFront.h"

namespace {

// Looks the control up by its resource name. A missing control and one of another class both give
// null and the same log entry, so the caller has to test the result.
template <class Control> Control* settingsControl(wxDialog& dialog, const char* name)
{
    auto* control = wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
    if (!control)
        QV_LOG_ERROR(
            "The dialog \"%s\" has no control \"%s\" of the expected class", KVMSettings::kDialogName, name);
    return control;
}

} // namespace

KVMSettings::KVMSettings(wxTopLevelWindow* viewer, const OsDeviceBoundEventPayload& captureDevice,
    Application* application, KVMIP* kvm, const std::vector<CaptureFormat>& formats,
    std::uint64_t activeFormat)
    : captureDevice_(captureDevice)
    , application_(application)
    , kvm_(kvm)
{
    wxASSERT(wxIsMainThread());
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, viewer, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    formatChoice_ = settingsControl<wxChoice>(dialog_, "formatChoice");
    rememberBox_ = settingsControl<wxCheckBox>(dialog_, "rememberResolutionCheckBox");
    // Tested only after both lookups, so that each missing control gets its own log entry.
    // Returning here leaves loaded_ false with nothing bound yet, which is why the destructor may
    // skip its unbinding.
    if (!formatChoice_ || !rememberBox_)
        return;
    loaded_ = true;

    dialog_.SetTitle(viewer->GetTitle() + " " + kvm_->translate("SETTINGS_LABEL"));

    // Stays without a selection when no key equals activeFormat; selectedKey() then returns false
    // until the user picks an item.
    formatChoice_->SetSelection(wxNOT_FOUND);
    for (const CaptureFormat& format : formats) {
        const std::uint64_t key = keyOf(format);
        // The choice owns the client data and deletes it. Format number 2 at 30 fps has the key 30
        // * 2^32 + 2, stored as "128849018882". The cast matches %llu on platforms where
        // std::uint64_t is unsigned long.
        const int item = formatChoice_->Append(labelOf(format),
            new wxStringClientData(wxString::Format("%llu", static_cast<unsigned long long>(key))));
        if (key == activeFormat)
            formatChoice_->SetSelection(item);
    }

    dialog_.Bind(wxEVT_CHOICE, &KVMSettings::onFormatChoice, this, XRCID("formatChoice"));
    // A char hook sees the key before the focused control does, so Escape and Enter end the dialog
    // even while the choice has the focus.
    dialog_.Bind(wxEVT_CHAR_HOOK, &KVMSettings::onCharHook, this, wxID_ANY);
    dialog_.Fit();
    dialog_.Bind(wxEVT_CLOSE_WINDOW, &KVMSettings::onClose, this);
}

KVMSettings::~KVMSettings()
{
    if (!loaded_)
        return;
    // The handlers point at this object, and dialog_ is destroyed only after this body; they come
    // off while the object is still whole.
    dialog_.Unbind(wxEVT_CHOICE, &KVMSettings::onFormatChoice, this, XRCID("formatChoice"));
    dialog_.Unbind(wxEVT_CHAR_HOOK, &KVMSettings::onCharHook, this, wxID_ANY);
    dialog_.Unbind(wxEVT_CLOSE_WINDOW, &KVMSettings::onClose, this);
    // The dialog member goes with the object.
}

std::uint64_t KVMSettings::keyOf(const CaptureFormat& format)
{
    return CaptureFormatList::pack(format.formatIndex, format.frameRate);
}

wxString KVMSettings::labelOf(const CaptureFormat& format)
{
    return wxString::Format("%dx%d x %dfps", static_cast<int>(format.width), static_cast<int>(format.height),
        static_cast<int>(format.frameRate));
}

void KVMSettings::run()
{
    if (!loaded_)
        return;
    dialog_.Centre(wxBOTH);
    // The code is not used: a pick has taken effect when it was made.
    static_cast<void>(dialog_.ShowModal());
}

void KVMSettings::finish(int code)
{
    // EndModal() is valid only during a modal run, and the viewer may already have ended it when
    // it closes under the dialog.
    if (dialog_.IsModal())
        dialog_.EndModal(code);
    dialog_.Hide();
}

bool KVMSettings::selectedKey(std::uint64_t& key) const
{
    const int item = formatChoice_->GetSelection();
    if (item == wxNOT_FOUND)
        return false;
    const auto* data = dynamic_cast<const wxStringClientData*>(formatChoice_->GetClientObject(item));
    if (!data)
        return false;
    const std::string text = data->GetData().utf8_string();
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, key, 10);
    // The whole text must be a number that fits 64 bits. Text such as "12x" sets key to 12 and
    // still returns false, so callers may use key only after true.
    return error == std::errc() && stop == end;
}

void KVMSettings::onFormatChoice(wxCommandEvent& /*event*/)
{
    std::uint64_t key = 0;
    if (!selectedKey(key))
        return;
    // Connection and address together name the capture device, so that a listener can tell which
    // viewer's capture is meant.
    KVMIPSetResolutionPayload request;
    request.connectionId = captureDevice_.connectionId;
    request.address = captureDevice_.address;
    request.format = key;
    // The panel switches while the dialog stays up.
    Bus::post(BUS_KVM_SET_RESOLUTION, request);
}

void KVMSettings::onCharHook(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    // Enter on the numeric keypad has a key code of its own and is passed on like the other keys.
    // Without Skip() the arrow keys would no longer reach the choice.
    if (code != WXK_ESCAPE && code != WXK_RETURN) {
        event.Skip();
        return;
    }
    // Leaving with a key keeps the format picked but stores nothing.
    finish(0);
}

void KVMSettings::onClose(wxCloseEvent& /*event*/)
{
    std::uint64_t key = 0;
    // With the box unticked or nothing selected, no value is written and an earlier remembered
    // format stays.
    if (rememberBox_->GetValue() && selectedKey(key)) {
        // The frame rate comes first, the reverse of pack()'s arguments: number 2 at 30 fps is
        // stored as "30,2". The entry is named by the two serials, not by the connection and
        // address that the resolution request uses.
        const wxString value
            = wxString::Format("%u,%u", static_cast<unsigned>(CaptureFormatList::frameRateOf(key)),
                static_cast<unsigned>(CaptureFormatList::formatIndexOf(key)));
        // A failed write costs the remembered format only; the capture runs on.
        static_cast<void>(application_->configWriteString(
            KvmConfigKey::of(kActiveFormatKey, captureDevice_.serverSerial, captureDevice_.deviceSerial),
            value));
    }
    // Not passed on: the dialog is its owner's to destroy after the run.
    finish(wxID_OK);
}
