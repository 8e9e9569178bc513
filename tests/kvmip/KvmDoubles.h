#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/any.h>
#include <wx/event.h>

#include "BusBindings.h"
#include "BusEventId.h"
#include "KVMDeviceFactory.h"
#include "OsDeviceBoundEventPayload.h"

// The doubles of the KVM controller's tests: a factory that notes what it
// is asked to make, and dongle doubles that answer and record the bus
// requests of their own device as the real dongles would, without a link.

// One request a double took, with its payload and when.
struct KvmRequestSeen {
    BusEventId id;
    wxAny payload;
    std::chrono::steady_clock::time_point time;
};

// Told when a double goes, so a test sees what the controller destroyed.
struct KvmDoubleLife {
    std::vector<std::string> made;
    std::vector<std::string> destroyed;
};

class KvmDoubleBase : public wxEvtHandler {
public:
    KvmDoubleBase(
        std::string name, const OsDeviceBoundEventPayload& device, std::shared_ptr<KvmDoubleLife> life);
    ~KvmDoubleBase() override;

    KvmDoubleBase(const KvmDoubleBase&) = delete;
    KvmDoubleBase& operator=(const KvmDoubleBase&) = delete;

    [[nodiscard]] const OsDeviceBoundEventPayload& device() const { return device_; }
    [[nodiscard]] const std::vector<KvmRequestSeen>& requests() const { return requests_; }
    [[nodiscard]] std::size_t count(BusEventId id) const;

protected:
    // Binds a recorder of the id for this device's requests.
    void record(BusEventId id);

    BusBindings bindings_;

private:
    void recordRequest(wxThreadEvent& event);

    const std::string name_;
    const OsDeviceBoundEventPayload device_;
    const std::shared_ptr<KvmDoubleLife> life_;
    std::vector<KvmRequestSeen> requests_;
};

// The emulator dongle: records 199 to 208 for its device, answers a state
// query (192) with 193 and a mouse-mode query (200) with 201 from the
// values the test sets, and posts 191 and 202 when the test says.
class EmulatorDouble : public KvmDoubleBase {
public:
    EmulatorDouble(const OsDeviceBoundEventPayload& device, std::shared_ptr<KvmDoubleLife> life);

    std::uint8_t state = 0x20;
    std::int32_t mouseMode = 0;

    void postState(std::uint8_t newState);
    void postModeChanged(std::int32_t newMode);

private:
    void answerState(wxThreadEvent& event);
    void answerMouseMode(wxThreadEvent& event);
};

// The ATX dongle: answers the announcement (219) with 209 and records the
// LED queries and button presses (210, 216 to 218) for its device.
class ATXDouble : public KvmDoubleBase {
public:
    ATXDouble(const OsDeviceBoundEventPayload& device, std::shared_ptr<KvmDoubleLife> life);

private:
    void answerAnnouncement(wxThreadEvent& event);
};

// Notes every make with a copy of the record, and makes the doubles above
// (a plain double for the pass-through, none for the hub manager).
class RecordingDeviceFactory : public KVMDeviceFactory {
public:
    struct Made {
        std::string kind; // "emulator", "atx", "passthrough", "hub"
        OsDeviceBoundEventPayload device;
    };

    RecordingDeviceFactory();

    std::unique_ptr<wxEvtHandler> makeEmulatorDongle(
        const OsDeviceBoundEventPayload& device, Application& application) override;
    std::unique_ptr<wxEvtHandler> makeATXDongle(const OsDeviceBoundEventPayload& device) override;
    std::unique_ptr<wxEvtHandler> makeKeyboardPassthrough(const OsDeviceBoundEventPayload& device) override;
    std::unique_ptr<wxEvtHandler> makeHubManager(Application& application) override;

    // Shared with the test, which outlives the factory the controller owns.
    std::shared_ptr<std::vector<Made>> calls = std::make_shared<std::vector<Made>>();
    std::shared_ptr<KvmDoubleLife> life = std::make_shared<KvmDoubleLife>();
    // The doubles made last; not owned, valid while the controller keeps them.
    EmulatorDouble* lastEmulator = nullptr;
    ATXDouble* lastATX = nullptr;
};
