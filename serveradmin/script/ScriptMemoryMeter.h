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

    // The backstop behind the engine's own checks: while refusing, a block
    // that would take the count past the limit is not made (operator new
    // throws std::bad_alloc, its nothrow forms give null). The first
    // refusal is noted and lets kErrorRoom more in, so that the engine can
    // still make the text of the error it raises for it. Where the
    // allocator cannot refuse (under the sanitizers' own operator new) the
    // count passing the limit is noted all the same.
    static constexpr std::size_t kErrorRoom = std::size_t { 64 } << 10;
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    // A limit of kNoLimit refuses nothing; setting one forgets a refusal.
    void setLimit(std::size_t limit)
    {
        limit_ = limit;
        refused_ = false;
    }
    // Whether a block of this size may be made now; when not, the refusal
    // is noted.
    bool admits(std::size_t size)
    {
        if (!refusing_ || (size <= limit_ && live_ <= limit_ - size))
            return true;
        noteRefusal();
        return false;
    }
    // Since the limit was set, a block was refused or the count passed it.
    bool refused() const { return refused_; }
    // Off for code that cannot take a refusal (the toolkit's); see
    // ScriptRefusalPause.
    bool exchangeRefusing(bool refusing)
    {
        const bool was = refusing_;
        refusing_ = refusing;
        return was;
    }

    // For the fuzz target: the allocation this many blocks from now is
    // refused (once), wherever it is, to show that the engine stays whole
    // when any allocation fails. 0 refuses none.
    void refuseBlock(std::uint64_t blocksFromNow) { refuseCountdown_ = blocksFromNow; }
    // Counts one block down towards the refusal asked for; true when it is
    // this one.
    bool refusesThisBlock()
    {
        if (refuseCountdown_ == 0 || !refusing_ || --refuseCountdown_ != 0)
            return false;
        noteRefusal();
        return true;
    }

    // The meter current on this thread (null if none), and a new one in
    // its place; the one returned goes back when the new one's use ends.
    static ScriptMemoryMeter* current() { return current_; }
    // Out of line: every program that makes a meter current links the
    // meter's own file, and with it, under the sanitizers, the hooks.
    static ScriptMemoryMeter* exchangeCurrent(ScriptMemoryMeter* meter);

private:
    void noteRefusal()
    {
        if (!refused_ && limit_ != kNoLimit)
            limit_ = limit_ > kNoLimit - kErrorRoom ? kNoLimit : limit_ + kErrorRoom;
        refused_ = true;
    }

    // Read by every operator new of the program: one thread-local load.
    static constinit inline thread_local ScriptMemoryMeter* current_ = nullptr;

    std::size_t live_ = 0;
    std::size_t peak_ = 0;
    std::size_t limit_ = kNoLimit;
    bool refusing_ = true;
    bool refused_ = false;
    std::uint64_t refuseCountdown_ = 0;
};
