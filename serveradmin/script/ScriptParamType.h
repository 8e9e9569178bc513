#pragma once

#include "ScriptType.h"

// What one parameter of a function accepts. An untyped parameter takes
// anything; an Object parameter names a registered type and whether the
// C++ side wants a pointer (which may be null) or a reference.
struct ScriptParamType {
    bool any = true;
    ScriptType type = ScriptType::Null;
    int objectType = -1;
    bool pointer = false;

    bool operator==(const ScriptParamType&) const = default;
};
