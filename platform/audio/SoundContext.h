#pragma once

#include <memory>

// The audio library's context: the back-end through which devices are
// found and opened. Results are the library's codes: 0 for success,
// negative for each failure, each with its description.
class SoundContext {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kInvalidArgs = -2;
    static constexpr int kNoBackend = -203;

    // A context not yet initialised; null when it cannot be allocated.
    [[nodiscard]] static std::unique_ptr<SoundContext> allocate();

    SoundContext() = default;
    ~SoundContext();

    SoundContext(const SoundContext&) = delete;
    SoundContext& operator=(const SoundContext&) = delete;
    SoundContext(SoundContext&&) = delete;
    SoundContext& operator=(SoundContext&&) = delete;

    // Initialises it with the default configuration: the first back-end
    // that works. None does here.
    [[nodiscard]] int initialise();
    void uninitialise();
    [[nodiscard]] bool initialised() const { return initialised_; }

    // The library's text for a result code.
    [[nodiscard]] static const char* describe(int result);

private:
    bool initialised_ = false;
};
