#pragma once

#include <string>

#include "ScriptValue.h"

// An object of a class the script itself declared: which class, and its
// attributes by name. Every attribute the class declares is present from
// construction on, null until set.
struct ScriptInstance {
    int classId = -1;
    std::string className;
    ScriptMap attributes;
};
