#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "ScriptBinder.h"
#include "ScriptError.h"
#include "ScriptFunctionHandle.h"
#include "ScriptLimits.h"
#include "ScriptMeterScope.h"
#include "ScriptValue.h"

class ScriptInterpreter;

// The script language as the administration controller uses it: evaluate
// a text, then find script functions by name and call them. Errors of the
// script, and C++ exceptions it did not catch, leave as ScriptError. One
// engine is used from one thread at a time.
class ScriptEngine {
public:
    explicit ScriptEngine(const ScriptLimits& limits = {});
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // The value of the text's last expression statement, null if none.
    ScriptValue evaluate(std::string_view text, const std::string& fileName = "__EVAL__");

    bool hasFunction(std::string_view name) const;
    // The name is a function that the text evaluated under that file name
    // defined, and no C++ function registered here shares its name: what
    // a caller that may run only the script's own functions can call.
    bool definesFunction(std::string_view name, std::string_view fileName = "__EVAL__") const;
    // A handle on every overload of the name; ScriptError if there is none.
    ScriptFunctionHandle function(std::string_view name) const;

    // What the registrations below make, the engine keeps: it is counted
    // to the engine's meter like the script's data, so that a script
    // replacing a registered function frees what was counted.

    // C++ types the script may hold, by reference or pointer, under a
    // name; the engine never deletes such an object.
    template <typename T> void registerType(std::string name)
    {
        const ScriptMeterScope scope(meter());
        interpreter_->nameObjectType(interpreter_->objectTypeId(typeid(T)), std::move(name));
    }

    // Derived passes where Base is wanted, the address converted as C++
    // converts it (with several bases, the base may sit elsewhere).
    template <typename Base, typename Derived> void registerBase()
    {
        static_assert(std::is_base_of_v<Base, Derived> && !std::is_same_v<Base, Derived>);
        const ScriptMeterScope scope(meter());
        interpreter_->addBase(interpreter_->objectTypeId(typeid(Derived)),
            interpreter_->objectTypeId(typeid(Base)),
            [](void* derived) -> void* { return static_cast<Base*>(static_cast<Derived*>(derived)); });
    }

    // A free function, a lambda or other function object, or a member
    // function, which then takes its object first (f(obj, x) and
    // obj.f(x)). Several registrations under one name are overloads.
    template <typename F> void registerFunction(std::string_view name, F function)
    {
        const ScriptMeterScope scope(meter());
        if constexpr (std::is_member_function_pointer_v<F> || std::is_pointer_v<F>) {
            using Signature = ScriptSignature<F>;
            addFunction(name,
                ScriptBinder::bind<typename Signature::Result>(
                    *interpreter_, function, typename Signature::Args {}));
        } else {
            using Signature = ScriptSignature<decltype(&F::operator())>;
            addFunction(name,
                ScriptBinder::bind<typename Signature::Result>(
                    *interpreter_, std::move(function), typename Signature::Bound {}));
        }
    }

    // A member function bound to one object, which the script calls as a
    // free function; the object must outlive the engine.
    template <typename M>
    requires std::is_member_function_pointer_v<M>
    void registerFunction(std::string_view name, M method, typename ScriptSignature<M>::Class* object)
    {
        using Signature = ScriptSignature<M>;
        const ScriptMeterScope scope(meter());
        addFunction(name,
            ScriptBinder::bind<typename Signature::Result>(
                *interpreter_,
                [method, object](auto&&... args) -> decltype(auto) {
                    return std::invoke(method, *object, std::forward<decltype(args)>(args)...);
                },
                typename Signature::Bound {}));
    }

    // Where the script's print and puts write, one call per line.
    void setOutput(std::function<void(const std::string&)> output);

    ScriptInterpreter& interpreter() { return *interpreter_; }

private:
    ScriptMemoryMeter* meter();
    void addFunction(std::string_view name, std::shared_ptr<ScriptCallable> callable);

    std::shared_ptr<ScriptInterpreter> interpreter_;
};
