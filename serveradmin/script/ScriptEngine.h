#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ScriptError.h"
#include "ScriptFunctionHandle.h"
#include "ScriptLimits.h"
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
    // A handle on every overload of the name; ScriptError if there is none.
    ScriptFunctionHandle function(std::string_view name) const;

    ScriptInterpreter& interpreter() { return *interpreter_; }

private:
    std::shared_ptr<ScriptInterpreter> interpreter_;
};
