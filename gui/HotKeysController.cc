/*
 * Lets the user pick two key combinations for one device and stores them, together with those of
 * other devices, in one comma-separated setting. run() parses that setting into entries_, fills
 * both choice lists from it and then blocks in the modal dialog. Choosing in one list only changes
 * what the other offers; entries_ stays untouched until OK, when saveHotKeys() takes over both
 * selections through applyChoice(), formats the whole vector and posts a bus event. Cancel
 * therefore has nothing to undo.
 */
#include "HotKeysController.h"

#include <limits>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "Application.h"
#include "Bus.h"
#include "Language.h"
#include "LogFront.h"

namespace {

const char* const kDialogName = "hotKeysDialog";
// The resource's sizer shrinks the dialog to its controls; it is meant to
// open larger.
const wxSize kDialogSize { 400, 300 };
// Kind, server serial, address, modifiers and key code. parse() and format() both depend on this
// count and order and must change together.
constexpr std::size_t kItemsPerEntry = 5;
constexpr std::int32_t kFirstDigitKey = '0';
constexpr std::int32_t kLastDigitKey = '9';
// The combinations offered, in this order: CTRL and then ALT with each
// digit.
constexpr std::int32_t kOfferedModifiers[] = { HotKeysController::kCtrl, HotKeysController::kAlt };

// A number where one belongs, else 0: a value edited by hand must not stop
// the dialog from opening.
std::uint32_t unsignedItem(const wxString& item)
{
    unsigned long long value = 0;
    // The digit test comes first because the conversion itself accepts a sign or leading blanks,
    // and "-1" could come out as a huge number. 4294967295 is the largest value kept; 4294967296
    // reads as 0.
    if (item.empty() || !wxIsdigit(item[0]) || !item.ToULongLong(&value)
        || value > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(value);
}

std::int32_t signedItem(const wxString& item)
{
    long long value = 0;
    // Unlike in unsignedItem(), a minus sign is let through. A leading blank, which the conversion
    // would skip, is not.
    if (item.empty() || wxIsspace(item[0]) || !item.ToLongLong(&value)
        || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

} // namespace

HotKeysController::HotKeyEntry::HotKeyEntry(
    bool use, const wxString& serial, std::uint32_t deviceAddress, std::int32_t modifierBits, std::int32_t key)
    : isUse(use)
    , serverSerial(serial)
    , address(deviceAddress)
    , modifiers(modifierBits)
    , keyCode(key)
{
}

bool HotKeysController::HotKeyEntry::operator==(const HotKeyEntry& other) const
{
    return isUse == other.isUse && serverSerial == other.serverSerial && address == other.address
        && modifiers == other.modifiers && keyCode == other.keyCode;
}

bool HotKeysController::HotKeyEntry::hasDigitKey() const
{
    return keyCode >= kFirstDigitKey && keyCode <= kLastDigitKey;
}

HotKeysController::HotKeysController(
    wxWindow* parent, Application* application, const wxString& serverSerial, std::uint32_t address)
    : parent_(parent)
    , application_(application)
    , serverSerial_(serverSerial)
    , address_(address)
{
    wxASSERT(wxIsMainThread());
    // Fills the dialog_ member in place instead of allocating a dialog. On failure loaded_ stays
    // false, and run() then returns at once.
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent_, kDialogName)) {
        QV_LOG_ERROR("The dialog resource \"%s\" could not be loaded", kDialogName);
        return;
    }
    useChoice_ = XRCCTRL(dialog_, "useChoice", wxChoice);
    stopUsingChoice_ = XRCCTRL(dialog_, "stopUsingChoice", wxChoice);
    loaded_ = useChoice_ && stopUsingChoice_;
    if (!loaded_)
        QV_LOG_ERROR(
            "The dialog \"%s\" lacks its choices \"useChoice\" and \"stopUsingChoice\"", kDialogName);
}

// Entries, texts and then the dialog go with the object.
HotKeysController::~HotKeysController() = default;

void HotKeysController::run(const wxString& product)
{
    wxASSERT(wxIsMainThread());
    if (!loaded_)
        return;
    // Must come before fillLists(), which reads entries_ to tell which combinations are taken and
    // what to preselect.
    entries_ = parse(application_->configReadString(kConfigKey, wxEmptyString));
    fillLists();

    dialog_.Bind(wxEVT_BUTTON, &HotKeysController::saveHotKeys, this, XRCID("okButton"));
    dialog_.Bind(wxEVT_BUTTON, &HotKeysController::onCancel, this, XRCID("cancelButton"));
    dialog_.Bind(wxEVT_CHOICE, &HotKeysController::onUseChoice, this, XRCID("useChoice"));
    dialog_.Bind(wxEVT_CHOICE, &HotKeysController::onStopUsingChoice, this, XRCID("stopUsingChoice"));
    // Escape and the close box press Cancel.
    dialog_.SetEscapeId(XRCID("cancelButton"));

    dialog_.SetTitle(translate("HOTKEYS_DIALOG_TITLE") + " (" + product + ")");
    dialog_.SetSize(dialog_.FromDIP(kDialogSize));
    dialog_.Centre(wxBOTH);
    dialog_.ShowModal();
}

wxString HotKeysController::formatHotKeyText(std::int32_t modifiers)
{
    wxString text;
    // The plus goes in only when a name is already there: 6, which is kShift and kCtrl, gives
    // "SHIFT+CTRL", and 0 gives an empty text.
    const auto add = [&text](const char* name) {
        if (!text.empty())
            text += "+";
        text += name;
    };
    if (modifiers & kShift)
        add("SHIFT");
    if (modifiers & kCtrl)
        add("CTRL");
    if (modifiers & kAlt)
        add("ALT");
    if (modifiers & kWin)
        add("WIN");
    return text;
}

wxString HotKeysController::combinationText(std::int32_t modifiers, std::int32_t keyCode)
{
    // Key code 51 less 48 gives the digit 3. Callers must pass a digit key, because a smaller code
    // would wrap to a huge unsigned number.
    return wxString::Format("%s+%u", formatHotKeyText(modifiers), static_cast<unsigned>(keyCode - kFirstDigitKey));
}

std::vector<HotKeysController::HotKeyEntry> HotKeysController::parse(const wxString& value)
{
    std::vector<wxString> items;
    // Empty items between commas count; a trailing empty one does not.
    wxStringTokenizer tokens(value, ",", wxTOKEN_RET_EMPTY);
    while (tokens.HasMoreTokens())
        items.push_back(tokens.GetNextToken());

    std::vector<HotKeyEntry> entries;
    std::size_t at = 0;
    // The index moves on only when five items remain, so the unsigned subtraction cannot wrap.
    // Twelve items give two entries and leave the index at 10, with two items over.
    for (; items.size() - at >= kItemsPerEntry; at += kItemsPerEntry) {
        // Only an exact "U" means use; whatever else stands there makes a stop entry, which
        // format() writes back as "S".
        entries.emplace_back(items[at] == "U", items[at + 1], unsignedItem(items[at + 2]), signedItem(items[at + 3]),
            signedItem(items[at + 4]));
    }
    if (at < items.size()) {
        // Not an entry; it is not written back either.
        QV_LOG_WARNING("%s ends in %zu items that make no whole hot key; they are ignored", kConfigKey,
            items.size() - at);
    }
    return entries;
}

wxString HotKeysController::format(const std::vector<HotKeyEntry>& entries)
{
    wxString value;
    for (const HotKeyEntry& entry : entries) {
        // The item order mirrors parse(): a use entry at address 16 with CTRL and the digit 3
        // starts with "U" and ends in "16,2,51". The comma precedes each entry but the first, so
        // none trails.
        value += wxString::Format("%s%s,%s,%u,%d,%d", value.empty() ? "" : ",", entry.isUse ? "U" : "S",
            entry.serverSerial, static_cast<unsigned>(entry.address), static_cast<int>(entry.modifiers),
            static_cast<int>(entry.keyCode));
    }
    return value;
}

HotKeysController::HotKeyEntry* HotKeysController::ownEntry(bool use)
{
    // The pointer leads into the vector and is good only until entries_ next grows or shrinks, so
    // applyChoice() looks it up anew on each call.
    for (HotKeyEntry& entry : entries_) {
        if (entry.isUse == use && entry.serverSerial == serverSerial_ && entry.address == address_)
            return &entry;
    }
    return nullptr;
}

void HotKeysController::fillLists()
{
    const wxString none = translate("HOTKEYS_NONE");
    useChoice_->Append(none);
    stopUsingChoice_->Append(none);
    for (const std::int32_t modifiers : kOfferedModifiers) {
        for (std::int32_t key = kFirstDigitKey; key <= kLastDigitKey; ++key) {
            // A combination any entry holds, of any device and either kind,
            // is offered to nobody else.
            bool taken = false;
            // The device's own entries count as taken too, so this loop leaves them out; the loop
            // further down adds each to the list of its kind alone.
            for (const HotKeyEntry& entry : entries_)
                taken = taken || (entry.modifiers == modifiers && entry.keyCode == key);
            if (taken)
                continue;
            const wxString text = combinationText(modifiers, key);
            useChoice_->Append(text);
            stopUsingChoice_->Append(text);
        }
    }
    // The device's own combination only in the list of its kind. One whose
    // key is not a digit cannot be shown as a digit; that list shows "None"
    // and the entry stays as it is unless another combination replaces it.
    for (const bool use : { true, false }) {
        wxChoice& choice = use ? *useChoice_ : *stopUsingChoice_;
        const HotKeyEntry* own = ownEntry(use);
        if (own && own->hasDigitKey()) {
            const wxString text = combinationText(own->modifiers, own->keyCode);
            choice.Append(text);
            choice.SetSelection(choice.FindString(text, true));
        } else {
            choice.SetSelection(choice.FindString(none, true));
        }
    }
}

// Keeps one combination from being chosen in both lists. removedFromOther remembers the one text
// taken out in this direction: choosing CTRL+3 deletes it from the other list, and going on to
// CTRL+4 first appends CTRL+3 there again, then deletes CTRL+4.
void HotKeysController::keepApart(wxChoice& chosen, wxChoice& other, wxString& removedFromOther, const wxString& none)
{
    if (!removedFromOther.empty()) {
        if (other.FindString(removedFromOther, true) == wxNOT_FOUND)
            other.Append(removedFromOther);
        removedFromOther.clear();
    }
    const wxString selected = chosen.GetStringSelection();
    // "None" has to stay available in both lists. The test comes after the restoring step, so
    // choosing "None" still gives back the earlier combination.
    if (selected == none)
        return;
    const int found = other.FindString(selected, true);
    if (found != wxNOT_FOUND) {
        other.Delete(static_cast<unsigned>(found));
        removedFromOther = selected;
    }
}

void HotKeysController::onUseChoice(wxCommandEvent&)
{
    keepApart(*useChoice_, *stopUsingChoice_, removedFromStopUsingChoice_, translate("HOTKEYS_NONE"));
}

void HotKeysController::onStopUsingChoice(wxCommandEvent&)
{
    keepApart(*stopUsingChoice_, *useChoice_, removedFromUseChoice_, translate("HOTKEYS_NONE"));
}

// Reads the combination back from its display text, so it relies on the wording that
// formatHotKeyText() and combinationText() produce.
void HotKeysController::applyChoice(bool use, const wxString& text)
{
    HotKeyEntry* own = ownEntry(use);
    if (text == translate("HOTKEYS_NONE")) {
        // An entry the list could not show is kept: "None" there only
        // means nothing else was chosen.
        if (own && own->hasDigitKey())
            entries_.erase(entries_.begin() + (own - entries_.data()));
        return;
    }
    std::int32_t modifiers = 0;
    if (text.Contains("SHIFT"))
        modifiers += kShift;
    if (text.Contains("CTRL"))
        modifiers += kCtrl;
    if (text.Contains("ALT"))
        modifiers += kAlt;
    if (text.Contains("WIN"))
        modifiers += kWin;
    // The last plus precedes the digit: in "CTRL+3" it is at index 4, the rest is "3", and 3 plus
    // 48 gives key code 51.
    const int plus = text.Find('+', true);
    long digit = 0;
    text.Mid(plus == wxNOT_FOUND ? 0 : static_cast<std::size_t>(plus) + 1).ToLong(&digit);
    const std::int32_t keyCode = static_cast<std::int32_t>(digit) + kFirstDigitKey;
    if (own) {
        own->modifiers = modifiers;
        own->keyCode = keyCode;
    } else {
        entries_.emplace_back(use, serverSerial_, address_, modifiers, keyCode);
    }
}

void HotKeysController::saveHotKeys(wxCommandEvent&)
{
    applyChoice(true, useChoice_->GetStringSelection());
    applyChoice(false, stopUsingChoice_->GetStringSelection());
    // Written also when nothing changed.
    if (!application_->configWriteString(kConfigKey, format(entries_)))
        QV_LOG_ERROR("The hot keys could not be stored in %s", kConfigKey);
    // Posted after the write, so that a listener rereading the setting can find the new value. It
    // goes out even when the write failed.
    Bus::post(BUS_HOT_KEYS_CHANGED);
    dialog_.EndModal(wxID_OK);
}

void HotKeysController::onCancel(wxCommandEvent&)
{
    dialog_.EndModal(wxID_CANCEL);
}
