#pragma once

#include <functional>
#include <memory>

#include <wx/event.h>

class Application;

// Makes the KVM part (the KVM controller, which owns the hub manager) for
// the main window. The program hands over the maker before the main window
// is built; the main window's library itself knows nothing of the KVM
// controller. Without a maker, and in the front end of a running service,
// nothing is made: the main window then runs without KVM devices and hubs,
// no hooks are registered and the tree shows them as plain devices.
class KvmPartFactory {
public:
    using Maker = std::function<std::unique_ptr<wxEvtHandler>(Application&)>;

    KvmPartFactory() = delete;

    // Main thread, before a main window is made; an empty maker makes
    // nothing again.
    static void setMaker(Maker maker);

    // Null when nothing is made.
    [[nodiscard]] static std::unique_ptr<wxEvtHandler> create(Application* application);
};
