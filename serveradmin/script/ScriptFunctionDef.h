#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct ScriptNode;

// A function as the parser found it: a def or a lambda. Shared by every
// value that refers to it, so a function outlives the text it came from.
struct ScriptFunctionDef {
    std::string name;
    std::shared_ptr<const std::string> file;
    int line = 0;
    std::vector<int> params; // symbols
    std::vector<std::string> typeNames; // empty where the parameter is untyped
    std::vector<int> captures; // symbols a lambda copies when it is made
    std::unique_ptr<ScriptNode> guard; // def f(x) : x > 2 { }; null if none
    std::unique_ptr<ScriptNode> body; // a Block
    // Of a class's method or constructor; a method's first parameter is
    // this, typed as the class.
    std::string className;
    bool constructor = false;
};
