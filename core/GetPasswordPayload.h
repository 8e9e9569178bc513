#pragma once

#include <condition_variable>
#include <mutex>

#include <wx/object.h>
#include <wx/string.h>

// Asks the user for the password of a client key. The posting thread waits
// on its own mutex and condition variable until the main thread has
// answered; the copies share those objects, they never own them.
class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;

    wxString prompt;
    std::mutex* mutex = nullptr;
    std::condition_variable* condition = nullptr;
    bool* done = nullptr; // set under mutex when answered
    wxString* answer = nullptr; // the entered text, written before done
};
