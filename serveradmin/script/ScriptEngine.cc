#include "ScriptEngine.h"

#include "ScriptInterpreter.h"

ScriptEngine::ScriptEngine(const ScriptLimits& limits)
    : interpreter_(ScriptInterpreter::create(limits))
{
}

ScriptEngine::~ScriptEngine() = default;

ScriptValue ScriptEngine::evaluate(std::string_view text, const std::string& fileName)
{
    // Held for the evaluation: a registered function may delete this
    // engine while the script runs, and the interpreter must finish first.
    const std::shared_ptr<ScriptInterpreter> interpreter = interpreter_;
    return interpreter->evaluate(text, fileName);
}

bool ScriptEngine::hasFunction(std::string_view name) const
{
    return interpreter_->hasFunction(name);
}

bool ScriptEngine::definesFunction(std::string_view name, std::string_view fileName) const
{
    return interpreter_->definedIn(name, fileName);
}

ScriptFunctionHandle ScriptEngine::function(std::string_view name) const
{
    if (!interpreter_->hasFunction(name))
        throw ScriptError("__EVAL__", 0, "no script function named '" + std::string(name) + "'");
    return ScriptFunctionHandle(interpreter_, std::string(name));
}

ScriptMemoryMeter* ScriptEngine::meter()
{
    return interpreter_->meter();
}

void ScriptEngine::addFunction(std::string_view name, std::shared_ptr<ScriptCallable> callable)
{
    const ScriptMeterScope scope(meter());
    callable->outside = true;
    interpreter_->addFunction(name, std::move(callable));
}

void ScriptEngine::setOutput(std::function<void(const std::string&)> output)
{
    const ScriptMeterScope scope(meter());
    interpreter_->setOutput(std::move(output));
}
