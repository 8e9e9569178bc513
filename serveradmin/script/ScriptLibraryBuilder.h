#pragma once

#include <vector>

#include "ScriptCallable.h"
#include "ScriptParamType.h"
#include "ScriptType.h"

class ScriptInterpreter;

// Adds the built-in functions of one part of the library to an
// interpreter: each overload by its name, parameter types and C++ body.
class ScriptLibraryBuilder {
public:
    explicit ScriptLibraryBuilder(ScriptInterpreter& interpreter)
        : interpreter_(interpreter)
    {
    }

    static constexpr ScriptParamType kAny {};
    static constexpr ScriptParamType typed(ScriptType type) { return ScriptParamType { false, type }; }

    void add(const char* name, std::vector<ScriptParamType> params, ScriptNativeFunction function);

private:
    ScriptInterpreter& interpreter_;
};
