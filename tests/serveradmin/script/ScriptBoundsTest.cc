// Scripts a hostile server might send, each of which once crashed the
// engine, outlived it, or took memory or time its limits did not see.
// Each runs in a fresh engine with the default limits and must end with
// its value or the error of the limit that stops it; the sanitizers'
// build adds that nothing leaks and that tearing the engine down does not
// run the stack out.

#include <time.h> // for clock_gettime

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptInterpreter.h"

namespace {

struct BoundsRow {
    const char* name;
    std::string script;
    const char* result = nullptr; // "type text" of the value
    // A part of what() of the ScriptError: "exceed" where the step limit
    // and the data budget are both near and either may end it first.
    const char* error = nullptr;
};

// "a0, a1, ..." and "x, x, ...": parameter and argument lists of many.
std::string names(const char* prefix, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
    return text;
}

std::string copies(const char* piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? ", " : "") + std::string(piece);
    return text;
}

// A piece many times over, with nothing between: a switch of many labels.
std::string sequenceOf(const char* piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// A view over a container that only a cell of the engine still holds: its
// block has ended, and with it the lambda that captured it beside 20 MiB
// more. Copying the container's 12 MiB element passes the budget: the
// check frees every cell no one holds, those 20 MiB and the viewed
// container with them, and the copy must go on from the container all the
// same. element names the one element that holds the 12 MiB.
std::string viewOfAContainerOnlyACellHolds(const char* container, const char* element, const char* use)
{
    return std::string("var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\n"
                       "var kept = 0\nkept := generate_range(1, 300000)\nvar r = 0\n"
                       "{ var freed = 0\nfreed := generate_range(1, 300000)\nvar c = ")
        + container + "\nwhile (c[" + element + "].size() < 12) { c[" + element
        + "].push_back(s) }\nvar f = fun[c, freed]() { c }\nr = range(c) }\n"
          "var keptToo = 0\nkeptToo := generate_range(1, 75000)\n"
        + use;
}

// A caught error whose text quotes a string of 1 MiB, in e.
const std::string kCaughtLongError = "var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\nvar e = 0\n"
                                     "try { to_int(s) } catch (x) { e = x }\n";

// A class whose name is that many bytes, made through eval (no script
// text spells it), with its constructor; the script's n holds the name.
std::string longNamedClass(int bytes, const std::string& rest)
{
    return "var n = \"C\"\nwhile (n.size() < " + std::to_string(bytes) + ") { n += n }\n"
           "eval(\"class \" + n + \" { }\")\n" + rest;
}

// How far past the budget the heap may be when a check ends the script:
// between two checks one step makes at most one string (whose buffer may
// be up to twice its length) and a few small blocks; a Vector's growth
// is checked before it is taken.
std::size_t overshootAllowed(const ScriptLimits& limits)
{
    return 2 * limits.maxStringBytes + (std::size_t { 64 } << 10);
}

class ScriptBoundsTest : public ::testing::TestWithParam<BoundsRow> { };

TEST_P(ScriptBoundsTest, endsWithinItsLimits)
{
    const BoundsRow& row = GetParam();
    auto engine = std::make_unique<ScriptEngine>();
    try {
        const ScriptValue value = engine->evaluate(row.script);
        const std::string described = std::string(scriptTypeName(value.type())) + " " + value.toString();
        if (row.result) {
            EXPECT_EQ(described, row.result);
        } else {
            ADD_FAILURE() << "no error, the result was " << described;
        }
    } catch (const ScriptError& caught) {
        if (row.error) {
            EXPECT_NE(std::string(caught.what()).find(row.error), std::string::npos) << caught.what();
        } else {
            ADD_FAILURE() << "unexpected error: " << caught.what();
        }
    }
    const ScriptLimits& limits = engine->interpreter().limits();
    EXPECT_LE(engine->interpreter().liveBytes(), limits.maxLiveBytes);
    EXPECT_LE(engine->interpreter().peakBytes(), limits.maxLiveBytes + overshootAllowed(limits));
    // Whatever the script built goes with the engine, within the stack.
    engine.reset();
}

const BoundsRow kBoundsRows[] = {
    // := rebinds a loop's variable; the Vector keeps its element.
    { .name = "shareOntoALoopVariableLeavesTheElement",
        .script = "var v = [1]\nfor (e : v) { e := v }\nv",
        .result = "Vector [1]" },
    { .name = "loopVariableStandsForWhatItWasSharedWith",
        .script = "var v = [1]\nvar n = 0\nfor (e : v) { e := [1, 2, 3]\nn = e.size() }\nto_string(v) + to_string(n)",
        .result = "string [1]3" },
    { .name = "chainOfSharedVectorsIsNoChain",
        .script = "var a = [0]\nfor (var i = 0; i < 20000; ++i) { var b = [0]\nfor (e : b) { e := a }\na := b }\nto_string(a)",
        .result = "string [0]" },
    { .name = "sharedSubtreesAreNoneToCompare",
        .script = "var a = [0]\nfor (var i = 0; i < 40; ++i) { var b = [0, 0]\nfor (e : b) { e := a }\na := b }\n"
                  "a == a",
        .result = "bool true" },
    { .name = "chainBuiltThroughAFunction",
        .script = "def link(a) { var b = [0]\nfor (e : b) { e := a }\nb }\nvar a = [0]\n"
                  "for (var i = 0; i < 20000; ++i) { a := link(a) }\nto_string(a)",
        .result = "string [0]" },
    { .name = "chainBuiltThroughACapturedLambda",
        .script = "var a = [0]\nfor (var i = 0; i < 5000; ++i) { var b = [0]\n"
                  "for (e : b) { var f = fun[e]() { e }\ne := a\nf() }\na := b }\nto_string(a)",
        .result = "string [0]" },

    // Work that once cost no step.
    { .name = "longStringsComparedOverAndOver",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar t = s\nvar n = 0\n"
                  "while (s == t) { ++n }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "longStringsOrderedOverAndOver",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar t = s\nvar n = 0\n"
                  "while (s <= t) { ++n }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "longMapKeyLookedUpOverAndOver",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar m = [\"a\": 1]\nm[s] = 2\n"
                  "while (true) { m.count(s)\nm[s]\nm.erase(s)\nm[s] = 1 }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    // The value is copied (and paid for) once a switch; each label is
    // compared with it in place, up to its whole length.
    { .name = "switchOnALongStringOfManyLabels",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar t = s.substr(1) + \"y\"\n"
                  "while (true) { switch (s) { " + sequenceOf("case (t) { } ", 10000) + " } }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "vectorsOfLongStringsComparedOverAndOver",
        .script = "var s = \"x\"\nwhile (s.size() < 500000) { s += s }\nvar v = [s, s]\nvar w = [s, s]\n"
                  "while (v == w) { }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "firstOfManyParametersReadOverAndOver",
        .script = "def f(" + names("a", 2000) + ") { var n = 0\nwhile (true) { n += a0 } }\nf(" + copies("0", 2000) + ")",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    // Literals, stored or not, are made element by element.
    { .name = "vectorLiteralMadeOverAndOver",
        .script = "while (true) { [" + copies("1", 16384) + "] }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "mapLiteralOfShortKeysMadeOverAndOver",
        .script = "while (true) { [" + copies("\"k\": 1", 16384) + "] }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    // A call's arguments are evaluated, scored against each overload's
    // parameters and bound, each one; a call by name looks through the
    // frame's variables for one holding a function first.
    { .name = "callOfManyParametersOverAndOver",
        .script = "def f(" + names("a", 40000) + ") { 0 }\nwhile (true) { f(" + copies("0", 40000) + ") }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "callByNameFromAFrameOfManyVariables",
        .script = "def h() { 0 }\ndef g(" + names("v", 40000) + ") { while (true) { h() } }\ng(" + copies("0", 40000) + ")",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    // A caught error's text is copied as a string is, and is a string no
    // longer than the limit, whatever it quotes.
    { .name = "longCaughtErrorReadOverAndOver",
        .script = kCaughtLongError + "while (true) { e }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "longCaughtErrorCopiedIntoALiteral",
        .script = kCaughtLongError + "[" + copies("e", 300) + "]",
        .error = "exceed" },
    { .name = "errorQuotingALongNameIsHeldToTheStringLimit",
        .script = kCaughtLongError + "e.what().size() <= 1048576",
        .result = "bool true" },
    { .name = "longCaughtErrorsTextTakenOverAndOver",
        .script = kCaughtLongError + "while (true) { e.what() }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    // A Map's view finds where it stands again at each use, comparing the
    // key it remembers.
    { .name = "mapViewPastALongKeyAskedOverAndOver",
        .script = "var s = \"x\"\nwhile (s.size() < 524288) { s += s }\nvar m = [:]\n"
                  "m[s + \"a\"] = 1\nm[s + \"b\"] = 2\nm[s + \"c\"] = 3\nvar r = range(m)\nr.pop_front()\n"
                  "while (true) { r.empty() }",
        .error = "evaluation exceeded the limit of 5000000 steps" },
    // A long class name is copied with each object and quoted in errors.
    { .name = "objectsOfALongNamedClassWithoutAttributes",
        .script = longNamedClass(524288, "var o = eval(n + \"()\")\nvar v = []\nwhile (true) { v.push_back(o) }"),
        .error = "exceed" },
    { .name = "noOverloadForManyObjectsOfALongNamedClass",
        .script = longNamedClass(524288, "var o = eval(n + \"()\")\nwhile (true) { try { size(" + copies("o", 400) + ") } catch (e) { } }"),
        .error = "evaluation exceeded the limit of 5000000 steps" },
    { .name = "lambdaOfAParameterTypedWithALongClassName",
        .script = longNamedClass(262144, "var i = 0\nwhile (i < 100) { eval(\"class \" + n + to_string(i) + \" { }\")\n++i }\n"
            "var o = eval(n + \"()\")\nwhile (true) { eval(\"fun(\" + n + \" x) { x }\")(o) }"),
        .error = "exceed" },
    // Data that once went uncounted.
    { .name = "lambdasCapturingOneVariableManyTimes",
        .script = "var x = 1\nvar v = []\nwhile (true) { v.push_back(fun[" + copies("x", 2000) + "]() { x }) }",
        .error = "exceeds the budget of 67108864" },
    { .name = "nestedLambdasCapturingManyTimes",
        .script = "var x = 1\nvar v = []\nwhile (true) { var g = fun[" + copies("x", 2000) + "]() { fun[" + copies("x", 2000) + "]() { x } }\n"
                  "v.push_back(g)\nv.push_back(g()) }",
        .error = "exceeds the budget of 67108864" },
    { .name = "manyArgumentsHeldAcrossRecursion",
        .script = "var s = \"x\"\nwhile (s.size() < 65536) { s += s }\n"
                  "def f(d, " + names("a", 400) + ") { if (d > 0) { f(d - 1, " + copies("s", 400) + ") }\nd }\nf(95, " + copies("s", 400) + ")",
        .error = "exceeds the budget of 67108864" },
    // Each argument is paid for now, so the steps may end it first.
    { .name = "manyParametersInEveryFrameOfARecursion",
        .script = "def f(d, " + names("a", 40000) + ") { if (d > 0) { f(d - 1, " + copies("0", 40000)
            + ") }\nd }\nf(95, " + copies("0", 40000) + ")",
        .error = "exceed" },
    { .name = "mapPairsHeldAcrossRecursion",
        .script = "var s = \"x\"\nwhile (s.size() < 262144) { s += s }\nvar m = [:]\n"
                  "for (var i = 0; i < 20; ++i) { m[s + to_string(i)] = i }\n"
                  "def walk(d) { for (p : m) { if (d > 0 && p.second == 0) { walk(d - 1) } }\nd }\nwalk(95)",
        .error = "exceed" },
    { .name = "boundFunctionsSharingHalves",
        .script = "var f = fun(a, b) { 1 }\nvar g = f\nfor (var i = 0; i < 60; ++i) { g = bind(f, g, g) }\n"
                  "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar v = []\n"
                  "while (v.size() < 70) { v.push_back(s) }",
        .error = "exceed" },
    { .name = "bindKeepsItsValuesOnce",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar f = fun(a) { 1 }\nvar v = []\n"
                  "while (true) { v.push_back(bind(f, s)) }",
        .error = "exceed" },
    // Memory no site noted: the count is taken where it is allocated.
    { .name = "vectorGrownWhileMappedIntoAnother",
        .script = "var v = [1]\nmap(v, fun(x) { v.push_back(x) })",
        .error = "exceeds the budget of 67108864" },
    // Each object is paid for now (its class's name), so the steps may
    // end it first.
    { .name = "instancesOfAClassWithoutAttributes",
        .script = "class Empty { def Empty() { } }\nvar v = []\nwhile (true) { v.push_back(Empty()) }",
        .error = "exceed" },
    { .name = "lambdasCapturingLambdasInNestedLambdas",
        .script = "var f = fun() { 0 }\nwhile (true) { var g = f\nf = fun[g]() { fun[g]() { g() } } }",
        .error = "exceeds the budget of 67108864" },
    { .name = "mapsInEveryFrameOfARecursion",
        .script = "def f(d) { var m = [:]\nfor (var i = 0; i < 7000; ++i) { m[to_string(i)] = i }\n"
                  "if (d > 0) { f(d - 1) }\nd }\nf(95)",
        .error = "exceeds the budget of 67108864" },
    { .name = "chainOfClosuresBuiltThroughAFunction",
        .script = "def make(g) { fun[g]() { g } }\nvar f = fun() { 0 }\nwhile (true) { f = make(f) }",
        .error = "exceeds the budget of 67108864" },
    // An element a view hands out, copied while the budget's check frees
    // the view's container: the copy is whole, and the view, its
    // container gone, fails on its next use (the walk's step past it).
    { .name = "frontOfAViewCopiedWhileItsVectorIsFreed",
        .script = viewOfAContainerOnlyACellHolds("[[]]", "0", "r.front().size()"),
        .result = "unsigned long long 12" },
    { .name = "viewWalkedWhileItsMapIsFreed",
        .script = viewOfAContainerOnlyACellHolds("[\"k\": []]", "\"k\"", "map(r, fun(p) { p })"),
        .error = "the Map of the range no longer exists" },
};

INSTANTIATE_TEST_SUITE_P(Rows, ScriptBoundsTest, ::testing::ValuesIn(kBoundsRows),
    [](const ::testing::TestParamInfo<BoundsRow>& info) { return std::string(info.param.name); });

// The shapes of work once done without pay, run as if every charge had
// been forgotten and with the step limit out of reach: the processor time
// or the meter's refusal still ends each, and the heap never passes the
// budget by more than the slack the refusal leaves.
class ScriptBackstopTest : public ::testing::TestWithParam<BoundsRow> { };

TEST_P(ScriptBackstopTest, theBackstopsAloneEndTheShape)
{
    ScriptLimits limits;
    limits.maxSteps = std::numeric_limits<std::uint64_t>::max();
    limits.maxCpuTime = std::chrono::milliseconds { 300 } * kScriptWorkSlowdown;
    auto engine = std::make_unique<ScriptEngine>(limits);
    engine->interpreter().setChargingForTests(false);
    try {
        engine->evaluate(GetParam().script);
        ADD_FAILURE() << "the script ended by itself";
    } catch (const ScriptError& caught) {
        const std::string what = caught.what();
        EXPECT_TRUE(what.find("ms of processor time") != std::string::npos
            || what.find("exceeds the budget") != std::string::npos)
            << what;
    }
    EXPECT_LE(engine->interpreter().peakBytes(), limits.maxLiveBytes + overshootAllowed(limits));
    engine.reset();
}

const BoundsRow* boundsRow(std::string_view name)
{
    for (const BoundsRow& row : kBoundsRows) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

std::vector<BoundsRow> unpaidShapes()
{
    std::vector<BoundsRow> rows;
    for (const char* name : { "vectorLiteralMadeOverAndOver", "mapLiteralOfShortKeysMadeOverAndOver",
             "callOfManyParametersOverAndOver", "callByNameFromAFrameOfManyVariables",
             "longCaughtErrorReadOverAndOver", "longCaughtErrorCopiedIntoALiteral",
             "longCaughtErrorsTextTakenOverAndOver", "objectsOfALongNamedClassWithoutAttributes",
             "noOverloadForManyObjectsOfALongNamedClass", "lambdaOfAParameterTypedWithALongClassName",
             "mapViewPastALongKeyAskedOverAndOver" }) {
        const BoundsRow* row = boundsRow(name);
        EXPECT_NE(row, nullptr) << name;
        if (row != nullptr)
            rows.push_back(*row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScriptBackstopTest, ::testing::ValuesIn(unpaidShapes()),
    [](const ::testing::TestParamInfo<BoundsRow>& info) { return std::string(info.param.name); });

std::chrono::nanoseconds threadCpuTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds { now.tv_sec } + std::chrono::nanoseconds { now.tv_nsec };
}

// A run's processor time bounds it whatever its steps: with the step limit
// out of reach (as for work no step pays for), loops end at the time limit,
// within a few thousand steps of it.
TEST(ScriptTimeBackstopTest, aRunEndsAtItsProcessorTimeWhateverItsSteps)
{
    struct Row {
        const char* name;
        std::string script;
    };
    const Row rows[] = {
        { .name = "an empty loop", .script = "while (true) { }" },
        { .name = "a literal of many elements a round", .script = "while (true) { [" + copies("1", 1024) + "] }" },
        { .name = "a function called a round", .script = "def f(x) { x }\nvar n = 0\nwhile (true) { n = f(n) }" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptLimits limits;
        limits.maxSteps = std::numeric_limits<std::uint64_t>::max();
        limits.maxCpuTime = std::chrono::milliseconds { 300 };
        ScriptEngine engine(limits);
        const auto before = threadCpuTime();
        try {
            engine.evaluate(row.script);
            ADD_FAILURE() << "the loop ended by itself";
        } catch (const ScriptError& caught) {
            EXPECT_NE(std::string(caught.what()).find("exceeded the limit of 300 ms of processor time"),
                std::string::npos)
                << caught.what();
        }
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(threadCpuTime() - before);
        EXPECT_GE(used, limits.maxCpuTime);
        EXPECT_LT(used, limits.maxCpuTime + std::chrono::milliseconds { 300 } * kScriptWorkSlowdown);
    }
}

} // namespace
