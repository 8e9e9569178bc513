#include "ClientCertificateLoader.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring> // for std::memcpy
#include <optional>

#include <mbedtls/platform_util.h> // for mbedtls_platform_zeroize
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "GetPasswordPayload.h"
#include "Language.h"
#include "LogFront.h"
#include "Mutex.h"
#include "MutexLock.h"
#include "SSLPasswordCache.h"
#include "TlsResult.h"

namespace {

using TlsResult::libraryText;
using TlsResult::magnitude;

using namespace std::chrono_literals;

// The password question waits for the user; the step only bounds the cost
// of a lost notification.
constexpr auto kPasswordWaitStep = 1s;
constexpr int kPasswordQuestions = 3;
// The key parser takes a terminated text in a 64-byte buffer.
constexpr std::size_t kPasswordBufferBytes = 64;

using PasswordBuffer = std::array<char, kPasswordBufferBytes>;

void wipe(PasswordBuffer& buffer)
{
    mbedtls_platform_zeroize(buffer.data(), buffer.size());
}

void wipe(std::string& secret)
{
    mbedtls_platform_zeroize(secret.data(), secret.size());
}

// Copies a password into the buffer when it fits with its terminating 0;
// otherwise the buffer stays empty, which the key parser reads as "no
// password".
void fill(PasswordBuffer& buffer, const std::string& password)
{
    wipe(buffer);
    if (password.size() < buffer.size())
        std::memcpy(buffer.data(), password.data(), password.size());
}

} // namespace

ClientCertificateLoader::ClientCertificateLoader(const wxString& where)
    : where_(where)
{
}

wxString ClientCertificateLoader::load(
    const wxString& path, mbedtls_x509_crt& chain, mbedtls_pk_context& key, mbedtls_ssl_config& config) const
{
    const wxScopedCharBuffer file = path.mb_str();
    int result = mbedtls_x509_crt_parse_file(&chain, file);
    if (result < 0) {
        return wxString::Format("Error -0x%04x loading client certificate when connecting %s, %s",
            magnitude(result), where_, libraryText(result));
    }
    if (result > 0)
        QV_LOG_WARNING("%d certificates of the client certificate file %s could not be read", result, path);

    // The key lives in the same file. A cached password is tried first so
    // that a reconnect does not ask again.
    PasswordBuffer password {};
    if (std::optional<std::string> cached = sslPasswordCache.lookup(path)) {
        fill(password, *cached);
        wipe(*cached);
    }
    for (int questionsLeft = kPasswordQuestions;; --questionsLeft) {
        result = mbedtls_pk_parse_keyfile(&key, file, password[0] != 0 ? password.data() : nullptr);
        if (result == 0) {
            if (password[0] != 0)
                sslPasswordCache.store(path, std::string(password.data()));
            wipe(password);
            result = mbedtls_ssl_conf_own_cert(&config, &chain, &key);
            if (result != 0) {
                return wxString::Format("Error -0x%04x loading client certificate when connecting %s, %s",
                    magnitude(result), where_, libraryText(result));
            }
            return {};
        }
        wipe(password);
        if (result == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
            QV_LOG_MESSAGE("Password is required for Client Certificate %s", path);
            if (questionsLeft == 0)
                return wxString::Format("Error, password required for certificate %s, but none provided", path);
        } else if (result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH) {
            QV_LOG_MESSAGE("Invalid password for Client Certificate %s", path);
            if (questionsLeft == 0)
                return wxString::Format("Error: Password incorrect for client certificate %s", path);
        } else {
            return wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting %s, %s",
                magnitude(result), path, where_, libraryText(result));
        }
        std::string answer = askForPassword();
        fill(password, answer);
        wipe(answer);
    }
}

std::string ClientCertificateLoader::askForPassword()
{
    // Only the main thread can answer, so waiting there would never end.
    wxASSERT_MSG(!wxIsMainThread(), "a key password is asked for on the main thread");

    Mutex mutex;
    std::condition_variable condition;
    bool done = false;
    wxString answer;
    GetPasswordPayload request;
    request.prompt = translate("GET_SSL_PASSWORD");
    request.mutex = &mutex;
    request.condition = &condition;
    request.done = &done;
    request.answer = &answer;
    Bus::post(BUS_GET_SSL_PASSWORD, request);

    // The answering handler writes into these locals, so the wait never
    // gives up: leaving early would let it write into a dead frame.
    MutexLock lock(mutex);
    while (!lock.waitFor(condition, kPasswordWaitStep, [&done] { return done; })) { }
    const wxScopedCharBuffer bytes = answer.mb_str();
    std::string password(bytes.data(), bytes.length());
    answer.Clear();
    return password;
}
