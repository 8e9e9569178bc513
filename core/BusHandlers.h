#pragma once

#include <vector>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/weakref.h>

// The object every bus handler is bound on. Posts still go to the
// application object's queue, so they keep one order with everything else
// queued there; a single binding on the application object hands each bus
// event on to the handlers bound here.
//
// Why not bind them on the application object itself: the toolkit removes
// the entries unbound meanwhile from an object's table of handlers whenever
// a search of that table ends unhandled, also a search nested inside an
// outer one that still walks the table by index; the outer walk then calls
// handlers at shifted places (one twice, another never, or past the end).
// Every event no window handles ends at the application object, so a bus
// handler that shows, hides, resizes or fills a window searches the
// application's table again beneath the bus dispatch, and components
// unbind there as they stop. This table is searched for bus events alone.
// A bus event dispatched beneath another one (a nested event loop run by a
// bus handler) fails an assertion: such a handler is bound to run after
// the dispatch (BusBindings::bindAfterDispatch).
//
// Main thread only. The object lives as long as the process.
class BusHandlers : public wxEvtHandler {
public:
    BusHandlers(const BusHandlers&) = delete;
    BusHandlers& operator=(const BusHandlers&) = delete;
    BusHandlers(BusHandlers&&) = delete;
    BusHandlers& operator=(BusHandlers&&) = delete;

    // The handlers, fed by the given application object from now on.
    [[nodiscard]] static BusHandlers& of(wxAppConsole& app);
    // The same for the current application object; null when there is none.
    [[nodiscard]] static BusHandlers* ofApplication();
    // For unbinding, whether or not an application object still exists.
    [[nodiscard]] static BusHandlers& instance();

private:
    BusHandlers() = default;
    ~BusHandlers() override = default;

    void relay(wxThreadEvent& event);

    // The application objects that hand their bus events on here (each
    // binding goes with its object); one at a time but for tests.
    std::vector<wxWeakRef<wxEvtHandler>> feeders_;
    int dispatching_ = 0;
};
