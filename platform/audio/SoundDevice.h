#pragma once

// A playback or capture device opened through an initialised
// SoundContext.
class SoundDevice {
public:
    SoundDevice() = default;
    ~SoundDevice();

    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;
    SoundDevice(SoundDevice&&) = delete;
    SoundDevice& operator=(SoundDevice&&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    void stop();
    void uninitialise();

private:
    bool started_ = false;
};
