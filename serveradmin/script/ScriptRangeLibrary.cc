#include "ScriptRangeLibrary.h"

#include <cstddef>
#include <cstdint>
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

// A view over a container it keeps alive, as deep as that container: a
// chain of views each keeping the next meets the nesting limit as a chain
// of containers does.
template <typename Container> ScriptValue rangeOver(ScriptInterpreter& engine, const ScriptValue& value)
{
    const auto& container = value.as<std::shared_ptr<Container>>();
    if (!onlyReference<Container>(value))
        return ScriptValue(std::make_shared<ScriptRange>(container, false));
    engine.chargeSteps(1 + container->size());
    const int nesting = ScriptInterpreter::nestingOf(value);
    engine.checkNesting(nesting);
    return ScriptValue(std::make_shared<ScriptRange>(container, true, nesting));
}

// Where a Map's view stands is found again at each use: its remembered
// keys are compared with the Map's, each up to its whole length, once a
// level of the Map's tree and once more at either end.
constexpr std::uint64_t kComparisonsToFind = 24;

void chargeFinding(ScriptInterpreter& engine, const ScriptRange& view)
{
    const std::size_t bytes = view.keyBytes();
    if (bytes >= 16)
        engine.chargeSteps(1 + kComparisonsToFind * (bytes / 16));
}

} // namespace

void ScriptRangeLibrary::install(ScriptLibraryBuilder& library)
{
    const ScriptParamType range = ScriptLibraryBuilder::typed(ScriptType::Range);
    const ScriptParamType pair = ScriptLibraryBuilder::typed(ScriptType::Pair);

    library.add("range", { ScriptLibraryBuilder::typed(ScriptType::Vector) },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) { return rangeOver<ScriptVector>(engine, args[0]); });
    library.add("range", { ScriptLibraryBuilder::typed(ScriptType::Map) },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) { return rangeOver<ScriptMap>(engine, args[0]); });
    library.add("empty", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        chargeFinding(engine, rangeOf(args[0]));
        return ScriptValue(rangeOf(args[0]).empty());
    });
    library.add("front", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        chargeFinding(engine, rangeOf(args[0]));
        return ScriptSequence::copyOut(engine, rangeOf(args[0]).front());
    });
    library.add("back", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        chargeFinding(engine, rangeOf(args[0]));
        return ScriptSequence::copyOut(engine, rangeOf(args[0]).back());
    });
    // A view over a Map remembers the key it passed: popping copies it.
    library.add("pop_front", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptRange& view = rangeOf(args[0]);
        chargeFinding(engine, view);
        if (const ScriptRange::Element front = view.front(); front.key)
            engine.chargeCopy(front.key->size(), 0);
        view.popFront();
        return ScriptValue();
    });
    library.add("pop_back", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptRange& view = rangeOf(args[0]);
        chargeFinding(engine, view);
        if (const ScriptRange::Element back = view.back(); back.key)
            engine.chargeCopy(back.key->size(), 0);
        view.popBack();
        return ScriptValue();
    });
    library.add("retro", { range }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        engine.chargeCopy(rangeOf(args[0]).keyBytes(), 1);
        return ScriptValue(rangeOf(args[0]).retro());
    });

    library.add("first", { pair }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return engine.copyForStore(args[0].as<std::shared_ptr<const ScriptPair>>()->first);
    });
    library.add("second", { pair }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return engine.copyForStore(args[0].as<std::shared_ptr<const ScriptPair>>()->second);
    });
}
