#pragma once

#include <functional> // for std::invoke
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "ScriptArgument.h"
#include "ScriptCallable.h"
#include "ScriptSignature.h"

class ScriptInterpreter;

// Makes an overload from a C++ callable: the parameter types come from
// its signature, and the call takes each argument out of its script value
// (already converted by the overload resolution) and turns the result
// into one.
class ScriptBinder {
public:
    template <typename R, typename F, typename... A>
    static std::shared_ptr<ScriptCallable> bind(
        ScriptInterpreter& interpreter, F function, ScriptTypeList<A...>)
    {
        auto callable = std::make_shared<ScriptCallable>();
        callable->params = { ScriptArgument<A>::param(interpreter)... };
        callable->native = [function = std::move(function)](ScriptInterpreter& engine,
                               std::span<ScriptValue> args) mutable -> ScriptValue {
            return call<R, A...>(function, engine, args, std::index_sequence_for<A...> {});
        };
        // Result types of registered classes get their id now, like the
        // parameters, so the registration order does not matter.
        if constexpr (!std::is_void_v<R>)
            resultType<R>(interpreter);
        return callable;
    }

private:
    template <typename R, typename... A, typename F, std::size_t... I>
    static ScriptValue call(
        F& function, ScriptInterpreter& engine, std::span<ScriptValue> args, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>) {
            std::invoke(function, ScriptArgument<A>::get(args[I])...);
            return ScriptValue();
        } else {
            return ScriptArgument<R>::make(engine, std::invoke(function, ScriptArgument<A>::get(args[I])...));
        }
    }

    template <typename R> static void resultType(ScriptInterpreter& interpreter)
    {
        (void)ScriptArgument<R>::param(interpreter);
    }
};
