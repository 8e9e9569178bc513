#include "ScriptFunctionHandle.h"

#include <stdexcept>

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
