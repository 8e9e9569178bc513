#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "BusEventId.h"

class ScriptEngine;
class SecretText;

// The administration script's dealings with its server: remote execution
// of a command whose answer names a script function, and reading and
// changing the administration password. Every request is enciphered
// afresh under the session's current password and leaves on the bus for
// the protocol handler of the session's connection; nothing here waits
// for an answer. The password and the connection id are the session's,
// held by reference: a new password is the key of every later request and
// reply. Main thread.
class ScriptServerRequests {
public:
    // Both must outlive this object. Binds the connection events at once,
    // so that a connection that closes while the session starts is known.
    ScriptServerRequests(SecretText& adminPassword, const std::uint32_t& connectionId);
    ~ScriptServerRequests();

    ScriptServerRequests(const ScriptServerRequests&) = delete;
    ScriptServerRequests& operator=(const ScriptServerRequests&) = delete;
    ScriptServerRequests(ScriptServerRequests&&) = delete;
    ScriptServerRequests& operator=(ScriptServerRequests&&) = delete;

    // "RemoteExec" with three, two and one texts, in that order.
    void registerRemoteExec(ScriptEngine& engine);
    // "GetAdminPassword", then "SetAdminPassword".
    void registerPasswordEntries(ScriptEngine& engine);

    // The entries. Errors are thrown, and reach the script as its errors.
    void remoteExec(
        const std::string& command, const std::string& callbackName, const std::string& callbackData);
    [[nodiscard]] std::string getAdminPassword() const;
    void setAdminPassword(const std::string& newPassword);

    // What one message can carry: a longer request would make the
    // connection refuse the message and fail.
    static std::size_t maxRequestBytes();

    // False once the session's connection was seen closing: its id may
    // since name another server's connection.
    [[nodiscard]] bool connectionOpen() const;

private:
    void handleConnectionEvent(wxThreadEvent& event);
    // Throws when a request of that size cannot go in one message.
    static void checkSize(const char* entry, std::size_t requestBytes);
    // Enciphers under the current password and posts; throws when the
    // password gives no key.
    void post(BusEventId id, const char* entry, std::span<const std::uint8_t> request) const;

    SecretText& adminPassword_; // UTF-8
    const std::uint32_t& connectionId_;
    // Connections seen closing since the session began. A closed
    // connection's id may later name another server's connection, which
    // must never receive this session's requests.
    std::set<std::uint16_t> closedConnections_;
    BusBindings bindings_;
};
