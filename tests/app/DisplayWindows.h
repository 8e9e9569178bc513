#pragma once

#include <chrono>
#include <string>

struct _XDisplay;

// The top-level windows of the test's display as the desktop sees them,
// through one connection of its own. Waiting follows the display's map
// events instead of asking again and again, so a test that waits puts no
// load on the display its program is starting against.
class DisplayWindows {
public:
    DisplayWindows();
    ~DisplayWindows();
    DisplayWindows(const DisplayWindows&) = delete;
    DisplayWindows& operator=(const DisplayWindows&) = delete;

    // Whether a top-level window of that title is mapped and viewable.
    [[nodiscard]] bool viewable(const std::string& title) const;
    // Waits until viewable(title) is as asked, up to the limit.
    [[nodiscard]] bool waitUntilViewable(const std::string& title, bool wanted, std::chrono::milliseconds limit);

private:
    void drainEvents();

    _XDisplay* display_;
};
