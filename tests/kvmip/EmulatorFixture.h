#pragma once

// The emulator dongle's tests: a dongle on a fresh fake dongle in Python
// over a pty, its requests posted on the bus, and the frames the fake
// dongle took, read between key markers.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio> // for std::snprintf
#include <map>
#include <memory>
#include <string>
#include <utility> // for std::move
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "DonglePeer.h"
#include "EmulatorDongle.h"
#include "FakeApplication.h"
#include "KVMIPEmulatorMouseModePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "ManualClock.h"
#include "MinFrameId.h"
#include "OsDeviceBoundEventPayload.h"
#include "WxLoopTest.h"

inline constexpr std::uint16_t kEmuConnection = 9;
inline constexpr std::uint32_t kEmuAddress = 0x4100;
inline constexpr auto kEmuLimit = std::chrono::milliseconds { 5000 };
// Several coalescing windows: a report that should not come has come by
// then.
inline constexpr auto kEmuQuietSpell = std::chrono::milliseconds { 200 };

inline const char* const kPassthroughKey = "/KVM/KeyboardPassthrough";
inline const char* const kAlwaysRelativeKey = "/KVM/MouseAlwaysRelative";

inline OsDeviceBoundEventPayload emuDevice(const std::string& port,
    const wxString& serial = "QEMU0123456789AB", const wxString& serverSerial = "QS-EMU")
{
    OsDeviceBoundEventPayload device;
    device.connectionId = kEmuConnection;
    device.address = kEmuAddress;
    device.idVendor = 0x366B;
    device.idProduct = 0x0001;
    device.deviceSerial = serial;
    device.comPortName = wxString::FromUTF8(port);
    device.serverSerial = serverSerial;
    return device;
}

// One request as a poster fills it.
struct EmuRequest {
    BusEventId id;
    std::uint8_t buttons = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int8_t wheel = 0;
    std::uint32_t value = 0;
    bool releasesOnly = false;
    bool keepAwake = false;
    std::uint16_t connectionId = kEmuConnection;
    std::uint32_t address = kEmuAddress;
    std::uint8_t modifiers = 0;
    std::array<std::uint8_t, 6> keys {};
};

inline void emuPost(const EmuRequest& request)
{
    KVMIPEmulatorRequestPayload payload;
    payload.connectionId = request.connectionId;
    payload.address = request.address;
    payload.buttons = request.buttons;
    payload.x = request.x;
    payload.y = request.y;
    payload.wheel = request.wheel;
    payload.value = request.value;
    payload.releasesOnly = request.releasesOnly;
    payload.keepAwake = request.keepAwake;
    payload.modifiers = request.modifiers;
    payload.keys = request.keys;
    Bus::post(request.id, payload);
}

// A keyboard report with one key: a frame that goes out at once, in order.
inline EmuRequest keyMarker(std::uint8_t key)
{
    return { .id = BUS_EMULATOR_KEYBOARD_REPORT, .keys = { key } };
}

inline std::string keyMarkerFrame(std::uint8_t key)
{
    char text[32];
    std::snprintf(text, sizeof text, "7:0100%02x0000000000", key);
    return text;
}

// A keyboard report with nothing held.
inline const std::string kAllUpKeyboardFrame = "7:0100000000000000";

// The frames the emulator sends, as the peer took them: not the link's own.
inline std::vector<std::string> emuFrames(const DonglePeer& peer)
{
    std::vector<std::string> frames;
    for (const std::string& frame : peer.frames()) {
        const int id = std::stoi(frame.substr(0, frame.find(':')));
        if (id != MIN_ID_HEARTBEAT && id != MIN_ID_STATE_RESPONSE)
            frames.push_back(frame);
    }
    return frames;
}

// The mouse-mode answers and changes on the bus, and the requests after
// the dongles have passed them on.
class EmuRecorder : public wxEvtHandler {
public:
    EmuRecorder()
    {
        bindings_.bind(BUS_EMULATOR_MOUSE_MODE, &EmuRecorder::recordMode, this);
        bindings_.bind(BUS_EMULATOR_MOUSE_MODE_CHANGED, &EmuRecorder::recordMode, this);
        for (const BusEventId id :
            { BUS_EMULATOR_SEND_MIN_8, BUS_EMULATOR_QUERY_MOUSE_MODE, BUS_EMULATOR_SET_MOUSE_MODE,
                BUS_EMULATOR_ABSOLUTE_MOUSE_REPORT, BUS_EMULATOR_RELATIVE_MOUSE_REPORT,
                BUS_EMULATOR_SEND_MIN_4, BUS_EMULATOR_KEYBOARD_REPORT, BUS_EMULATOR_WRITE_USER_SETTINGS })
            bindings_.bind(id, &EmuRecorder::recordRequest, this);
        // What the pass-through sees.
        for (const BusEventId id : { BUS_DONGLE_STATE, BUS_DONGLE_STATE_REPLY, BUS_KVM_CTRL_ALT_DEL_HOTKEY })
            bindings_.bind(id, &EmuRecorder::recordOther, this);
    }

