#pragma once

#include <string>

// An error a script caught: a run-time error of the interpreter or an
// exception of a C++ function, seen through what().
struct ScriptCaughtError {
    std::string what;
};
