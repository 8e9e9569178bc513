#pragma once

class ScriptInterpreter;

// The functions every script finds: conversions, string and container
// functions, and what() on a caught error.
class ScriptStandardLibrary {
public:
    static void install(ScriptInterpreter& interpreter);
};
