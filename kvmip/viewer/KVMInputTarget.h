#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "OsDeviceBoundEventPayload.h"

// Where a KVM panel hands the keyboard and mouse it holds: the viewer
// window, which relays them to the target's emulator dongle. The panel's
// library sits below the viewer's, so the viewer gives the panel these
// calls into itself and the panel knows nothing else of it. A record left
// empty is a panel that only shows the video.
//
// The panel calls them on the main thread while it exists, never from its
// destructor: the viewer gives the input back before it destroys the
// panel.
struct KVMInputTarget {
    static constexpr std::int32_t kAbsoluteMouse = 0;
    static constexpr std::int32_t kRelativeMouse = 1;

    // The emulator's mouse mode: kAbsoluteMouse or kRelativeMouse.
    std::function<std::int32_t()> currentMouseMode;
    // The emulator dongle that the panel's bus events name.
    std::function<const OsDeviceBoundEventPayload&()> currentEmulator;
    // One mouse state, sent now: x, y the pointer in the panel, width,
    // height the panel's size, all in physical pixels.
    std::function<void(std::uint8_t buttons, std::int32_t x, std::int32_t y, std::int32_t wheel,
        std::uint8_t doubleClick, std::int32_t width, std::int32_t height)>
        handMouse;
    // The modifier byte and the usages of up to six held keys, 0 for none.
    std::function<void(std::uint8_t modifiers, const std::array<std::uint8_t, 6>& keys)> handKeyboard;
    // The point relative motion is measured from, in physical pixels: the
    // panel moves it when it puts the pointer back in its centre.
    std::function<void(std::int32_t x, std::int32_t y)> moveRelativeOrigin;
    // Every key and button up at the target, the pointer left at (x, y) in
    // a panel of that size: whatever the target's state, as a key left
    // down there would stay down once it wakes or is in contact again.
    std::function<void(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)> letGo;

    // Whether the record leads anywhere: all calls given.
    [[nodiscard]] bool complete() const
    {
        return currentMouseMode && currentEmulator && handMouse && handKeyboard && moveRelativeOrigin && letGo;
    }
};
