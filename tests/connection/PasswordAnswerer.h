#pragma once

#include <cstddef> // for std::size_t
#include <filesystem>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "BusBindings.h"

// Answers the transports' password questions for an encrypted client key on
// the main thread, as the application's prompt does: one prepared answer
// per question, then empty answers, which stand for a cancelled prompt.
class PasswordAnswerer {
public:
    explicit PasswordAnswerer(std::vector<std::string> answers = {});

    PasswordAnswerer(const PasswordAnswerer&) = delete;
    PasswordAnswerer& operator=(const PasswordAnswerer&) = delete;
    PasswordAnswerer(PasswordAnswerer&&) = delete;
    PasswordAnswerer& operator=(PasswordAnswerer&&) = delete;

    void handle(wxThreadEvent& event);

    // Whether the key parser recognises the password as the wrong one for
    // the key in file.
    [[nodiscard]] static bool isRecognisedAsWrong(
        const std::filesystem::path& file, const std::string& password);
    // A wrong password decrypts the key into bytes that happen to look well
    // padded about once in 500 tries, and the key parser then reports a
    // malformed key instead of a wrong password. The retry rules are about
    // passwords it recognises as wrong, so the tests use only such ones:
    // the first of stem-0, stem-1, ... that is one (empty if none is).
    [[nodiscard]] static std::string recognisedWrongPassword(
        const std::filesystem::path& file, const std::string& stem);

    std::size_t asked = 0;
    std::vector<wxString> prompts;
    bool onMainThread = true;

private:
    std::vector<std::string> answers_;
    BusBindings bindings_;
};
