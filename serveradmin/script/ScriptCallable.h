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

// One overload: a script function (def or lambda, with a lambda's
// captured values) or a C++ function.
struct ScriptCallable : std::enable_shared_from_this<ScriptCallable> {
    std::string name;
    std::vector<ScriptParamType> params;
    std::shared_ptr<const ScriptFunctionDef> def;
    std::vector<ScriptValue> captures;
    ScriptNativeFunction native;
    // Containers nested in the captures: a function value counts as that
    // deep when it is stored in a container.
    int nesting = 0;
};
