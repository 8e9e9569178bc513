#include "ScriptSequence.h"

#include <stdexcept>
#include <string>

#include "ScriptInterpreter.h"
#include "ScriptPair.h"

ScriptSequence::ScriptSequence(ScriptInterpreter& engine, const ScriptValue& source, const char* function)
    : engine_(engine)
{
    switch (source.type()) {
    case ScriptType::Vector:
        vector_ = source.as<std::shared_ptr<ScriptVector>>();
        break;
    case ScriptType::Map:
        // Kept alive by this walk alone, which hands out only copies.
        range_.emplace(source.as<std::shared_ptr<ScriptMap>>(), true);
        break;
    case ScriptType::Range:
        range_.emplace(*source.as<std::shared_ptr<ScriptRange>>());
        break;
    default:
        throw std::invalid_argument(std::string(function) + ": a " + std::string(scriptTypeName(source.type()))
            + " is not a Vector, Map or Range");
    }
}

bool ScriptSequence::next(ScriptValue& element)
{
    if (vector_) {
        if (next_ >= vector_->size())
            return false;
        engine_.chargeSteps(1);
        element = engine_.charged((*vector_)[next_++]);
        return true;
    }
    if (range_->empty())
        return false;
    engine_.chargeSteps(1);
    const ScriptRange::Element front = range_->front();
    // The view remembers the key it passes: a second copy of it.
    if (front.key)
        engine_.chargeCopy(front.key->size(), 0);
    element = copyOut(engine_, front);
    range_->popFront();
    return true;
}

ScriptValue ScriptSequence::copyOut(ScriptInterpreter& engine, const ScriptRange::Element& element)
{
    if (!element.key)
        return engine.copyForStore(*element.value);
    engine.chargeString(element.key->size());
    return ScriptValue(std::make_shared<const ScriptPair>(
        ScriptPair { ScriptValue(*element.key), engine.copyForStore(*element.value) }));
}
