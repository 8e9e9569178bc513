#pragma once

#include "ScriptValue.h"

// A Map's element as a Range over the Map gives it: the key and a copy of
// the value. It never changes once made, so values may share it.
struct ScriptPair {
    ScriptValue first;
    ScriptValue second;
};
