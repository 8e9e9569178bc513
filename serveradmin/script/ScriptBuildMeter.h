#pragma once

#include <cstddef>
#include <functional>
#include <string>

// What reading one text makes as it goes: the lexer's tokens and the
// parser's nodes, each measured when it is made. A text from the script
// (eval) may be long and cheap to make, and its tokens and tree take
// many times its size: the engine charges that work to the script's
// steps as it is done, and each charge is a point where the data budget
// is checked, so a limit ends the reading while it goes. The bytes are
// passed on in small batches.
class ScriptBuildMeter {
public:
    using Charge = std::function<void(std::size_t bytes)>;

    // charge may throw to end the reading. reserve, when given, is told
    // of a block about to be taken (and may throw to refuse it): the work
    // of filling it is charged as it is done, its size before.
    explicit ScriptBuildMeter(Charge charge, Charge reserve = {});
    ScriptBuildMeter(const ScriptBuildMeter&) = delete;
    ScriptBuildMeter& operator=(const ScriptBuildMeter&) = delete;
    ScriptBuildMeter(ScriptBuildMeter&&) = delete;
    ScriptBuildMeter& operator=(ScriptBuildMeter&&) = delete;

    void add(std::size_t bytes)
    {
        pending_ += bytes;
        if (pending_ >= kBatchBytes)
            flush();
    }
    // Passes on what is still pending.
    void flush();
    // A block of this size is about to be taken.
    void reserve(std::size_t bytes)
    {
        if (reserve_)
            reserve_(bytes);
    }

    // What a string holds beyond its own object: nothing while its text
    // fits inside it.
    static std::size_t heapBytes(const std::string& text)
    {
        return text.capacity() > kInlineCapacity ? text.capacity() + 1 : 0;
    }

private:
    // Small against any limit, large against one token or node.
    static constexpr std::size_t kBatchBytes = 4096;
    static const std::size_t kInlineCapacity;

    Charge charge_;
    Charge reserve_;
    std::size_t pending_ = 0;
};
