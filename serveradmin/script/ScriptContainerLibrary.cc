#include "ScriptContainerLibrary.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "ScriptInterpreter.h"
#include "ScriptLibraryBuilder.h"

namespace {

ScriptVector& vectorOf(ScriptValue& value)
{
    return *value.as<std::shared_ptr<ScriptVector>>();
}

// An element handed out as indexing hands it out: a container inside is
// the same container, and a long string costs what copying it does.
ScriptValue element(ScriptInterpreter& engine, const ScriptValue& value)
{
    if (value.type() == ScriptType::String)
        engine.chargeSteps(1 + value.string().size() / 16);
    return value;
}

const ScriptVector& nonEmpty(const ScriptValue& value, const char* function)
{
    const ScriptVector& elements = *value.as<std::shared_ptr<ScriptVector>>();
    if (elements.empty())
        throw std::out_of_range(std::string(function) + ": the Vector is empty");
    return elements;
}

} // namespace

void ScriptContainerLibrary::install(ScriptLibraryBuilder& library)
{
    const ScriptParamType vector = ScriptLibraryBuilder::typed(ScriptType::Vector);
    const ScriptParamType map = ScriptLibraryBuilder::typed(ScriptType::Map);
    const ScriptParamType string = ScriptLibraryBuilder::typed(ScriptType::String);
    const ScriptParamType size = ScriptLibraryBuilder::typed(ScriptType::ULong);

    library.add("front", { vector }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return element(engine, nonEmpty(args[0], "front").front());
    });
    library.add("back", { vector }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return element(engine, nonEmpty(args[0], "back").back());
    });
    library.add("pop_back", { vector }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        nonEmpty(args[0], "pop_back");
        vectorOf(args[0]).pop_back();
        return ScriptValue();
    });
    library.add("insert_at", { vector, size, ScriptLibraryBuilder::kAny },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            ScriptVector& elements = vectorOf(args[0]);
            const std::uint64_t at = args[1].as<std::uint64_t>();
            if (at > elements.size())
                throw std::out_of_range("insert_at: index " + std::to_string(at) + " out of range (size "
                    + std::to_string(elements.size()) + ")");
            engine.checkContainerSize(elements.size() + 1);
            // A copy, as push_back stores one; copying may run the script
            // out of steps, so it is made before the Vector changes.
            ScriptValue copy = engine.copyForStore(args[2]);
            // Every element after it moves.
            engine.chargeSteps(1 + (elements.size() - at) / 16);
            elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
            return ScriptValue();
        });
    library.add("clear", { vector }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptVector& elements = vectorOf(args[0]);
        engine.chargeSteps(1 + elements.size() / 16);
        elements.clear();
        return ScriptValue();
    });
    library.add("clear", { map }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptMap& elements = *args[0].as<std::shared_ptr<ScriptMap>>();
        engine.chargeSteps(1 + elements.size() / 16);
        elements.clear();
        return ScriptValue();
    });
    library.add("count", { map, string }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        const ScriptMap& elements = *args[0].as<std::shared_ptr<ScriptMap>>();
        engine.chargeKey(args[1].string(), elements.size());
        return ScriptValue(std::uint64_t { elements.count(args[1].string()) });
    });
}
