// Fuzz target: the script engine's lexer, parser and evaluator over any
// text a server might send as an administration script. The input is the
// script. Limits are small, so that each input ends in milliseconds; a
// script error is a normal outcome, while any other exception, a crash or
// a sanitizer report is a finding. After the evaluation, functions named
// "f" are called from C++ as the controller calls its callbacks.

#include <cstddef> // for std::size_t
#include <cstdint>
#include <string_view>

#include "ScriptEngine.h"

namespace {

ScriptLimits smallLimits()
{
    ScriptLimits limits;
    limits.maxCallDepth = 16;
    limits.maxNesting = 24;
    limits.maxSteps = 20'000;
    limits.maxStringBytes = 4096;
    limits.maxContainerElements = 256;
    return limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ScriptEngine engine(smallLimits());
    try {
        engine.evaluate(text);
    } catch (const ScriptError&) {
    }
    if (engine.hasFunction("f")) {
        const ScriptFunctionHandle f = engine.function("f");
        try {
            f(std::string("text"));
        } catch (const ScriptError&) {
        }
        try {
            f(std::string("text"), true);
        } catch (const ScriptError&) {
        }
    }
    return 0;
}
