#pragma once

// The display's key repeat, set for a test and given back afterwards: off,
// so that a key held while the test waits gives no further presses, or
// fast, so that a held key repeats at once. The X headers stay in the
// source file: their macros clash with the test framework's names.
class DisplayKeyRepeat {
public:
    // Turns the repeat off.
    DisplayKeyRepeat();
    // Turns it on with that delay and interval.
    DisplayKeyRepeat(unsigned delayMs, unsigned intervalMs);
    ~DisplayKeyRepeat();

    DisplayKeyRepeat(const DisplayKeyRepeat&) = delete;
    DisplayKeyRepeat& operator=(const DisplayKeyRepeat&) = delete;

    // False when the display was not there or did not take the setting.
    [[nodiscard]] bool ok() const { return ok_; }

private:
    bool ok_ = false;
    // What was there before could be read, and is given back.
    bool read_ = false;
    bool wasOn_ = true;
    unsigned delayMs_ = 0;
    unsigned intervalMs_ = 0;
};
