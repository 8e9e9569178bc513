#pragma once

#include <chrono>
#include <functional>

#include <wx/app.h>
#include <wx/evtloop.h>

// Runs the toolkit's loop, and the bus events queued to the application,
// until the condition holds (true) or the limit passes (false). Something
// the benchmark serves itself (the far end of a line) runs alongside, once
// a slice.
inline bool runUntil(wxEventLoopBase& loop, const std::function<bool()>& condition,
    std::chrono::steady_clock::duration limit, const std::function<void()>& alongside = {})
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        loop.DispatchTimeout(1);
        if (alongside)
            alongside();
    }
    return true;
}
