#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h> // for wxIsMainThread

#include "BusEventId.h"
#include "BusHandlers.h"
#include "DeferredBusHandler.h"

// The bus ids one component has bound (on BusHandlers), so that it unbinds
// exactly those when it stops. Handlers bound later run first; a
// handler passes the event on to the earlier ones with Skip().
//
// Whatever is still bound when this object dies is unbound then, so a
// destroyed component can never be called through a stale binding.
class BusBindings {
public:
    BusBindings() = default;
    ~BusBindings();

    BusBindings(const BusBindings&) = delete;
    BusBindings& operator=(const BusBindings&) = delete;
    BusBindings(BusBindings&&) = delete;
    BusBindings& operator=(BusBindings&&) = delete;

    // Main thread only, like all changes to the application's handlers.
    template <class Class, class Handler>
    void bind(BusEventId id, void (Class::*method)(wxThreadEvent&), Handler* handler)
    {
        wxASSERT(wxIsMainThread());
        BusHandlers* handlers = BusHandlers::ofApplication();
        if (!handlers) {
            reportNoApplication(id);
            return;
        }
        handlers->Bind(wxEVT_THREAD, method, handler, id);
        bindings_.push_back(
            [handlers, method, handler, id] { handlers->Unbind(wxEVT_THREAD, method, handler, id); });
    }

    // For a handler that runs a modal dialog, a prompt or a nested event
    // loop: it runs just after the dispatch, with a copy of the event (see
    // DeferredBusHandler), and never once these bindings are unbound.
    template <class Class, class Handler>
    void bindAfterDispatch(BusEventId id, void (Class::*method)(wxThreadEvent&), Handler* handler)
    {
        wxASSERT(wxIsMainThread());
        BusHandlers* handlers = BusHandlers::ofApplication();
        if (!handlers) {
            reportNoApplication(id);
            return;
        }
        auto deferred = std::make_shared<DeferredBusHandler>(
            [method, handler](wxThreadEvent& event) { (handler->*method)(event); });
        handlers->Bind(wxEVT_THREAD, &DeferredBusHandler::onDispatch, deferred.get(), id);
        bindings_.push_back([handlers, deferred, id] {
            handlers->Unbind(wxEVT_THREAD, &DeferredBusHandler::onDispatch, deferred.get(), id);
            deferred->cancel();
        });
    }

    // Unbinds every id bound through this object, in reverse order.
    void unbindAll();

    [[nodiscard]] bool empty() const { return bindings_.empty(); }

private:
    static void reportNoApplication(BusEventId id);

    std::vector<std::function<void()>> bindings_; // each unbinds one id
};
