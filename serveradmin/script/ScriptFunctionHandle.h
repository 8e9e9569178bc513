#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ScriptValue.h"

class ScriptInterpreter;

// A script function as C++ holds it, found by name. It does not keep its
// engine alive: once the engine is deleted, calling it throws
// std::logic_error instead of touching freed memory.
class ScriptFunctionHandle {
public:
    ScriptFunctionHandle() = default;
    ScriptFunctionHandle(std::weak_ptr<ScriptInterpreter> interpreter, std::string name);

    const std::string& name() const { return name_; }
    // False once the engine is gone.
    bool valid() const { return !interpreter_.expired(); }

    // Calls the overload that fits the arguments; a script error, or no
    // overload that fits, throws ScriptError.
    ScriptValue call(std::span<ScriptValue> args) const;
    template <typename... Args> ScriptValue operator()(Args&&... args) const
    {
        ScriptValue values[] = { ScriptValue(std::forward<Args>(args))..., ScriptValue() };
        return call(std::span<ScriptValue>(values, sizeof...(Args)));
    }

private:
    std::weak_ptr<ScriptInterpreter> interpreter_;
    std::string name_;
};
