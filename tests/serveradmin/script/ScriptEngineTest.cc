// The engine as the administration controller uses it: functions found by
// name and called from C++, errors as C++ sees them, and state that lasts
// from one evaluation to the next.

#include <cstdint>
#include <cstring> // for std::strlen
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptInterpreter.h"

namespace {

constexpr const char* kOneAndTwoParameters = R"(
def reply(text) {
    return "one: " + text
}
def reply(text, data) {
    return "two: " + text + "/" + data
}
)";

TEST(ScriptEngine, overloadsOfOneNameAreReachedByName)
{
    ScriptEngine engine;
    engine.evaluate(kOneAndTwoParameters);
    const ScriptFunctionHandle reply = engine.function("reply");
    EXPECT_EQ(reply(std::string("out")).toString(), "one: out");
    EXPECT_EQ(reply(std::string("out"), std::string("cb")).toString(), "two: out/cb");
}

TEST(ScriptEngine, aMissingFunctionIsAnError)
{
    ScriptEngine engine;
    engine.evaluate(kOneAndTwoParameters);
    EXPECT_FALSE(engine.hasFunction("answer"));
    try {
        engine.function("answer");
        FAIL() << "found a function that is not there";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.description(), "no script function named 'answer'");
    }
}

TEST(ScriptEngine, aCallThatFitsNoOverloadIsAnError)
{
    ScriptEngine engine;
    engine.evaluate(kOneAndTwoParameters);
    const ScriptFunctionHandle reply = engine.function("reply");
    try {
        reply(std::string("a"), std::string("b"), std::string("c"));
        FAIL() << "three arguments reached a function of one or two";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.description(), "no overload of 'reply' takes (string, string, string)");
    }
}

TEST(ScriptEngine, anErrorInACalledFunctionNamesItsFileAndLine)
{
    ScriptEngine engine;
    engine.evaluate("def handler(x) {\n  var y = x\n  y / 0\n}", "admin.script");
    try {
        engine.function("handler")(1);
        FAIL() << "no error";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.file(), "admin.script");
        EXPECT_EQ(error.line(), 3);
        EXPECT_STREQ(error.what(), "admin.script:3: division by zero");
    }
}

TEST(ScriptEngine, globalsAndFunctionsLastFromOneEvaluationToTheNext)
{
    ScriptEngine engine;
    engine.evaluate("var count = 1\ndef bump() { count += 1 }");
    engine.function("bump")();
    engine.function("bump")();
    EXPECT_EQ(engine.evaluate("count").toString(), "3");
}

TEST(ScriptEngine, aLambdaHeldInAGlobalIsCalledByName)
{
    ScriptEngine engine;
    engine.evaluate("var progress = fun(percent) { \"at \" + percent }");
    EXPECT_EQ(engine.function("progress")(std::string("50")).toString(), "at 50");
}

TEST(ScriptEngine, aHandleOutlivingItsEngineThrowsWhenCalled)
{
    auto engine = std::make_unique<ScriptEngine>();
    engine->evaluate(kOneAndTwoParameters);
    const ScriptFunctionHandle reply = engine->function("reply");
    ASSERT_TRUE(reply.valid());
    engine.reset();
    EXPECT_FALSE(reply.valid());
    EXPECT_THROW(reply(std::string("late")), std::logic_error);
}

TEST(ScriptEngine, anErrorLeavesTheEngineUsable)
{
    ScriptLimits limits;
    limits.maxSteps = 10'000;
    ScriptEngine engine(limits);
    EXPECT_THROW(engine.evaluate("def f() { f() }\nf()"), ScriptError);
    EXPECT_THROW(engine.evaluate("while (true) { }"), ScriptError);
    EXPECT_EQ(engine.evaluate("var ok = 2; ok * 21").toString(), "42");
}

// Each call is within its own limits, as each server reply is; what the
// script keeps from one call to the next is held to the data budget.
TEST(ScriptEngine, dataKeptAcrossCallsEndsAtTheBudget)
{
    struct Row {
        const char* name;
        const char* script;
    };
    const Row rows[] = {
        { .name = "appendedToAVector", .script = "global kept = []\ndef onReply(data) { kept.push_back(data) }" },
        { .name = "storedUnderNewKeys",
            .script = "global kept = [:]\ndef onReply(data) { kept[to_string(kept.size())] = data }" },
        { .name = "heldByAnObject",
            .script = "class Store { attr all; def Store() { this.all = [] } }\nglobal kept = Store()\n"
                      "def onReply(data) { kept.all.push_back(data) }" },
        { .name = "keptAliveByARange",
            .script = "global kept = []\ndef onReply(data) { kept.push_back(range([data])) }" },
        { .name = "heldByAMapsPair",
            .script = "global kept = []\ndef onReply(data) { kept.push_back(range([\"k\": data]).front()) }" },
    };
    const std::string megabyte(std::size_t { 1 } << 20, 'x');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptLimits limits;
        limits.maxStringBytes = megabyte.size();
        ScriptEngine engine { limits };
        engine.evaluate(row.script);
        const ScriptFunctionHandle onReply = engine.function("onReply");
        int replies = 0;
        try {
            for (; replies < 1000; ++replies)
                onReply(megabyte);
            FAIL() << "a thousand megabytes kept";
        } catch (const ScriptError& error) {
            EXPECT_TRUE(error.fatal());
            EXPECT_NE(std::string(error.what()).find("exceeds the budget of 67108864"), std::string::npos)
                << error.what();
        }
        // Ended before it passed the budget by more than its counting
        // interval and one reply.
        EXPECT_GT(replies, 50);
        EXPECT_LE(engine.interpreter().liveBytes(), limits.maxLiveBytes);
    }
}

