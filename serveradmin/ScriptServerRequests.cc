#include "ScriptServerRequests.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <wx/strconv.h> // for wxConvLibc, wxConvUTF8

#include <mbedtls/platform_util.h>

#include "AdminCipher.h"
#include "AdminRecord.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "EncryptedRequest.h"
#include "FramePrefix.h"
#include "Message.h"
#include "ScriptEngine.h"
#include "SecretText.h"

ScriptServerRequests::ScriptServerRequests(SecretText& adminPassword, const std::uint32_t& connectionId)
    : adminPassword_(adminPassword)
    , connectionId_(connectionId)
{
    bindings_.bind(BUS_CONNECTION_EVENT, &ScriptServerRequests::handleConnectionEvent, this);
}

ScriptServerRequests::~ScriptServerRequests() = default;

void ScriptServerRequests::registerRemoteExec(ScriptEngine& engine)
{
    engine.registerFunction("RemoteExec",
        [this](const std::string& command, const std::string& callbackName, const std::string& callbackData) {
            remoteExec(command, callbackName, callbackData);
        });
    engine.registerFunction(
        "RemoteExec", [this](const std::string& command, const std::string& callbackName) {
            remoteExec(command, callbackName, std::string());
        });
    engine.registerFunction("RemoteExec",
        [this](const std::string& command) { remoteExec(command, std::string(), std::string()); });
}

void ScriptServerRequests::registerPasswordEntries(ScriptEngine& engine)
{
    engine.registerFunction("GetAdminPassword", &ScriptServerRequests::getAdminPassword, this);
    engine.registerFunction("SetAdminPassword", &ScriptServerRequests::setAdminPassword, this);
}

std::size_t ScriptServerRequests::maxRequestBytes()
{
    return FramePrefix::kMaxMessageSize - Message::kHeaderSize;
}

void ScriptServerRequests::remoteExec(
    const std::string& command, const std::string& callbackName, const std::string& callbackData)
{
    // Its protocol handler is gone, and its id may come back for another
    // server: the request would be dropped at best.
    if (!connectionOpen())
        return;
    // Refused before a buffer of that size is made for it.
    checkSize("RemoteExec",
        AdminRecord::kHeaderLength + command.size() + callbackName.size() + callbackData.size());
    const AdminRecord request { .first = command, .second = callbackName, .third = callbackData };
    post(BUS_REMOTE_EXEC, "RemoteExec", request.encode());
}

std::string ScriptServerRequests::getAdminPassword() const
{
    // The script's copy is the script's; the conversion's are ours to
    // wipe: UTF-8 to wide characters to the locale's bytes, in buffers of
    // our own rather than a toolkit string, which would keep its copy.
    // Text that does not convert gives the empty text, as before.
    const std::string_view utf8 = adminPassword_.view();
    const std::size_t wideLength = wxConvUTF8.ToWChar(nullptr, 0, utf8.data(), utf8.size());
    if (utf8.empty() || wideLength == wxCONV_FAILED)
        return std::string();
    std::vector<wchar_t> wide(wideLength);
    std::string text;
    if (wxConvUTF8.ToWChar(wide.data(), wide.size(), utf8.data(), utf8.size()) == wideLength) {
        const std::size_t length = wxConvLibc.FromWChar(nullptr, 0, wide.data(), wide.size());
        if (length != wxCONV_FAILED) {
            std::vector<char> bytes(length);
            if (wxConvLibc.FromWChar(bytes.data(), bytes.size(), wide.data(), wide.size()) == length)
                text.assign(bytes.data(), bytes.size());
            mbedtls_platform_zeroize(bytes.data(), bytes.size());
        }
    }
    mbedtls_platform_zeroize(wide.data(), wide.size() * sizeof(wchar_t));
    return text;
}

void ScriptServerRequests::setAdminPassword(const std::string& newPassword)
{
    // Without a connection the server keeps its password: switching ours
    // would leave the session unable to read its server.
    if (!connectionOpen())
        throw std::runtime_error("SetAdminPassword: the server's connection has closed; the password stays");
    // The server takes the password up to the request's first zero byte,
    // so that is the password our key must come from.
    const std::string_view content(newPassword.data(), std::min(newPassword.find('\0'), newPassword.size()));
    if (wxConvUTF8.ToWChar(nullptr, 0, content.data(), content.size()) == wxCONV_FAILED)
        throw std::runtime_error("SetAdminPassword: the new password is not UTF-8 text");
    if (AdminCipher::keyLengthOf(content) > AdminCipher::kMaximumKey)
        throw std::runtime_error("SetAdminPassword: a password of more than 56 characters gives no key");
    // Zero-filled: the bytes after the content end the server's text.
    checkSize("SetAdminPassword", newPassword.size() + 1);
    std::vector<std::uint8_t> request(newPassword.size() + 1, 0);
    std::copy(content.begin(), content.end(), request.begin());
    try {
        post(BUS_SET_ADMIN_PASSWORD, "SetAdminPassword", request);
    } catch (...) {
        mbedtls_platform_zeroize(request.data(), request.size());
        throw;
    }
    mbedtls_platform_zeroize(request.data(), request.size());
    // At once: the protocol has no answer to wait for, and the server
    // takes the new password as it reads the request, before any request
    // that follows it on the connection.
    adminPassword_.assign(content);
}

void ScriptServerRequests::checkSize(const char* entry, std::size_t requestBytes)
{
    if (requestBytes > maxRequestBytes()) {
        throw std::length_error(std::string(entry) + ": a request of " + std::to_string(requestBytes)
            + " bytes is longer than a message can carry (" + std::to_string(maxRequestBytes()) + ")");
    }
}

void ScriptServerRequests::post(BusEventId id, const char* entry, std::span<const std::uint8_t> request) const
{
    auto enciphered = AdminCipher::apply(adminPassword_.view(), AdminCipher::Direction::Encipher, request);
    if (!enciphered)
        throw std::runtime_error(std::string(entry) + ": the session's password gives no key");
    EncryptedRequest message;
    message.data = std::move(*enciphered);
    message.connectionId = static_cast<std::int32_t>(connectionId_);
    Bus::post(id, message);
}

bool ScriptServerRequests::connectionOpen() const
{
    return !closedConnections_.contains(static_cast<std::uint16_t>(connectionId_));
}

void ScriptServerRequests::handleConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    if (connection && (connection->state & ConnectionEvent::kStateClosed) != 0)
        closedConnections_.insert(connection->connectionId);
}
