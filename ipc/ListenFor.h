#pragma once

#include <condition_variable>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// One local-interface request that waits, after the dispatcher has answered,
// for what a server does: a device coming into use by this client ("USE"),
// leaving use ("STOP USING"), or a server's list of reverse clients ("LIST
// REVERSE"). The local-interface server's bus handlers finish it on the
// main thread; the request's serving thread waits on it and then frees it.
class ListenFor : public wxObject {
public:
    static constexpr int kUse = 0; // waiting until this client uses the device
    static constexpr int kStopUsing = 1; // waiting until nobody uses it

    // A device request.
    ListenFor(std::uint32_t address, std::uint16_t connectionId, int kind);
    // A request for a server's reverse-client list.
    explicit ListenFor(const wxString& serverSerial);

    ListenFor(const ListenFor&) = delete;
    ListenFor& operator=(const ListenFor&) = delete;
    ListenFor(ListenFor&&) = delete;
    ListenFor& operator=(ListenFor&&) = delete;

    // Each finishes the wait unless it is already over; the first outcome
    // stays. finish takes the failure text of a refusal, empty for success;
    // finishWithList takes the server's list; cancel ends the wait without
    // an outcome because the server is stopping.
    void finish(const wxString& failure);
    void finishWithList(const wxString& list);
    void cancel();

    const std::uint32_t address; // 0 for a list request
    const std::uint16_t connectionId; // 0 for a list request
    const wxString serverSerial; // empty for a device request
    const int kind;
    const bool isListReverse;

    // condition is signalled when one of these is set.
    Mutex mutex;
    std::condition_variable condition;
    wxString clientList QV_GUARDED_BY(mutex);
    wxString reply QV_GUARDED_BY(mutex); // a refusal's text; empty when the device came
    bool done QV_GUARDED_BY(mutex) = false;
    bool cancelled QV_GUARDED_BY(mutex) = false;
};
