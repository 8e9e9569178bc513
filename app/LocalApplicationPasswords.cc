// Saved device passwords.

#include "LocalApplication.h"

#include <algorithm>

#include <wx/log.h>

#include "Bus.h"
#include "ConfigurationStore.h"
#include "LogFront.h"
#include "PresavedPasswordList.h"
#include "RequestDevicePasswordPayload.h"

namespace {

constexpr const char* kPresavedPasswordsKey = "/General/PresavedPasswords";
constexpr std::int32_t kNeedsUserAndPassword = 7;

// Builds the name a password is stored under: server key K and address 17 give "K.17". Saving,
// finding and forgetting must all use this same form, or stored entries would no longer be found.
wxString deviceId(const wxString& serverKey, std::uint32_t address)
{
    return wxString::Format("%s.%u", serverKey, address);
}

} // namespace

// Gives end() when nothing waits for this device, so callers must compare before using or erasing
// the result.
std::list<AddressConnIdStringPayload>::iterator LocalApplication::findPendingPassword(
    std::uint32_t address, std::uint16_t connectionId)
{
    return std::find_if(
        pendingPasswords.begin(), pendingPasswords.end(), [&](const AddressConnIdStringPayload& entry) {
            return entry.address == address && entry.connectionId == connectionId;
        });
}

void LocalApplication::dropPendingPassword(std::uint32_t address, std::uint16_t connectionId)
{
    if (const auto waiting = findPendingPassword(address, connectionId); waiting != pendingPasswords.end())
        pendingPasswords.erase(waiting);
}

// One event carries three requests. A text is a password to hold until it is accepted, an empty
// text with a device forgets that device's password, and an empty text with address and connection
// both 0 forgets them all.
void LocalApplication::handlePresavedPassword(wxThreadEvent& event)
{
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request)
        return;
    const std::uint32_t address = request->address;
    const std::uint16_t connectionId = request->connectionId;

    if (!request->string.empty()) {
        // Held back until the server accepts it: a mistyped password must
        // never be stored.
        const auto waiting = findPendingPassword(address, connectionId);
        // Replacing the text keeps one entry per device; a second entry would stay hidden behind
        // the older one, since the search stops at the first match.
        if (waiting != pendingPasswords.end())
            waiting->string = request->string;
        else
            pendingPasswords.push_back(*request);
        return;
    }

    if (address == 0 && connectionId == 0) {
        configWriteString(kPresavedPasswordsKey, wxString());
        pendingPasswords.clear();
        return;
    }

    // Done before the server key is looked up, so the waiting password goes even when the server
    // is unknown and the stored list cannot be reached.
    dropPendingPassword(address, connectionId);
    const auto serverKey = registry_.serverKey(connectionId);
    if (!serverKey || serverKey->empty())
        return;
    wxString stored;
    if (!configReadString(kPresavedPasswordsKey, &stored))
        return;
    PresavedPasswordList list = PresavedPasswordList::parse(stored);
    if (list.forget(deviceId(*serverKey, address)))
        configWriteString(kPresavedPasswordsKey, list.text());
}

void LocalApplication::savePendingPassword(
    std::uint32_t address, std::uint16_t connectionId, const wxString& serverKey)
{
    const auto waiting = findPendingPassword(address, connectionId);
    // Nothing was typed for this device, so the stored list stays as it is.
    if (waiting == pendingPasswords.end())
        return;
    // Without a key nothing could find the password again; it is dropped
    // all the same, as the accepted use is done with it.
    if (!serverKey.empty()) {
        wxString stored;
        // A failed read does not end the save, as it ends a forget: the first password ever saved
        // has no list to join yet.
        static_cast<void>(configReadString(kPresavedPasswordsKey, &stored));
        PresavedPasswordList list = PresavedPasswordList::parse(stored);
        if (list.save(deviceId(serverKey, address), waiting->string))
            configWriteString(kPresavedPasswordsKey, list.text());
    }
    // Comes last because the save above still reads the text through this iterator.
    pendingPasswords.erase(waiting);
}

// Empty means no usable password, whether the setting, the server key or the entry is missing.
// handleBindAckFailed relies on this when it decides if the auto-use rules stand.
wxString LocalApplication::getPresavedPassword(std::uint32_t address, std::uint16_t connectionId)
{
    wxString stored;
    if (!configReadString(kPresavedPasswordsKey, &stored))
        return wxString();
    const auto serverKey = registry_.serverKey(connectionId);
    if (!serverKey || serverKey->empty())
        return wxString();
    return PresavedPasswordList::parse(stored).find(deviceId(*serverKey, address));
}

// Called when a server demands a password. The first call sends the saved one and notes the time;
// if that is refused, handleBindAckFailed leads back here, and the note shows that the password
// has already been tried.
void LocalApplication::sendPresavedPassword(
    std::uint32_t address, std::uint16_t connectionId, std::int32_t code)
{
    const std::uint8_t userNameRequested = code == kNeedsUserAndPassword ? 1 : 0;
    const wxString password = getPresavedPassword(address, connectionId);
    if (password.empty()) {
        Bus::post(BUS_REQUEST_DEVICE_PASSWORD,
            RequestDevicePasswordPayload(address, connectionId, userNameRequested));
        return;
    }
    const std::int64_t now = services_.utcMillisecondsNow();
    const auto attempt = std::find_if(presavedPasswordAttempts.begin(), presavedPasswordAttempts.end(),
        [&](const PresavedPasswordAttempt& sent) {
            return sent.connectionId == connectionId && sent.address == address;
        });
    if (attempt != presavedPasswordAttempts.end()) {
        const std::int64_t sentAt = attempt->sentAt;
        // The note is removed whatever its age: a fresh one has served its purpose, and an old one
        // is replaced below, so a device never has two.
        presavedPasswordAttempts.erase(attempt);
        // With a note from 10000 and a window of W, a demand before 10000 + W counts as a refusal;
        // one at exactly 10000 + W sends the saved password again.
        if (now - sentAt < kPresavedPasswordRefusalWindowMs) {
            // Asked again straight after the saved password went out: the
            // server refused it, so it is forgotten and the user asked.
            Bus::post(
                BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(address, connectionId, wxString()));
            // Posted after the request to forget, which also drops a waiting password and so must
            // not come behind the user's new answer.
            Bus::post(BUS_REQUEST_DEVICE_PASSWORD,
                RequestDevicePasswordPayload(address, connectionId, userNameRequested));
            return;
        }
    }
    presavedPasswordAttempts.push_front(
        PresavedPasswordAttempt { .connectionId = connectionId, .address = address, .sentAt = now });
    Bus::post(BUS_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(address, connectionId, password));
    QV_LOG_INFO("Sending presaved password for device %u on connection %u", address,
        static_cast<unsigned>(connectionId));
}
