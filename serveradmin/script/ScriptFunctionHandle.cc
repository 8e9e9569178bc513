#include "ScriptFunctionHandle.h"

#include <stdexcept>

#include "ScriptArithmetic.h"
#include "ScriptError.h"
#include "ScriptInterpreter.h"

ScriptFunctionHandle::ScriptFunctionHandle(std::weak_ptr<ScriptInterpreter> interpreter, std::string name)
    : interpreter_(std::move(interpreter))
    , name_(std::move(name))
{
}

ScriptValue ScriptFunctionHandle::call(std::span<ScriptValue> args) const
{
    // Held for the call, so the engine outlives a call that deletes it.
    const std::shared_ptr<ScriptInterpreter> interpreter = interpreter_.lock();
    if (!interpreter)
        throw std::logic_error("script function '" + name_ + "' called after its engine was deleted");
    return interpreter->call(name_, args);
}

void ScriptFunctionHandle::expect(const ScriptValue& result, ScriptType type) const
{
    if (result.type() != type) {
        throw ScriptError("__EVAL__", 0,
            "'" + name_ + "' returned a " + std::string(scriptTypeName(result.type())) + ", not a "
                + std::string(scriptTypeName(type)));
    }
}

ScriptValue ScriptFunctionHandle::converted(const ScriptValue& result, ScriptType type) const
{
    if (!result.isArithmetic())
        expect(result, type);
    try {
        return ScriptArithmetic::convert(result, type);
    } catch (const std::domain_error& error) {
        throw ScriptError("__EVAL__", 0, "'" + name_ + "' returned " + error.what());
    }
}