// Scripts that try to run forever or use up the machine; each ends with
// the error of its limit. None of them can catch that error.
struct HostileRow {
    const char* name;
    std::string script;
    // The error's text; with errorEnd, its start and end (a count of
    // bytes between them varies with the allocator).
    const char* error;
    const char* errorEnd = nullptr;
    std::uint64_t maxSteps = ScriptLimits {}.maxSteps;
};

class ScriptHostileTest : public ::testing::TestWithParam<HostileRow> { };

TEST_P(ScriptHostileTest, endsWithTheErrorOfItsLimit)
{
    const HostileRow& row = GetParam();
    ScriptLimits limits;
    limits.maxSteps = row.maxSteps;
    ScriptEngine engine(limits);
    try {
        engine.evaluate(row.script);
        ADD_FAILURE() << "the script ended by itself";
    } catch (const ScriptError& error) {
        const std::string what = error.what();
        if (row.errorEnd == nullptr) {
            EXPECT_EQ(what, row.error);
        } else {
            EXPECT_EQ(what.substr(0, std::strlen(row.error)), row.error) << what;
            EXPECT_TRUE(what.ends_with(row.errorEnd)) << what;
        }
        EXPECT_TRUE(error.fatal());
    }
    // Every step's data is checked against the budget before it is
    // taken: the most the engine held passed it by no more than one
    // string being made while another is copied.
    EXPECT_LE(engine.interpreter().peakBytes(), limits.maxLiveBytes + 2 * limits.maxStringBytes);
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const HostileRow kHostileRows[] = {
    { .name = "endlessLoop",
        .script = "var i = 0\nwhile (true) { ++i }",
        .error = "__EVAL__:2: evaluation exceeded the limit of 5000000 steps" },
    { .name = "endlessLoopCatchingItsEnd",
        .script = "while (true) {\n  try { while (true) { } } catch (e) { }\n}",
        .error = "__EVAL__:2: evaluation exceeded the limit of 5000000 steps" },
    { .name = "endlessRecursion",
        .script = "def down(n) {\n  down(n + 1)\n}\ndown(0)",
        .error = "__EVAL__:2: calls nested deeper than the limit of 100" },
    { .name = "recursionCatchingItsEnd",
        .script = "def down() {\n  try { down() } catch (e) { down() }\n}\ndown()",
        .error = "__EVAL__:2: calls nested deeper than the limit of 100" },
    { .name = "deepParentheses",
        .script = repeated("(", 100000) + "1" + repeated(")", 100000),
        .error = "__EVAL__:1: nesting deeper than the limit of 128" },
    { .name = "deepBlocks",
        .script = repeated("{", 100000),
        .error = "__EVAL__:1: nesting deeper than the limit of 128" },
    { .name = "deepUnaryMinus",
        .script = repeated("-", 100000) + "1",
        .error = "__EVAL__:1: nesting deeper than the limit of 128" },
    { .name = "longChainOfAdditions",
        .script = "1" + repeated(" + 1", 100000),
        .error = "__EVAL__:1: expression nested deeper than the limit of 256" },
    { .name = "stringDoubledInALoop",
        .script = "var s = \"x\"\nwhile (true) {\n  s = s + s\n}",
        .error = "__EVAL__:3: string of 2097152 bytes exceeds the limit of 1048576" },
    { .name = "stringAppendedToItself",
        .script = "var s = \"x\"\nwhile (true) { s += s }",
        .error = "__EVAL__:2: string of 2097152 bytes exceeds the limit of 1048576" },
    { .name = "longStringStoredOverAndOver",
        .script
        = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar v = []\nwhile (true) { v.push_back(s) }",
        .error = "__EVAL__:4: evaluation exceeded the limit of 5000000 steps" },
    { .name = "longStringCopiedAsAnArgument",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nwhile (true) { s.size() }",
        .error = "__EVAL__:3: evaluation exceeded the limit of 5000000 steps" },
    { .name = "largeVectorsComparedOverAndOver",
        .script
        = "var v = []\nwhile (v.size() < 100000) { v.push_back(1) }\nvar w = v\nwhile (true) { v == w }",
        .error = "__EVAL__:4: evaluation exceeded the limit of 5000000 steps" },
    { .name = "longPatternSearchedOverAndOver",
        .script = "var s = \"a\"\nwhile (s.size() < 500000) { s += s }\nvar p = substr(s, 0, 100000) + "
                  "\"b\"\nwhile (true) { s.find(p) }",
        .error = "__EVAL__:4: evaluation exceeded the limit of 5000000 steps" },
    { .name = "longStringCutOverAndOver",
        .script = "var s = \"a\"\nwhile (s.size() < 1000000) { s += s }\nwhile (true) { s.substr(1) }",
        .error = "__EVAL__:3: evaluation exceeded the limit of 5000000 steps" },
    { .name = "longStringTrimmedOverAndOver",
        .script = "var s = \" a\"\nwhile (s.size() < 1000000) { s += s }\nwhile (true) { s.trim() }",
        .error = "__EVAL__:3: evaluation exceeded the limit of 5000000 steps" },
    { .name = "longStringSearchedForASetOverAndOver",
        .script = "var s = \"a\"\nwhile (s.size() < 1000000) { s += s }\nvar set = substr(s, 0, 1000) + \"b\""
                  "\nwhile (true) { s.find_first_not_of(set) }",
        .error = "__EVAL__:4: evaluation exceeded the limit of 5000000 steps" },
    { .name = "rangeOfTwoThousandMillion",
        .script = "var n = 0\nvar v = generate_range(n, 2000000000)",
        .error = "__EVAL__:2: container of 2000000001 elements exceeds the limit of 1048576" },
    // An infinite end is refused as the script's error; one far past
    // every count meets the element limit.
    { .name = "rangeOfDoublesPastEveryCount",
        .script = "var v = generate_range(0.0, 1e300)",
        .error = "__EVAL__:1: container of 18446744073709551615 elements exceeds the limit of 1048576" },
    { .name = "joinPastTheStringLimit",
        .script = "var v = generate_range(1, 200000)\njoin(v, \"--------\")",
        .error = "__EVAL__:2: string of 1048581 bytes exceeds the limit of 1048576" },
    { .name = "foldOfAGrowingString",
        .script = "var v = generate_range(1, 100000)\nfoldl(v, fun(a, x) { a + \"0123456789\" }, \"\")",
        .error = "__EVAL__:2: evaluation exceeded the limit of 5000000 steps" },
    { .name = "vectorNestedInItself",
        .script = "var v = []\nwhile (true) { v = [v] }",
        .error = "__EVAL__:2: containers nested deeper than the limit of 128" },
    { .name = "constructorCallingItself",
        .script = "class Loop {\n  def Loop() { Loop() }\n}\nLoop()",
        .error = "__EVAL__:2: calls nested deeper than the limit of 100" },
    { .name = "guardCallingItsOwnFunction",
        .script = "def g(n) : g(n) { 1 }\ng(1)",
        .error = "__EVAL__:1: calls nested deeper than the limit of 100" },
    { .name = "evalOfAnEndlessLoop",
        .script = "var n = 0\neval(\"while (true) { ++n }\")",
        .error = "__EVAL__:1: evaluation exceeded the limit of 5000000 steps" },
    { .name = "evalNestedWithoutEnd",
        .script = "def e(n) { eval(\"e(\" + to_string(n + 1) + \")\") }\ne(0)",
        .error = "__EVAL__:1: calls nested deeper than the limit of 100" },
    { .name = "finallyThatLoopsAfterTheLimit",
        .script = "try {\n  while (true) { }\n} finally {\n  while (true) { }\n}",
        .error = "__EVAL__:2: evaluation exceeded the limit of 5000000 steps" },
    { .name = "objectHoldingItself",
        .script = "class B { attr v }\nvar b = B()\nwhile (true) { b.v = [b] }",
        .error = "__EVAL__:3: containers nested deeper than the limit of 128" },
    { .name = "bindChainedWithoutEnd",
        .script = "var f = fun(x) { x }\nwhile (true) { f = bind(f, _) }",
        .error = "__EVAL__:2: containers nested deeper than the limit of 128" },
    // Pairs of a loop over a Map, stored one inside the next: each stored
    // pair is a copy, so the chain meets the nesting limit rather than
    // growing until writing it out or freeing it runs the stack out.
    { .name = "loopPairsNestedWithoutEnd",
        .script = "var m = [\"k\": 0]\nwhile (true) {\n  for (p : m) { m[\"k\"] = [p] }\n}",
        .error = "__EVAL__:3: containers nested deeper than the limit of 128" },
    // One pair over a large Vector stored many times: each copy is paid
    // for, where sharing one element let a text of hundreds of megabytes
    // be built before its length was checked.
    { .name = "loopPairOverALargeVectorStoredOverAndOver",
        .script = "var big = []\nwhile (big.size() < 100000) { big.push_back(1) }\nvar m = [\"k\": big]\n"
                  "var v = []\nfor (p : m) { while (v.size() < 800) { v.push_back(p) } }\nto_string(v)",
        .error = "__EVAL__:5: evaluation exceeded the limit of 5000000 steps" },
    // Writing out stops at the string limit, before the whole text exists.
    { .name = "textOfAVectorPastTheStringLimit",
        .script = "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar v = [s, s, s]\nto_string(v)",
        .error = "__EVAL__:4: string of more than 1048576 bytes exceeds the limit of 1048576" },
    { .name = "vectorPushedIntoItself",
        .script = "var v = [1]\nwhile (true) { v.push_back(v) }",
        .error = "__EVAL__:2: evaluation exceeded the limit of 5000000 steps" },
    // A chain of views, each keeping alive the Vector that holds the
    // next, nests as a chain of containers does.
    { .name = "rangeChain",
        .script = "var r = range([0])\nfor (var i = 0; i < 100000; ++i) { r = range([r]) }\nr = 0",
        .error = "__EVAL__:2: containers nested deeper than the limit of 128" },
    // C++ functions count toward the call depth as script ones do.
    { .name = "boundForEachCallingItself",
        .script = "var v = [0]\nvar g = bind(for_each, range(v), _)\nv[0] = g\ng(g)",
        .error = "__EVAL__:4: calls nested deeper than the limit of 100" },
    // Work each step does in proportion to data is paid before it is done.
    { .name = "guardsThatNeverHold",
        .script = repeated("def f(x) : false { }\n", 2000) + "def f(x) { }\nvar n = 0\nwhile (true) { f(n)\n++n }",
        .error = "__EVAL__:2003: evaluation exceeded the limit of 500000 steps",
        .maxSteps = 500'000 },
    { .name = "rangeOverALongKeyCopied",
        .script = "var s = \"x\"\nwhile (s.size() < 524288) { s += s }\nvar m = [s: 1, s + \"y\": 2]\n"
                  "var r = range(m)\nr.pop_front()\nwhile (true) { var c = r }",
        .error = "__EVAL__:6: evaluation exceeded the limit of 5000000 steps" },
    { .name = "mapOfLongKeysCopied",
        .script = "var s = \"x\"\nwhile (s.size() < 524288) { s += s }\nvar m = [:]\n"
                  "for (var i = 0; i < 10; ++i) { m[s + to_string(i)] = i }\nwhile (true) { var c = m }",
        .error = "__EVAL__:5: evaluation exceeded the limit of 5000000 steps" },
    { .name = "callOfALongString",
        .script = "var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\nvar f = fun(a) { 1 }\nvar v = [s]\n"
                  "while (true) { call(f, v) }",
        .error = "__EVAL__:5: evaluation exceeded the limit of 5000000 steps" },
    { .name = "boundLongString",
        .script = "var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\nvar f = fun(a) { 1 }\n"
                  "var g = bind(f, s)\nwhile (true) { g() }",
        .error = "__EVAL__:5: evaluation exceeded the limit of 5000000 steps" },
    { .name = "loopOverAMapOfALongString",
        .script = "var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\nvar m = [\"k\": s]\n"
                  "while (true) { for (p : m) { } }",
        .error = "__EVAL__:4: evaluation exceeded the limit of 5000000 steps" },
    // One step's copy is checked against the budget before it is taken.
    // (Steps enough to build the Vector: C++ may hand a handler one as
    // large.)
    { .name = "callOfManyLongStrings",
        .script = "var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\nvar v = []\n"
                  "while (v.size() < 56) { v.push_back(s) }\nvar f = fun(a) { 1 }\ncall(f, v)",
        .error = "__EVAL__:6: script data of ",
        .errorEnd = " bytes exceeds the budget of 67108864",
        .maxSteps = 50'000'000 },
    // Defining a name's overloads anew compares each with those it has.
    { .name = "manyOverloadsDefined",
        .script = repeated("def f(x) : false { }\n", 20000),
        .error = "__EVAL__:8843: evaluation exceeded the limit of 5000000 steps" },
    // The token list's next array is paid for whole before it is taken.
    { .name = "evalOfManyTokens",
        .script = "var t = \"1;\"\nwhile (t.size() < 1048576) { t += t }\neval(t)",
        .error = "__EVAL__:3: script data of ",
        .errorEnd = " bytes exceeds the budget of 67108864" },
};

INSTANTIATE_TEST_SUITE_P(Rows, ScriptHostileTest, ::testing::ValuesIn(kHostileRows),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

} // namespace
