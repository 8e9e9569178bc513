#include "ScriptLibraryBuilder.h"

#include <memory>

#include "ScriptInterpreter.h"

void ScriptLibraryBuilder::add(const char* name, std::vector<ScriptParamType> params, ScriptNativeFunction function)
{
    auto callable = std::make_shared<ScriptCallable>();
    callable->params = std::move(params);
    callable->native = std::move(function);
    interpreter_.addFunction(name, std::move(callable));
}
