#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the system knows of a device on one port of a simulated controller.
struct SimulatedHostDevice {
    enum class State : std::uint8_t {
        Enumerating,
        Configured, // descriptors read, configuration set, endpoints created
        Failed, // enumeration stopped; the device stays until disconnected
    };

    std::uint8_t port = 0;
    std::uint8_t address = 0; // given by the controller at device create; 0 before
    std::uint8_t speed = 0; // as the port reported it
    State state = State::Enumerating;
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configuration; // the whole configuration block
    // The default control endpoint's descriptor, handed to endpoint create.
    std::array<std::uint8_t, 7> controlEndpoint { 7, 5, 0x00, 0x00, 64, 0, 0 };
    // The strings the system read for naming the device's system devices
    // (only a video function needs them); empty when not read or absent.
    std::string manufacturer;
    std::string product;
    // The endpoints created on the device, the default one first.
    std::vector<std::uint8_t> endpoints;
};
