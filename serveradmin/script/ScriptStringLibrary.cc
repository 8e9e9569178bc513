#include "ScriptStringLibrary.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility> // for std::pair

#include "ScriptInterpreter.h"
#include "ScriptLibraryBuilder.h"

namespace {

// What the language counts as blank at a string's ends.
constexpr std::string_view kBlank = " \t\n\v\f\r";

// A search compares up to every position of the text with the whole
// pattern or set; both are at most a string's limit long, so the product
// fits.
std::uint64_t searchCost(std::string_view text, std::string_view pattern)
{
    return 1 + std::uint64_t { text.size() } * std::uint64_t { pattern.size() } / 64;
}

using Search = std::size_t (*)(std::string_view text, std::string_view pattern, std::size_t from);

// A search of std::string's, from the start (or the end) or from a given
// position; absent gives npos, the largest size_t, as in C++.
void addSearch(ScriptLibraryBuilder& library, const char* name, Search search, std::size_t from)
{
    const ScriptParamType string = ScriptLibraryBuilder::typed(ScriptType::String);
    const ScriptParamType size = ScriptLibraryBuilder::typed(ScriptType::ULong);
    library.add(name, { string, string }, [search, from](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        const std::string_view text = args[0].string();
        engine.chargeSteps(searchCost(text, args[1].string()));
        return ScriptValue(std::uint64_t { search(text, args[1].string(), from) });
    });
    library.add(name, { string, string, size }, [search](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        const std::string_view text = args[0].string();
        engine.chargeSteps(searchCost(text, args[1].string()));
        return ScriptValue(std::uint64_t { search(text, args[1].string(), args[2].as<std::uint64_t>()) });
    });
}

enum class Ends { Left, Right, Both };

ScriptValue trimmed(ScriptInterpreter& engine, const std::string& text, Ends ends)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (ends != Ends::Right) {
        begin = text.find_first_not_of(kBlank);
        if (begin == std::string::npos)
            begin = end;
    }
    if (ends != Ends::Left) {
        while (end > begin && kBlank.find(text[end - 1]) != std::string_view::npos)
            --end;
    }
    engine.chargeSteps(1 + (text.size() - (end - begin)) / 16);
    engine.chargeString(end - begin);
    return ScriptValue(text.substr(begin, end - begin));
}

} // namespace

void ScriptStringLibrary::install(ScriptLibraryBuilder& library)
{
    const ScriptParamType string = ScriptLibraryBuilder::typed(ScriptType::String);

    library.add("length", { string }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(std::uint64_t { args[0].string().size() });
    });

    constexpr std::size_t kEnd = std::string_view::npos;
    addSearch(
        library, "rfind", [](std::string_view t, std::string_view p, std::size_t at) { return t.rfind(p, at); },
        kEnd);
    addSearch(
        library, "find_first_of",
        [](std::string_view t, std::string_view p, std::size_t at) { return t.find_first_of(p, at); }, 0);
    addSearch(
        library, "find_last_of",
        [](std::string_view t, std::string_view p, std::size_t at) { return t.find_last_of(p, at); }, kEnd);
    addSearch(
        library, "find_first_not_of",
        [](std::string_view t, std::string_view p, std::size_t at) { return t.find_first_not_of(p, at); }, 0);
    addSearch(
        library, "find_last_not_of",
        [](std::string_view t, std::string_view p, std::size_t at) { return t.find_last_not_of(p, at); }, kEnd);

    const std::pair<const char*, Ends> kTrims[] = { { "trim", Ends::Both }, { "ltrim", Ends::Left },
        { "rtrim", Ends::Right } };
    for (const auto& [name, ends] : kTrims) {
        library.add(name, { string }, [cut = ends](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            return trimmed(engine, args[0].string(), cut);
        });
    }

    // The script has no pointers: c_str and data are the text itself.
    for (const char* name : { "c_str", "data" }) {
        library.add(name, { string }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            engine.chargeString(args[0].string().size());
            return ScriptValue(std::move(args[0].string()));
        });
    }
}
