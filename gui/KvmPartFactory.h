#pragma once

#include <memory>

#include <wx/event.h>

class Application;

// Makes the KVM part (the KVM controller, which owns the hub manager) for
// the main window. The controller and the hub manager are built later; until
// then nothing is made, and the main window runs without KVM devices and
// hubs: no hooks are registered and the tree shows them as plain devices.
class KvmPartFactory {
public:
    KvmPartFactory() = delete;

    // Null while the KVM part does not exist.
    [[nodiscard]] static std::unique_ptr<wxEvtHandler> create(Application* application);
};
