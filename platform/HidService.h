#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility> // for std::move

// A client's hold on a HID device's entry in the system registry. Copies
// share the entry and the last one to go releases it. The entry outlives the
// device's removal while it is held, so a client told of a removal can still
// read the entry's path. A default-made hold holds nothing.
class HidService {
public:
    HidService() = default;

    [[nodiscard]] explicit operator bool() const { return entry_ != nullptr; }
    // The registry's number for the device; 0 for an empty hold.
    [[nodiscard]] std::uint64_t id() const { return entry_ ? entry_->id : 0; }

private:
    friend class HidRegistry;

    struct Entry {
        std::uint64_t id = 0;
        std::string path; // in the service plane
        std::uint8_t virtualPortAddress = 0; // USB address under our host controller; 0 when not ours
    };

    explicit HidService(std::shared_ptr<const Entry> entry)
        : entry_(std::move(entry))
    {
    }

    std::shared_ptr<const Entry> entry_;
};
