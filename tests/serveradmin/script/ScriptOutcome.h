#pragma once

class ScriptEngine;

// Evaluates one row's script and checks what came out: with result set,
// the value as "type text"; otherwise the ScriptError whose what() is
// error.
void expectScriptOutcome(ScriptEngine& engine, const char* script, const char* result, const char* error);
