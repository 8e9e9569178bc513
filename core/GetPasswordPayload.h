#pragma once

#include <condition_variable>

#include <wx/object.h>
#include <wx/string.h>

#include "Mutex.h"

// Asks the user for the password of a client key. The posting thread waits
// on its own mutex and condition variable until the main thread has
// answered; the copies share those objects, they never own them.
class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;

    wxString prompt;
    // Not QV_GUARDED_BY: the flag and the answer are the waiting thread's
    // locals, reached through these pointers, which the analysis can't follow.
    Mutex* mutex = nullptr;
    std::condition_variable* condition = nullptr;
    bool* done = nullptr; // set under mutex when answered
    wxString* answer = nullptr; // the entered text, written before done
};
