#include "ScriptLibraryBuilder.h"

#include <memory>

#include "ScriptInterpreter.h"

void ScriptLibraryBuilder::add(
    const char* name, std::initializer_list<ScriptParamType> params, ScriptNativeFunction function)
{
    auto callable = std::make_shared<ScriptCallable>();
    callable->params = params;
    callable->native = std::move(function);
    interpreter_.addFunction(name, std::move(callable));
}
