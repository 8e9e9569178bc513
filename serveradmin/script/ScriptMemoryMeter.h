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
// freed under a meter would lower that meter's count. The engine keeps
// both rare (see ScriptInterpreter); the count stops at zero, so such a
// free never becomes credit that later data could take up unseen.
class ScriptMemoryMeter {
public:
    ScriptMemoryMeter() = default;
    ScriptMemoryMeter(const ScriptMemoryMeter&) = delete;
    ScriptMemoryMeter& operator=(const ScriptMemoryMeter&) = delete;
    ScriptMemoryMeter(ScriptMemoryMeter&&) = delete;
    ScriptMemoryMeter& operator=(ScriptMemoryMeter&&) = delete;

    // The bytes live in the blocks counted here.
    std::size_t bytes() const { return live_; }

    bool exceeds(std::size_t limit) const { return live_ > limit; }
    // The most that was live at once since the meter was made.
    std::size_t peakBytes() const { return peak_; }

    void charge(std::size_t bytes)
    {
        live_ += bytes;
        if (live_ > peak_)
            peak_ = live_;
    }
    // Never below zero: what was freed beyond the count was not counted.
    void credit(std::size_t bytes) { live_ = live_ > bytes ? live_ - bytes : 0; }

    // The meter current on this thread (null if none), and a new one in
    // its place; the one returned goes back when the new one's use ends.
    static ScriptMemoryMeter* current();
    static ScriptMemoryMeter* exchangeCurrent(ScriptMemoryMeter* meter);

private:
    std::size_t live_ = 0;
    std::size_t peak_ = 0;
};
