#include "ScriptStandardLibrary.h"

#include <algorithm> // for std::min
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "ScriptArithmetic.h"
#include "ScriptCallable.h"
#include "ScriptContainerLibrary.h"
#include "ScriptConversions.h"
#include "ScriptInterpreter.h"
#include "ScriptLibraryBuilder.h"
#include "ScriptPrelude.h"
#include "ScriptRangeLibrary.h"
#include "ScriptStringLibrary.h"

namespace {

constexpr ScriptParamType kAny = ScriptLibraryBuilder::kAny;

ScriptParamType typed(ScriptType type)
{
    return ScriptLibraryBuilder::typed(type);
}

ScriptVector& vectorOf(ScriptValue& value)
{
    return *value.as<std::shared_ptr<ScriptVector>>();
}

ScriptMap& mapOf(ScriptValue& value)
{
    return *value.as<std::shared_ptr<ScriptMap>>();
}

// The search compares up to every position of the text with the whole
// pattern; both are at most a string's limit long, so the product fits.
std::uint64_t searchCost(const std::string& text, const std::string& pattern)
{
    return 1 + std::uint64_t { text.size() } * std::uint64_t { pattern.size() } / 64;
}

// The copy costs as any new string of its size does: a loop taking the
// whole of a long text over and over would otherwise copy megabytes a step.
ScriptValue substring(ScriptInterpreter& engine, const std::string& text, std::uint64_t at, std::uint64_t count)
{
    if (at > text.size())
        throw std::out_of_range("substr: position " + std::to_string(at) + " is past the end of a string of "
            + std::to_string(text.size()) + " bytes");
    const std::size_t length = std::min<std::uint64_t>(count, text.size() - at);
    engine.chargeString(length);
    return ScriptValue(text.substr(at, length));
}

} // namespace

void ScriptStandardLibrary::install(ScriptInterpreter& interpreter)
{
    ScriptLibraryBuilder library(interpreter);
    const ScriptParamType string = typed(ScriptType::String);
    const ScriptParamType vector = typed(ScriptType::Vector);
    const ScriptParamType map = typed(ScriptType::Map);
    const ScriptParamType size = typed(ScriptType::ULong);

    library.add("to_string", { kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        std::string text = engine.textOf(args[0]);
        engine.chargeString(text.size());
        return ScriptValue(std::move(text));
    });

    library.add("size", { string }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(std::uint64_t { args[0].string().size() });
    });
    library.add("size", { vector }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(std::uint64_t { vectorOf(args[0]).size() });
    });
    library.add("size", { map }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(std::uint64_t { mapOf(args[0]).size() });
    });
    library.add("empty", { string }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(args[0].string().empty());
    });
    library.add("empty", { vector }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(vectorOf(args[0]).empty());
    });
    library.add("empty", { map },
        [](ScriptInterpreter&, std::span<ScriptValue> args) { return ScriptValue(mapOf(args[0]).empty()); });

    library.add("push_back", { vector, kAny },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            ScriptVector& elements = vectorOf(args[0]);
            engine.checkContainerSize(elements.size() + 1);
            // A copy, as C++ pushes one: the Vector never holds itself.
            elements.push_back(engine.copyForStore(args[1]));
            return ScriptValue();
        });
    library.add("erase_at", { vector, size },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            ScriptVector& elements = vectorOf(args[0]);
            const std::uint64_t at = args[1].as<std::uint64_t>();
            if (at >= elements.size())
                throw std::out_of_range("erase_at: index " + std::to_string(at) + " out of range");
            // Every element after it moves.
            engine.chargeSteps(1 + (elements.size() - at) / 16);
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(at));
            return ScriptValue();
        });
    library.add("erase", { map, string }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        engine.chargeKey(args[1].string(), mapOf(args[0]).size());
        return ScriptValue(std::uint64_t { mapOf(args[0]).erase(args[1].string()) });
    });

    library.add("substr", { string, size, size }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return substring(engine, args[0].string(), args[1].as<std::uint64_t>(), args[2].as<std::uint64_t>());
    });
    library.add("substr", { string, size }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return substring(engine, args[0].string(), args[1].as<std::uint64_t>(), std::string::npos);
    });
    // Absent, find gives std::string::npos, the largest size_t.
    library.add("find", { string, string }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        engine.chargeSteps(searchCost(args[0].string(), args[1].string()));
        return ScriptValue(std::uint64_t { args[0].string().find(args[1].string()) });
    });
    library.add("find", { string, string, size },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            engine.chargeSteps(searchCost(args[0].string(), args[1].string()));
            return ScriptValue(
                std::uint64_t { args[0].string().find(args[1].string(), args[2].as<std::uint64_t>()) });
        });

    library.add("what", { typed(ScriptType::Error) },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            const std::string& what = args[0].as<ScriptCaughtError>().what;
            engine.chargeCopy(what.size(), 0);
            return ScriptValue(what);
        });

    ScriptContainerLibrary::install(library);
    ScriptConversions::install(library);
    ScriptPrelude::install(library);
    ScriptRangeLibrary::install(library);
    ScriptStringLibrary::install(library);
}