    // "201 9/16640 mode 1"
    [[nodiscard]] const std::vector<std::string>& modes() const { return modes_; }
    [[nodiscard]] std::size_t requestsPassedOn() const { return requests_; }
    [[nodiscard]] std::size_t passedOn(BusEventId id) const
    {
        const auto found = passedOn_.find(id);
        return found == passedOn_.end() ? 0 : found->second;
    }

private:
    void recordMode(wxThreadEvent& event)
    {
        event.Skip();
        if (const auto mode = Bus::payload<KVMIPEmulatorMouseModePayload>(event))
            modes_.push_back(std::to_string(event.GetId()) + " " + std::to_string(mode->connectionId) + "/"
                + std::to_string(mode->address) + " mode " + std::to_string(mode->mouseMode));
    }

    void recordRequest(wxThreadEvent& event)
    {
        event.Skip();
        ++requests_;
        ++passedOn_[static_cast<BusEventId>(event.GetId())];
    }

    void recordOther(wxThreadEvent& event)
    {
        event.Skip();
        ++passedOn_[static_cast<BusEventId>(event.GetId())];
    }

    BusBindings bindings_;
    std::vector<std::string> modes_;
    std::size_t requests_ = 0;
    std::map<BusEventId, std::size_t> passedOn_;
};

inline std::string modeSeen(BusEventId id, std::int32_t mode)
{
    return std::to_string(id) + " " + std::to_string(kEmuConnection) + "/" + std::to_string(kEmuAddress)
        + " mode " + std::to_string(mode);
}

class EmulatorFixture : public WxLoopTest {
protected:
    void TearDown() override
    {
        dongle.reset();
        WxLoopTest::TearDown();
    }

    Dongle::Options fastOptions()
    {
        Dongle::Options options;
        options.monotonicClock = clock.function();
        options.heartbeatInterval = std::chrono::milliseconds { 100 };
        options.watchdogInterval = std::chrono::milliseconds { 20 };
        return options;
    }

    // Empty settings for the next dongle; the one made with the old ones
    // goes first.
    void freshSettings()
    {
        dongle.reset();
        settings = std::make_unique<FakeApplication>();
    }

    // A fresh peer and a dongle on it, made with the settings as they are.
    void open(const wxString& serial = "QEMU0123456789AB", const wxString& serverSerial = "QS-EMU")
    {
        dongle.reset();
        peer = std::make_unique<DonglePeer>();
        openDongle(serial, serverSerial);
    }

    void openDongle(const wxString& serial = "QEMU0123456789AB", const wxString& serverSerial = "QS-EMU")
    {
        openDongleOn(emuDevice(peer->path(), serial, serverSerial), fastOptions());
    }

    // A dongle of that device on the peer, with those options.
    void openDongleOn(const OsDeviceBoundEventPayload& device, Dongle::Options options)
    {
        dongle = std::make_unique<EmulatorDongle>(device, *settings, std::move(options));
        ASSERT_TRUE(dongle->isOpen());
        // The opening gives the dongle its wanted state, nothing held: the
        // keys, and the buttons as a report that moves nothing (a new
        // object knows no absolute position to keep). The frames a test
        // reads after this are its requests' alone.
        const std::string opened = dongle->keyboardOnly()
            ? kAllUpKeyboardFrame
            : std::to_string(MIN_ID_RELATIVE_MOUSE_REPORT) + ":030000000000000000";
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = emuFrames(*peer);
                return std::find(frames.begin(), frames.end(), opened) != frames.end();
            },
            kEmuLimit))
            << peer->output();
    }

    // Whether the peer took that frame after the first `before` of the
    // emulator's frames.
    [[nodiscard]] bool tookAfter(std::size_t before, const std::string& frame) const
    {
        const std::vector<std::string> frames = emuFrames(*peer);
        return before <= frames.size()
            && std::find(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end(), frame) != frames.end();
    }

    // Posts the requests, then a key marker, and returns the frames the
    // peer took before the marker, once it has it.
    std::vector<std::string> framesOf(const std::vector<EmuRequest>& requests)
    {
        const std::size_t from = emuFrames(*peer).size();
        for (const EmuRequest& request : requests)
            emuPost(request);
        // Every request has been handled once the recorder, which runs
        // after the dongle, has seen the last; a report that should not go
        // out then has a few windows to show itself.
        const std::size_t seen = events.requestsPassedOn() + requests.size();
        EXPECT_TRUE(pumpUntil([&] { return events.requestsPassedOn() >= seen; }, kEmuLimit));
        pumpFor(kEmuQuietSpell);
        const std::uint8_t marker = ++markers;
        emuPost(keyMarker(marker));
        EXPECT_TRUE(pumpUntil(
            [&] {
                const std::vector<std::string> frames = emuFrames(*peer);
                return std::find(frames.begin() + static_cast<std::ptrdiff_t>(from), frames.end(),
                           keyMarkerFrame(marker))
                    != frames.end();
            },
            kEmuLimit))
            << peer->output();
        std::vector<std::string> frames = emuFrames(*peer);
        const auto end = std::find(
            frames.begin() + static_cast<std::ptrdiff_t>(from), frames.end(), keyMarkerFrame(marker));
        return { frames.begin() + static_cast<std::ptrdiff_t>(from), end };
    }

    // In this order, so that the dongle goes before its settings, its peer
    // and its clock.
    std::unique_ptr<FakeApplication> settings = std::make_unique<FakeApplication>();
    ManualClock clock;
    EmuRecorder events;
    std::unique_ptr<DonglePeer> peer;
    std::unique_ptr<EmulatorDongle> dongle;
    std::uint8_t markers = 0x60;
};
