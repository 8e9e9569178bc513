#pragma once

#include <memory>
#include <string>

struct ScriptCallable;

// A function as a value: either one callable (a lambda) or every overload
// of a name, looked up when it is called so that later definitions count.
class ScriptFunction {
public:
    ScriptFunction(std::shared_ptr<const ScriptCallable> callable, std::string name)
        : callable_(std::move(callable))
        , name_(std::move(name))
    {
    }
    ScriptFunction(int symbol, std::string name)
        : symbol_(symbol)
        , name_(std::move(name))
    {
    }

    const std::shared_ptr<const ScriptCallable>& callable() const { return callable_; }
    int symbol() const { return symbol_; }
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<const ScriptCallable> callable_;
    int symbol_ = -1;
    std::string name_;
};
