#pragma once

class wxTopLevelWindow;

// Bringing the application to the front, as the system's "activate with
// options" does. This desktop has no such call for a whole application, so
// it is done window by window: with kAllWindows every shown window of the
// program is raised, and the key window last is shown, restored, raised
// and given the keyboard focus. Main thread only.
class ApplicationActivation {
public:
    ApplicationActivation() = delete;

    // The system's option bits.
    static constexpr unsigned kAllWindows = 1;
    static constexpr unsigned kIgnoringOtherApps = 2;

    static void activate(wxTopLevelWindow& keyWindow, unsigned options);
};
