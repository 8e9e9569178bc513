#pragma once

#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "ScriptArgument.h"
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

    // The call, with its result as a C++ type: void, bool, an arithmetic
    // type, std::string or ScriptValue. A result of another type throws
    // ScriptError.
    template <typename R, typename... Args> R callAs(Args&&... args) const
    {
        ScriptValue result = (*this)(std::forward<Args>(args)...);
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (std::is_same_v<R, ScriptValue>) {
            return result;
        } else if constexpr (std::is_same_v<R, std::string>) {
            expect(result, ScriptType::String);
            return std::move(result.string());
        } else {
            static_assert(
                std::is_arithmetic_v<R>, "a script function's result is void, arithmetic or a string");
            using Stored = scriptArgumentDetail::Stored<R>;
            return static_cast<R>(
                converted(result, scriptArgumentDetail::arithmeticType<R>()).template as<Stored>());
        }
    }

private:
    void expect(const ScriptValue& result, ScriptType type) const;
    // An arithmetic result converted as C++ converts it.
    ScriptValue converted(const ScriptValue& result, ScriptType type) const;

    std::weak_ptr<ScriptInterpreter> interpreter_;
    std::string name_;
};
