#pragma once

#include <memory>
#include <stdexcept>
#include <string>

class ScriptValue;

// A script's syntax or run-time error, or a value the script threw and
// did not catch, as C++ sees it: what() reads "file:line: description".
// A limit error is fatal: the script's own try cannot catch it, so a
// hostile script cannot keep itself running by catching its end.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::string file, int line, std::string description, bool fatal = false);

    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& description() const { return description_; }
    bool fatal() const { return fatal_; }

    // The value of a script's throw, null for the interpreter's own errors.
    const std::shared_ptr<const ScriptValue>& thrown() const { return thrown_; }
    void setThrown(std::shared_ptr<const ScriptValue> value) { thrown_ = std::move(value); }

private:
    std::string file_;
    int line_;
    std::string description_;
    bool fatal_;
    std::shared_ptr<const ScriptValue> thrown_;
};
