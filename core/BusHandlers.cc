#include "BusHandlers.h"

#include <algorithm> // for std::none_of

#include <wx/thread.h> // for wxIsMainThread

#include "BusEventId.h"

namespace {

// Counts the dispatches under way, however a handler leaves.
class Dispatching {
public:
    explicit Dispatching(int& depth)
        : depth_(depth)
    {
        ++depth_;
    }
    ~Dispatching() { --depth_; }

    Dispatching(const Dispatching&) = delete;
    Dispatching& operator=(const Dispatching&) = delete;
    Dispatching(Dispatching&&) = delete;
    Dispatching& operator=(Dispatching&&) = delete;

private:
    int& depth_;
};

} // namespace

BusHandlers& BusHandlers::instance()
{
    // Never destroyed: components with static storage may unbind after
    // any object of static storage made later has gone.
    static BusHandlers* const handlers = new BusHandlers;
    return *handlers;
}

BusHandlers& BusHandlers::of(wxAppConsole& app)
{
    wxASSERT(wxIsMainThread());
    BusHandlers& handlers = instance();
    auto& feeders = handlers.feeders_;
    std::erase_if(feeders, [](const wxWeakRef<wxEvtHandler>& feeder) { return !feeder; });
    if (std::none_of(
            feeders.begin(), feeders.end(), [&app](const auto& feeder) { return feeder.get() == &app; })) {
        // Bound with this object as the handler: the binding goes when
        // the application object goes.
        app.Bind(wxEVT_THREAD, &BusHandlers::relay, &handlers);
        feeders.emplace_back(&app);
    }
    return handlers;
}

BusHandlers* BusHandlers::ofApplication()
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    return app ? &of(*app) : nullptr;
}

void BusHandlers::relay(wxThreadEvent& event)
{
    if (dispatching_ > 0) {
        const char* name = busEventIdName(event.GetId());
        wxFAIL_MSG(wxString::Format(
            "bus event %s (%d) dispatched inside the dispatch of another: a bus handler runs a nested event "
            "loop and must be bound to run after the dispatch",
            name ? name : "?", event.GetId()));
    }
    const Dispatching dispatching(dispatching_);
    // Here only: the application object already passed the event through
    // the process's filters, and nothing beyond these handlers may see it.
    event.Skip(!ProcessEventLocally(event));
}
