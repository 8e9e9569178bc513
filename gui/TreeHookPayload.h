#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include <wx/event.h>
#include <wx/log.h>

#include "Bus.h"
#include "BusEventId.h"
#include "LogFront.h"

// What a registration of an extension hook carries on the bus: the callable,
// held by value. The owner travels as the event object and is the key of
// the hook in its map, so the owner can take the hook out again from its
// destructor without ever holding a pointer into the main window.
//
// One class per kind of hook: a registration whose payload is another kind
// (a device-menu callable posted under the hub-menu id) fails the bus's type
// check and is refused, rather than being called later with the wrong
// arguments.
template <class Hook> class TreeHookPayload {
public:
    TreeHookPayload() = default;
    explicit TreeHookPayload(Hook callable)
        : hook(std::move(callable))
    {
    }

    // Posts a registration; safe from any thread. The owner is not owned by
    // the event, only its address is used, and a later removal must name
    // the same object.
    static void post(BusEventId id, Hook callable, wxObject* owner)
    {
        auto* event = new wxThreadEvent(wxEVT_THREAD, id);
        event->SetPayload(TreeHookPayload(std::move(callable)));
        event->SetEventObject(owner);
        Bus::queue(event);
    }

    // The map's key of the owner that the event names.
    [[nodiscard]] static std::uint64_t ownerKey(const wxThreadEvent& event)
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event.GetEventObject()));
    }

    // Adds the event's hook to hooks under its owner, unless that owner
    // has one there already: the first registration stays. An event without
    // an owner could never be removed and is refused.
    static void registerIn(const wxThreadEvent& event, std::unordered_map<std::uint64_t, Hook>& hooks)
    {
        const auto payload = Bus::payload<TreeHookPayload>(event);
        if (!payload)
            return;
        if (!event.GetEventObject()) {
            QV_LOG_WARNING("Extension hook of bus event %d comes without its owner; ignored", event.GetId());
            return;
        }
        hooks.try_emplace(ownerKey(event), payload->hook);
    }

    // Removes the hook of the event's owner; nothing when there is none.
    static void unregisterIn(const wxThreadEvent& event, std::unordered_map<std::uint64_t, Hook>& hooks)
    {
        hooks.erase(ownerKey(event));
    }

    Hook hook;
};
