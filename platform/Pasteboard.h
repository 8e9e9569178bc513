#pragma once

#include <atomic>
#include <cstdint>

// The system's general clipboard as its watchers see it: a count that goes
// up with every change of its contents. The process drives it itself:
// where a display exists the toolkit's clipboard is watched and each change
// noted here; without one nothing changes it but tests.
class Pasteboard {
public:
    static Pasteboard& instance();

    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    Pasteboard(Pasteboard&&) = delete;
    Pasteboard& operator=(Pasteboard&&) = delete;

    // System side, any thread: the contents changed.
    void noteChange() { changeCount_.fetch_add(1); }

    // Any thread. Wraps around as the system's count does.
    [[nodiscard]] std::int32_t changeCount() const { return static_cast<std::int32_t>(changeCount_.load()); }

private:
    Pasteboard() = default;

    // Unsigned, so that wrapping around is defined.
    std::atomic<std::uint32_t> changeCount_ { 0 };
};
