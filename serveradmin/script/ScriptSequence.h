#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "ScriptRange.h"
#include "ScriptValue.h"

class ScriptInterpreter;

// The elements of a Vector, a Map or a Range, one at a time, for the
// library's functions that take any of them. It sees the container as it
// is at each step, so a function called on each element may change it:
// a Vector is walked by position while the position is inside it, a Map
// by key. A Range is walked on a copy and is left where it was.
class ScriptSequence {
public:
    // Throws std::invalid_argument, naming function, for any other value.
    ScriptSequence(ScriptInterpreter& engine, const ScriptValue& source, const char* function);

    // The next element, at the step a loop's round would cost; false at
    // the end. A Vector's element is the element itself, as indexing gives
    // it; a Map's is a Pair.
    bool next(ScriptValue& element);

    // What a script is given of an element a Range looks at: a copy, so a
    // container only the Range keeps alive cannot be reached and changed.
    static ScriptValue copyOut(ScriptInterpreter& engine, const ScriptRange::Element& element);

private:
    ScriptInterpreter& engine_;
    std::shared_ptr<ScriptVector> vector_;
    std::size_t next_ = 0;
    std::optional<ScriptRange> range_;
};
