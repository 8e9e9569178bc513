#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "BusBindings.h"
#include "DeviceTreeItemData.h"

class ConnectionTreeItemData;
class wxCommandEvent;
class wxHyperlinkEvent;
class wxThreadEvent;

// What the client knows about one remote device: its names, ids, serial
// number and address, who uses it and since when, and how long ago it was
// last accessed, with a link to rename it. While open it follows the device
// on the bus: a change refills it, the device leaving its server or the
// server's connection ending closes it, and two one-second timers count the
// in-use time up and ask the server for the last access.
//
// The main window's command constructs it on the stack for a copy of the
// selected device item's record; the constructor fills the dialog, runs it
// modally and returns once it has closed.
class DevicePropertiesController : public wxObject {
public:
    static constexpr int kInUseTimerId = 1;
    static constexpr int kLastAccessedTimerId = 2;
    // What a server answers for a device whose last access it does not
    // know.
    static constexpr std::int64_t kNoLastAccess = -2147483648LL;
    // The in-use count goes up one second per tick, and the server is
    // asked for the last access once per tick.
    static constexpr auto kTimerPeriod = std::chrono::milliseconds { 1000 };

    // The current local time; the "Since" moment is counted back from it.
    using Clock = std::function<wxDateTime()>;

    // parent is the main frame, also the parent of the rename prompt; the
    // server record gives the version that decides which queries it gets.
    // Tests shorten the timers' period where they do not count seconds.
    DevicePropertiesController(wxWindow* parent, const DeviceTreeItemData& device,
        const ConnectionTreeItemData& server, Clock clock = &wxDateTime::Now,
        std::chrono::milliseconds timerPeriod = kTimerPeriod);
    ~DevicePropertiesController() override;

    DevicePropertiesController(const DevicePropertiesController&) = delete;
    DevicePropertiesController& operator=(const DevicePropertiesController&) = delete;
    DevicePropertiesController(DevicePropertiesController&&) = delete;
    DevicePropertiesController& operator=(DevicePropertiesController&&) = delete;

    // Takes the record as the dialog's own and fills every control from
    // it; a device in use is asked about as its server's version allows.
    void fillDeviceProperties(const DeviceTreeItemData& record);
    // "Since <date> <time> (<HH:MM:SS> ago)", the hours not wrapping at 24.
    [[nodiscard]] wxString formatInUseSince() const;

    void onDevicePropertiesTimer(wxTimerEvent& event);
    void onCloseButton(wxCommandEvent& event);
    void renameDevice(wxHyperlinkEvent& event);
    void onDeviceEvent(wxThreadEvent& event);
    void onConnectionEvent(wxThreadEvent& event);
    void onDeviceInUseInfo(wxThreadEvent& event);
    void onDeviceLastAccessed(wxThreadEvent& event);

private:
    void bindHandlers();
    void stopTimers();
    void endWithOk();
    // The in-use text of the last fill, with the since line once the
    // server has told the in-use time.
    void showInUse();
    [[nodiscard]] bool inUse() const;
    [[nodiscard]] bool isThisDevice(std::uint32_t address, std::uint16_t connectionId) const;
    [[nodiscard]] bool serverIsAtLeast(std::uint8_t major, std::uint8_t minor, std::uint8_t revision) const;

    wxDialog dialog_;
    wxWindow* parent_ = nullptr; // the main frame, not owned
    DeviceTreeItemData device_;
    std::unique_ptr<wxTimer> inUseTimer_;
    std::unique_ptr<wxTimer> lastAccessedTimer_;
    // Who uses the device, as the last fill found it.
    wxString inUseText_;
    wxDateTime inUseStart_; // invalid until the server says
    std::int64_t inUseSeconds_ = 0;
    std::uint8_t serverMajor_ = 0;
    std::uint8_t serverMinor_ = 0;
    std::uint8_t serverRevision_ = 0;
    Clock clock_;
    std::chrono::milliseconds timerPeriod_;
    bool loaded_ = false;
    BusBindings bindings_;
};
