// Fuzz target: the script engine's lexer, parser and evaluator over any
// text a server might send as an administration script. The input is the
// script. Limits are small, so that each input ends in milliseconds; a
// script error is a normal outcome, while any other exception, a crash or
// a sanitizer report is a finding. A few C++ functions and a small class
// family with two bases are registered, as the controller registers its
// entries. After the evaluation, functions named "f" are called from C++
// as the controller calls its callbacks.

#include <cstddef> // for std::size_t
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ScriptEngine.h"

namespace {

struct Node {
    virtual ~Node() = default;
    std::string name = "node";
    int size = 0;
};

struct Tagged {
    virtual ~Tagged() = default;
    std::string tag = "tag";
};

struct Leaf : Tagged, Node { };

// A value type the script owns copies of.
struct Word {
    std::string text;
};

struct Objects {
    Node root;
    Leaf leaf;
};

void registerEntries(ScriptEngine& engine, Objects& objects)
{
    engine.registerType<Node>("Node");
    engine.registerType<Tagged>("Tagged");
    engine.registerType<Leaf>("Leaf");
    engine.registerType<Word>("Word");
    engine.registerBase<Node, Leaf>();
    engine.registerBase<Tagged, Leaf>();
    engine.registerFunction("root", [&objects]() -> Node& { return objects.root; });
    engine.registerFunction("leaf", [&objects]() { return &objects.leaf; });
    engine.registerFunction("none", []() -> Node* { return nullptr; });
    engine.registerFunction("name", [](const Node& node) { return node.name; });
    engine.registerFunction("tag", [](const Tagged& tagged) { return tagged.tag; });
    engine.registerFunction(
        "nameOrNull", [](const Node* node) { return node ? node->name : std::string("null"); });
    engine.registerFunction("grow", [](Node& node, int by) { node.size += by; });
    engine.registerFunction("word", [](const std::string& text) { return Word { text }; });
    engine.registerFunction("spell", [](Word word) { return word.text; });
    engine.registerFunction("pick", [](int) { return 1; });
    engine.registerFunction("pick", [](unsigned long long) { return 2; });
    engine.registerFunction("pick", [](bool) { return 3; });
    engine.registerFunction(
        "at", [](const std::string& text, std::size_t index) { return std::string(1, text.at(index)); });
    engine.registerFunction("fail", [](const std::string& text) -> int { throw std::out_of_range(text); });
}

ScriptLimits smallLimits()
{
    ScriptLimits limits;
    limits.maxCallDepth = 16;
    limits.maxNesting = 24;
    limits.maxSteps = 20'000;
    limits.maxStringBytes = 4096;
    limits.maxContainerElements = 256;
    return limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Objects objects;
    ScriptEngine engine(smallLimits());
    registerEntries(engine, objects);
    try {
        engine.evaluate(text);
    } catch (const ScriptError&) {
    }
    if (engine.hasFunction("f")) {
        const ScriptFunctionHandle f = engine.function("f");
        try {
            f(std::string("text"));
        } catch (const ScriptError&) {
        }
        try {
            f(std::string("text"), true);
        } catch (const ScriptError&) {
        }
    }
    return 0;
}
