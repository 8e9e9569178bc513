#pragma once

#include <chrono>
#include <memory>

// Counts the changes of the toolkit's clipboard into the process's
// Pasteboard, which the clipboard watcher polls: this machine's desktop
// offers no change count of its own. It looks at the clipboard on the main
// thread, where the toolkit keeps it, every kPollInterval; a change is new
// text there (the only kind the client's users copy between machines).
//
// Where the process has no display (the console application, the service)
// it stays idle: there is no clipboard to watch.
//
// Main thread only. The header names no toolkit type, so that console
// code may hold one.
class ClipboardChangeCounter {
public:
    static constexpr auto kPollInterval = std::chrono::milliseconds { 250 };

    ClipboardChangeCounter();
    ~ClipboardChangeCounter();

    ClipboardChangeCounter(const ClipboardChangeCounter&) = delete;
    ClipboardChangeCounter& operator=(const ClipboardChangeCounter&) = delete;
    ClipboardChangeCounter(ClipboardChangeCounter&&) = delete;
    ClipboardChangeCounter& operator=(ClipboardChangeCounter&&) = delete;

    // Takes the clipboard's contents now as seen and starts looking; false,
    // staying idle, without a display. A start while running does nothing.
    bool start();
    // No change is counted after this returns.
    void stop();
    [[nodiscard]] bool running() const;

private:
    class Poller;
    std::unique_ptr<Poller> poller_;
};
