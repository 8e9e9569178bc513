#pragma once

#include <cstdint>
#include <vector>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

class Application;
class wxChoice;

// The two key combinations of one device, one to use it and one to stop
// using it, chosen in a modal dialog and kept for all devices in
// "/General/HotKeys". They are settings only: nothing registers them with
// the system or acts on a key press.
//
// Lives for one modal run: constructed by the main window's command,
// run, destroyed.
class HotKeysController : public wxEvtHandler {
public:
    // One stored hot key of one device.
    class HotKeyEntry : public wxObject {
    public:
        HotKeyEntry() = default;
        HotKeyEntry(bool use, const wxString& serial, std::uint32_t deviceAddress, std::int32_t modifierBits,
            std::int32_t key);
        ~HotKeyEntry() override = default;
        HotKeyEntry(const HotKeyEntry&) = default;
        HotKeyEntry& operator=(const HotKeyEntry&) = default;

        [[nodiscard]] bool operator==(const HotKeyEntry& other) const;
        // Whether the key is one of the digit keys that the dialog offers.
        [[nodiscard]] bool hasDigitKey() const;

        bool isUse = false; // else the combination that stops using
        wxString serverSerial; // of the device's server, compared exactly
        std::uint32_t address = 0; // of the device on that server
        std::int32_t modifiers = 0; // 1 ALT, 2 CTRL, 4 SHIFT, 8 WIN
        std::int32_t keyCode = 0; // character code; 48 to 57 for 0 to 9
    };

    static constexpr const char* kConfigKey = "/General/HotKeys";
    static constexpr std::int32_t kAlt = 1;
    static constexpr std::int32_t kCtrl = 2;
    static constexpr std::int32_t kShift = 4;
    static constexpr std::int32_t kWin = 8;

    // Loads "hotKeysDialog" with parent as its parent, for the device
    // (serverSerial, address).
    HotKeysController(wxWindow* parent, Application* application, const wxString& serverSerial, std::uint32_t address);
    ~HotKeysController() override;

    HotKeysController(const HotKeysController&) = delete;
    HotKeysController& operator=(const HotKeysController&) = delete;
    HotKeysController(HotKeysController&&) = delete;
    HotKeysController& operator=(HotKeysController&&) = delete;

    // Reads the stored entries, fills the lists, binds the controls and
    // runs the dialog modally under a title naming the product.
    void run(const wxString& product);

    void onUseChoice(wxCommandEvent& event);
    void onStopUsingChoice(wxCommandEvent& event);
    // OK: stores the device's choices and announces them.
    void saveHotKeys(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);

    // "SHIFT", "CTRL", "ALT" and "WIN" for the bits set, joined by "+".
    [[nodiscard]] static wxString formatHotKeyText(std::int32_t modifiers);
    // "CTRL+3": the modifiers' text and the digit.
    [[nodiscard]] static wxString combinationText(std::int32_t modifiers, std::int32_t keyCode);

    // The entries of a stored value, five items each. Items that are not
    // numbers where numbers belong read as 0; a last group of fewer than
    // five items is dropped (and logged).
    [[nodiscard]] static std::vector<HotKeyEntry> parse(const wxString& value);
    // The stored value of the entries, in order.
    [[nodiscard]] static wxString format(const std::vector<HotKeyEntry>& entries);

private:
    // The device's first entry of that kind, or null.
    HotKeyEntry* ownEntry(bool use);
    void fillLists();
    void applyChoice(bool use, const wxString& text);
    static void keepApart(wxChoice& chosen, wxChoice& other, wxString& removedFromOther, const wxString& none);

    wxDialog dialog_;
    bool loaded_ = false;
    wxWindow* parent_; // the main frame, not owned
    Application* application_;
    wxString removedFromStopUsingChoice_;
    wxString removedFromUseChoice_;
    wxString serverSerial_;
    std::uint32_t address_;
    std::vector<HotKeyEntry> entries_;
    wxChoice* useChoice_ = nullptr; // owned by the dialog
    wxChoice* stopUsingChoice_ = nullptr; // owned by the dialog
};
