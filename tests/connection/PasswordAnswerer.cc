#include "PasswordAnswerer.h"

#include <mbedtls/pk.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "GetPasswordPayload.h"
#include "MutexLock.h"

namespace {

constexpr int kWrongPasswordTries = 100;

} // namespace

PasswordAnswerer::PasswordAnswerer(std::vector<std::string> answers)
    : answers_(std::move(answers))
{
    bindings_.bind(BUS_GET_SSL_PASSWORD, &PasswordAnswerer::handle, this);
}

void PasswordAnswerer::handle(wxThreadEvent& event)
{
    onMainThread = onMainThread && wxIsMainThread();
    if (auto request = Bus::payload<GetPasswordPayload>(event)) {
        prompts.push_back(request->prompt);
        const std::string answer = asked < answers_.size() ? answers_[asked] : std::string();
        ++asked;
        // Woken while the lock is still held: the waiting transport's mutex
        // and condition live in its stack frame, and once it sees the flag
        // it may return and take them with it.
        MutexLock lock(*request->mutex);
        *request->answer += wxString::FromUTF8(answer);
        *request->done = true;
        request->condition->notify_one();
    }
    event.Skip();
}

bool PasswordAnswerer::isRecognisedAsWrong(const std::filesystem::path& file, const std::string& password)
{
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    const int result = mbedtls_pk_parse_keyfile(&key, file.c_str(), password.c_str());
    mbedtls_pk_free(&key);
    return result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
}

std::string PasswordAnswerer::recognisedWrongPassword(
    const std::filesystem::path& file, const std::string& stem)
{
    for (int attempt = 0; attempt < kWrongPasswordTries; ++attempt) {
        const std::string candidate = stem + "-" + std::to_string(attempt);
        if (isRecognisedAsWrong(file, candidate))
            return candidate;
    }
    return {};
}
