#pragma once

#include <cstddef>
#include <cstdint>

// The heap an engine holds, counted where the memory is taken. While a
// meter is current on a thread (ScriptMeterScope), every operator new and
// delete on that thread is counted to it, whichever code asks: the
// evaluator, the standard library's containers inside it, the C++
// functions a script calls. No part of the engine has to remember to
// note what it makes, so none can be forgotten.
//
// A block is counted by its usable size, on the way in and on the way
// out. A free is counted to the meter current where it happens: a block
// made under one meter and freed where none is current (a result the
// caller drops) stays counted to its meter, and one made elsewhere but
// freed under a meter lowers that meter's count. The engine keeps both
// rare (see ScriptInterpreter); the count is signed so that neither can
// wrap it.
class ScriptMemoryMeter {
public:
    ScriptMemoryMeter() = default;
    ScriptMemoryMeter(const ScriptMemoryMeter&) = delete;
    ScriptMemoryMeter& operator=(const ScriptMemoryMeter&) = delete;
    ScriptMemoryMeter(ScriptMemoryMeter&&) = delete;
    ScriptMemoryMeter& operator=(ScriptMemoryMeter&&) = delete;

    // The bytes live in the blocks counted here; never below zero.
    std::size_t bytes() const { return live_ > 0 ? static_cast<std::size_t>(live_) : 0; }

    bool exceeds(std::size_t limit) const
    {
        return limit < static_cast<std::size_t>(INT64_MAX) && live_ > static_cast<std::int64_t>(limit);
    }
    // The most that was live at once since the meter was made.
    std::size_t peakBytes() const { return static_cast<std::size_t>(peak_); }

    void charge(std::size_t bytes)
    {
        live_ += static_cast<std::int64_t>(bytes);
        if (live_ > peak_)
            peak_ = live_;
    }
    void credit(std::size_t bytes) { live_ -= static_cast<std::int64_t>(bytes); }

    // The meter current on this thread (null if none), and a new one in
    // its place; the one returned goes back when the new one's use ends.
    static ScriptMemoryMeter* current();
    static ScriptMemoryMeter* exchangeCurrent(ScriptMemoryMeter* meter);

private:
    std::int64_t live_ = 0;
    std::int64_t peak_ = 0;
};
