#pragma once

#include <cstdint>
#include <vector>

#include <wx/dialog.h>
#include <wx/event.h>

#include "CaptureFormat.h"
#include "OsDeviceBoundEventPayload.h"

class Application;
class KVMIP;
class wxCheckBox;
class wxChoice;
class wxTopLevelWindow;

// The capture settings of one KVM viewer: the formats of its capture
// device in a choice, each pick switching the running capture at once, and
// a box that keeps the chosen format for the device when the dialog is
// closed. The handler of the dialog's events, not the dialog; it lives for
// one modal run on the stack of the viewer's request handler.
class KVMSettings : public wxEvtHandler {
public:
    static constexpr const char* kDialogName = "KVMSettingsDialog";
    static constexpr const char* kActiveFormatKey = "/KVM/Video_ActiveFormatBySerial.%s.%s";

    // Loads the dialog with the viewer as its parent and lists the formats
    // in the viewer's order, the one whose key is activeFormat selected.
    KVMSettings(wxTopLevelWindow* viewer, const OsDeviceBoundEventPayload& captureDevice,
        Application* application, KVMIP* kvm, const std::vector<CaptureFormat>& formats,
        std::uint64_t activeFormat);
    ~KVMSettings() override;

    KVMSettings(const KVMSettings&) = delete;
    KVMSettings& operator=(const KVMSettings&) = delete;
    KVMSettings(KVMSettings&&) = delete;
    KVMSettings& operator=(KVMSettings&&) = delete;

    // Centres the dialog on the screen and runs it modally; returns when it
    // is closed or its run is ended.
    void run();

    void onFormatChoice(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);

    [[nodiscard]] wxDialog& dialog() { return dialog_; }
    [[nodiscard]] bool loaded() const { return loaded_; }

    // A format's key: its frame rate in the high 32 bits, its number in the
    // low 32, as the panel packs the format it captures with.
    [[nodiscard]] static std::uint64_t keyOf(const CaptureFormat& format);
    // "800x600 x 30fps"
    [[nodiscard]] static wxString labelOf(const CaptureFormat& format);

private:
    // The key in the client data of the selected item; false when none is
    // selected.
    [[nodiscard]] bool selectedKey(std::uint64_t& key) const;
    // Ends the modal run, if one is on, with that code and hides the dialog.
    void finish(int code);

    wxDialog dialog_;
    const OsDeviceBoundEventPayload captureDevice_;
    Application* const application_;
    KVMIP* const kvm_;
    wxChoice* formatChoice_ = nullptr; // owned by the dialog
    wxCheckBox* rememberBox_ = nullptr; // owned by the dialog
    bool loaded_ = false;
};
