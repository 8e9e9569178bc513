#pragma once

#include <cstdint>
#include <stdexcept>

#include "ScriptToken.h"
#include "ScriptValue.h"

// What a comparison may do, in the evaluator's steps: one per element
// visited and one per 16 bytes of text compared. Each part is added
// before it is done, so a comparison that would pass the limit stops
// there with Exceeded rather than finish first and be charged after.
struct ScriptWork {
    class Exceeded : public std::length_error {
    public:
        Exceeded()
            : std::length_error("comparison past the step limit")
        {
        }
    };
    std::uint64_t done = 0;
    std::uint64_t limit = UINT64_MAX;
    void add(std::uint64_t units)
    {
        done += units;
        if (done > limit)
            throw Exceeded();
    }
    // Comparing texts reads up to the shorter one's length.
    void addText(std::size_t a, std::size_t b) { add(1 + (a < b ? a : b) / 16); }
};

// The built-in operators on arithmetic values and strings, with the C++
// conversions: bool promotes to int, the integer types meet in their
// common type, and any double makes the operation a double one. Integer
// arithmetic wraps: it is done on 64-bit unsigned values and cut to the
// result's width, so no signed overflow happens here. An operation the
// types do not allow, a division by zero and an out-of-range shift throw
// std::domain_error, which the evaluator turns into a script error at the
// operator's line.
class ScriptArithmetic {
public:
    // work, when given, grows by what comparing texts and containers
    // does, for the caller to charge, and stops it at its limit.
    static ScriptValue binary(
        ScriptTokenKind op, const ScriptValue& left, const ScriptValue& right, ScriptWork* work = nullptr);
    static ScriptValue unary(ScriptTokenKind op, const ScriptValue& operand);
    // ++ and -- in place.
    static void increment(ScriptValue& target, bool up);
    // The value converted to an arithmetic type, as C++ converts it;
    // a double out of an integer type's range throws std::domain_error.
    static ScriptValue convert(const ScriptValue& value, ScriptType to);
    // The integer type (as bits and type) of a value already known to be
    // one; bool counts as int.
    static ScriptValue fromBits(std::uint64_t bits, ScriptType type);
    // Containers and pairs compare element by element, through no more
    // than kMaxCompareDepth levels; deeper ones throw std::domain_error
    // rather than run the stack out.
    static bool equal(const ScriptValue& left, const ScriptValue& right, ScriptWork* work = nullptr);
    static constexpr int kMaxCompareDepth = 1024;
    // How a script writes the operator ("+", "<="), "?" if not one.
    static const char* spelling(ScriptTokenKind op);

private:
    static bool equalWithin(const ScriptValue& left, const ScriptValue& right, ScriptWork* work, int depthLeft);
};
