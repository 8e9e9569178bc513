#pragma once

#include <functional>
#include <memory>

#include <wx/event.h>

// The receiving end of a bus binding whose handler runs a modal dialog, a
// prompt or any other nested event loop. Such a loop dispatches further
// events itself, and while it runs inside a bus dispatch the toolkit prunes
// the bus handlers' table (those unbound meanwhile) under the outer
// dispatch that still walks that table. So the dispatch only
// takes a copy of the event, and the handler runs with the copy just after
// the dispatch has returned.
//
// A call still queued when the binding is cancelled (the component stops
// or is destroyed) is dropped: it never reaches a handler that is gone.
class DeferredBusHandler : public std::enable_shared_from_this<DeferredBusHandler> {
public:
    explicit DeferredBusHandler(std::function<void(wxThreadEvent&)> handler);

    DeferredBusHandler(const DeferredBusHandler&) = delete;
    DeferredBusHandler& operator=(const DeferredBusHandler&) = delete;
    DeferredBusHandler(DeferredBusHandler&&) = delete;
    DeferredBusHandler& operator=(DeferredBusHandler&&) = delete;

    // Bound among the bus handlers. The event goes no further: a
    // handler that shows the user something consumes it.
    void onDispatch(wxThreadEvent& event);

    // Main thread only. No queued call runs after this.
    void cancel();

private:
    std::function<void(wxThreadEvent&)> handler_;
    bool cancelled_ = false;
};
