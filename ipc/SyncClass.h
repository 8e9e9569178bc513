#pragma once

#include <condition_variable>
#include <memory>
#include <optional>

#include <wx/object.h>
#include <wx/string.h>

#include "ListenFor.h"
#include "Mutex.h"
#include "PeerCredentials.h"
#include "ThreadAnnotations.h"

// The meeting point of one local-interface request: the thread that received
// it waits here until the main thread's dispatcher has answered. Created and
// owned by that serving thread for the life of the request.
class SyncClass : public wxObject {
public:
    SyncClass() = default;
    ~SyncClass() override;

    SyncClass(const SyncClass&) = delete;
    SyncClass& operator=(const SyncClass&) = delete;
    SyncClass(SyncClass&&) = delete;
    SyncClass& operator=(SyncClass&&) = delete;

    // Hands over the reply and wakes the serving thread. The local-interface
    // server makes sure this runs exactly once per request.
    void complete(const wxString& reply);

    // Serving thread: blocks until complete has run; returns the reply.
    [[nodiscard]] wxString waitForReply();

    // Who asked; nothing for the named pipes. Set before the request is
    // posted and only read afterwards.
    std::optional<PeerCredentials> peer;

    // A waiter the dispatcher registered for a request whose outcome comes
    // later; set before complete, read by the serving thread after it.
    std::unique_ptr<ListenFor> listenFor;

private:
    Mutex mutex_;
    std::condition_variable condition_;
    wxString reply_ QV_GUARDED_BY(mutex_);
    bool done_ QV_GUARDED_BY(mutex_) = false;
};
