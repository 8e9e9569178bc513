#pragma once

class ScriptInterpreter;

// The functions that reach into the language itself: operators as
// functions (`+`), function objects (get_arity, call, bind), eval, the
// questions about types and calls, new and clone; and use and async,
// which a server's script may not have.
class ScriptLanguageFunctions {
public:
    static void install(ScriptInterpreter& interpreter);
};
