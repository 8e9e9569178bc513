#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility> // for std::move

// A client's hold on a serial port's entry in the system registry. Copies
// share the entry; a default-made hold holds nothing.
class SerialService {
public:
    SerialService() = default;

    [[nodiscard]] explicit operator bool() const { return port_ != nullptr; }
    // The registry's number for the port; 0 for an empty hold.
    [[nodiscard]] std::uint64_t id() const { return port_ ? port_->id : 0; }

private:
    friend class SerialRegistry;

    struct Port {
        std::uint64_t id = 0;
        std::string calloutDevice; // empty when the port has no call-out device
        std::uint8_t virtualPortAddress = 0; // USB address under our host controller; 0 when not ours
        std::uint32_t virtualPortLocation = 0; // location id of that port; 0 when not ours
    };

    explicit SerialService(std::shared_ptr<const Port> port)
        : port_(std::move(port))
    {
    }

    std::shared_ptr<const Port> port_;
};
