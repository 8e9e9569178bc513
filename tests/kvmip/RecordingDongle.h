#pragma once

#include <condition_variable>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <wx/string.h>

#include "Dongle.h"
#include "Mutex.h"
#include "OsDeviceBoundEventPayload.h"

// A concrete dongle for tests: it keeps every frame the base hands it, as
// "id:payload in hex". Like every concrete dongle it starts the link last in
// its constructor and shuts it down first in its destructor.
class RecordingDongle : public Dongle {
public:
    RecordingDongle(const OsDeviceBoundEventPayload& device, Options options);
    ~RecordingDongle() override;

    RecordingDongle(const RecordingDongle&) = delete;
    RecordingDongle& operator=(const RecordingDongle&) = delete;
    RecordingDongle(RecordingDongle&&) = delete;
    RecordingDongle& operator=(RecordingDongle&&) = delete;

    // The frames handed over so far, in order. Any thread.
    [[nodiscard]] std::vector<std::string> frames() const;

    // Makes the handler keep the next frame, and so the receive dispatcher,
    // until release(): the dispatcher is then busy while the link stops.
    void holdNextFrame();
    // Whether a frame is being held now.
    [[nodiscard]] bool holding() const;
    void release();

    // A bound serial dongle on that port.
    [[nodiscard]] static OsDeviceBoundEventPayload device(std::uint16_t connectionId, std::uint32_t address,
        const std::string& port, const wxString& serial = "Q0123456789ABCDE");

protected:
    void handleDongleFrame(const DongleFrame& frame) override;

private:
    mutable Mutex mutex_;
    std::condition_variable released_;
    std::vector<std::string> frames_ QV_GUARDED_BY(mutex_);
    bool holdNext_ QV_GUARDED_BY(mutex_) = false;
    bool holding_ QV_GUARDED_BY(mutex_) = false;
};

// Bytes as lower-case hex, as the Python peer writes them.
[[nodiscard]] std::string dongleHex(std::span<const std::uint8_t> bytes);
