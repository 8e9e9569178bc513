#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ScriptParamType.h"
#include "ScriptValue.h"

class ScriptInterpreter;
struct ScriptFunctionDef;

// C++ behind a function name: gets its arguments already converted to
// its parameter types.
using ScriptNativeFunction = std::function<ScriptValue(ScriptInterpreter&, std::span<ScriptValue>)>;

// One overload: a script function (def or lambda, with the cells of a
// lambda's captured variables) or a C++ function.
struct ScriptCallable : std::enable_shared_from_this<ScriptCallable> {
    std::string name;
    std::vector<ScriptParamType> params;
    std::shared_ptr<const ScriptFunctionDef> def;
    // A lambda's captured variables, one cell each, in the order of its
    // def's captures: shared with the scope that declared them, so a
    // change on either side is seen on the other. The engine owns every
    // cell's value (it empties them when it goes) and counts it once.
    std::vector<std::shared_ptr<ScriptValue>> cells;
    // Values a C++ function keeps (bind's arguments): counted with it.
    std::vector<ScriptValue> captures;
    ScriptNativeFunction native;
    // Registered by the engine's user (the dialog's entries): its C++ may
    // call code that cannot take a refused allocation, so it runs with
    // refusal off, counted still.
    bool outside = false;
    // Containers nested in the kept values: a function value counts as
    // that deep when it is stored in a container. A cell does not count:
    // no walk over a value goes through one.
    int nesting = 0;
};
