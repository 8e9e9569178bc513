#pragma once

#include <array>
#include <chrono>
#include <functional>

#include <wx/icon.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

class wxCommandEvent;
class wxMenu;

// The program's icon in the menu bar's status area (on this desktop: the
// system tray, when a tray manager runs). Its menu brings the main window
// back or quits; a click on it (delivered as a double click where the
// desktop has one) brings the window back. Closing the main window plays a
// short animation on it, so the user sees where the program went: the
// connector's face turns through frames 1, 2, 3 and back to 0.
//
// The frame counter and whether the first, long animation has been played
// belong to the process, not to an icon.
//
// Main thread only; the handlers only post on the bus.
class QvuiTaskbarIcon : public wxTaskBarIcon {
public:
    // Menu ids of the icon's menu.
    static constexpr int kShowId = 1;
    static constexpr int kExitId = 2;
    static constexpr auto kAnimationPeriod = std::chrono::milliseconds { 125 };
    // Ticks of the first animation after start and of every later one.
    static constexpr int kFirstAnimationTicks = 30;
    static constexpr int kLaterAnimationTicks = 4;
    static constexpr int kFrameCount = 4;

    // Shows the program's icon (frame 0) at once.
    explicit QvuiTaskbarIcon(const wxIcon& programIcon);
    // Stops the animation and takes the icon away.
    ~QvuiTaskbarIcon() override;

    QvuiTaskbarIcon(const QvuiTaskbarIcon&) = delete;
    QvuiTaskbarIcon& operator=(const QvuiTaskbarIcon&) = delete;
    QvuiTaskbarIcon(QvuiTaskbarIcon&&) = delete;
    QvuiTaskbarIcon& operator=(QvuiTaskbarIcon&&) = delete;

    // Restarts the timer's period; the frame count goes on from where it
    // is, so a close during an animation lengthens nothing but the pause.
    void startAnimation();
    // The period of the animations started from here on. Tests that watch
    // the frames, not their pace, shorten it.
    void setAnimationPeriod(std::chrono::milliseconds period) { animationPeriod_ = period; }
    [[nodiscard]] const wxTimer& animationTimer() const { return animationTimer_; }

    // A new menu each time the toolkit shows one; the toolkit deletes it.
    wxMenu* CreatePopupMenu() override;

    void onTaskbarShow(wxCommandEvent& event);
    void onTaskbarExit(wxCommandEvent& event);
    void onTaskbarClick(wxTaskBarIconEvent& event);
    void onIconAnimationTimer(wxTimerEvent& event);

    // Called with the frame index each time a frame is displayed, the
    // construction's frame 0 excepted. For watching the animation.
    void setFrameObserver(std::function<void(int frame)> observer) { frameObserver_ = std::move(observer); }

    [[nodiscard]] static int animationFrame() { return animationFrame_; }
    [[nodiscard]] static bool firstAnimationDone() { return firstAnimationDone_; }
    // Back to the state of a new process, so that each test of one
    // process sees the first animation.
    static void resetAnimationState();

private:
    void display(int frame);

    std::array<wxIcon, kFrameCount> animationIcons_;
    wxTimer animationTimer_;
    std::chrono::milliseconds animationPeriod_ = kAnimationPeriod;
    std::function<void(int frame)> frameObserver_;

    // Starts at 1: frame 0 is already displayed when an animation starts.
    static inline int animationFrame_ = 1;
    static inline bool firstAnimationDone_ = false;
};
