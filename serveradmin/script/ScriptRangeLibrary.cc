#include "ScriptRangeLibrary.h"

#include <memory>
#include <span>

#include "ScriptInterpreter.h"
#include "ScriptLibraryBuilder.h"
#include "ScriptPair.h"
#include "ScriptRange.h"
#include "ScriptSequence.h"

namespace {

ScriptRange& rangeOf(ScriptValue& value)
{
    return *value.as<std::shared_ptr<ScriptRange>>();
}

// The value lent to the call is then the only one that refers to the
// container: it was made for the call, and nothing can reach it after.
template <typename Container> bool onlyReference(const ScriptValue& value)
{
    return value.as<std::shared_ptr<Container>>().use_count() == 1;
}

} // namespace

void ScriptRangeLibrary::install(ScriptLibraryBuilder& library)
{
    const ScriptParamType range = ScriptLibraryBuilder::typed(ScriptType::Range);
    const ScriptParamType pair = ScriptLibraryBuilder::typed(ScriptType::Pair);

    library.add("range", { ScriptLibraryBuilder::typed(ScriptType::Vector) },
        [](ScriptInterpreter&, std::span<ScriptValue> args) {
            const auto& vector = args[0].as<std::shared_ptr<ScriptVector>>();
            return ScriptValue(std::make_shared<ScriptRange>(vector, onlyReference<ScriptVector>(args[0])));
        });
    library.add("range", { ScriptLibraryBuilder::typed(ScriptType::Map) },
        [](ScriptInterpreter&, std::span<ScriptValue> args) {
            const auto& map = args[0].as<std::shared_ptr<ScriptMap>>();
            return ScriptValue(std::make_shared<ScriptRange>(map, onlyReference<ScriptMap>(args[0])));
        });
    library.add("empty", { range },
        [](ScriptInterpreter&, std::span<ScriptValue> args) { return ScriptValue(rangeOf(args[0]).empty()); });
    library.add("front", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return ScriptSequence::copyOut(engine, rangeOf(args[0]).front());
    });
    library.add("back", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return ScriptSequence::copyOut(engine, rangeOf(args[0]).back());
    });
    library.add("pop_front", { range }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        rangeOf(args[0]).popFront();
        return ScriptValue();
    });
    library.add("pop_back", { range }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        rangeOf(args[0]).popBack();
        return ScriptValue();
    });
    library.add("retro", { range },
        [](ScriptInterpreter&, std::span<ScriptValue> args) { return ScriptValue(rangeOf(args[0]).retro()); });

    library.add("first", { pair }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return engine.copyForStore(args[0].as<std::shared_ptr<const ScriptPair>>()->first);
    });
    library.add("second", { pair }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return engine.copyForStore(args[0].as<std::shared_ptr<const ScriptPair>>()->second);
    });
}
