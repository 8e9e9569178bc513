// The hostile scripts once more, under the limits the administration
// session really gives its engine (strings of the largest file's text,
// and the data budget beside it) rather than the engine's defaults: each
// still ends with the script error of its limit, and what the engine
// holds stays within the stated budget.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptFileFunctions.h"
#include "ScriptInterpreter.h"

namespace {

struct SessionHostileRow {
    const char* name;
    const char* script;
    const char* error; // what() of the fatal ScriptError
};

class ScriptSessionLimitsTest : public ::testing::TestWithParam<SessionHostileRow> { };

TEST_P(ScriptSessionLimitsTest, endsWithTheErrorOfItsLimit)
{
    const SessionHostileRow& row = GetParam();
    ScriptEngine engine { ScriptFileFunctions::engineLimits() };
    try {
        engine.evaluate(row.script);
        FAIL() << "the script ended by itself";
    } catch (const ScriptError& error) {
        EXPECT_STREQ(error.what(), row.error);
        EXPECT_TRUE(error.fatal());
    }
    EXPECT_LE(engine.interpreter().liveBytes(), engine.interpreter().limits().maxLiveBytes);
}

const SessionHostileRow kSessionHostileRows[] = {
    { .name = "endlessLoop",
        .script = "var i = 0\nwhile (true) { ++i }",
        .error = "__EVAL__:2: evaluation exceeded the limit of 5000000 steps" },
    { .name = "constructorCallingItself",
        .script = "class Loop {\n  def Loop() { Loop() }\n}\nLoop()",
        .error = "__EVAL__:2: calls nested deeper than the limit of 100" },
    { .name = "evalOfAnEndlessLoop",
        .script = "eval(\"while (true) { }\")",
        .error = "__EVAL__:1: evaluation exceeded the limit of 5000000 steps" },
    { .name = "stringDoubledInALoop",
        .script = "var s = \"x\"\nwhile (true) {\n  s = s + s\n}",
        .error = "__EVAL__:3: evaluation exceeded the limit of 5000000 steps" },
    { .name = "rangeOfTwoBillion",
        .script = "var r = generate_range(0, 2000000000)",
        .error = "__EVAL__:1: container of 2000000001 elements exceeds the limit of 1048576" },
    { .name = "inlineRangeOfTwoBillion",
        .script = "var n = 0\nfor (i : [0..2000000000]) { ++n }",
        .error = "__EVAL__:2: container of 2000000001 elements exceeds the limit of 1048576" },
    { .name = "objectHoldingItself",
        .script = "class B { attr v }\nvar b = B()\nwhile (true) { b.v = [b] }",
        .error = "__EVAL__:3: containers nested deeper than the limit of 128" },
    // A text of empty statements costs a token and a node a byte, many
    // times its size: reading it is charged as it goes, so it ends at the
    // step limit before those hundreds of megabytes are taken.
    { .name = "evalOfAMebibyteOfSemicolons",
        .script = "var s = \";\"\nfor (var i = 0; i < 20; ++i) { s += s }\neval(s)",
        .error = "__EVAL__:3: evaluation exceeded the limit of 5000000 steps" },
    { .name = "evalOfSixteenMebibytesOfSemicolons",
        .script = "var s = \";\"\nfor (var i = 0; i < 24; ++i) { s += s }\neval(s)",
        .error = "__EVAL__:3: evaluation exceeded the limit of 5000000 steps" },
};

INSTANTIATE_TEST_SUITE_P(Rows, ScriptSessionLimitsTest, ::testing::ValuesIn(kSessionHostileRows),
    [](const ::testing::TestParamInfo<SessionHostileRow>& info) { return std::string(info.param.name); });

// A long text given to eval ends while it is read, before any of it runs:
// its tokens and tree are charged as they are made, so the limit is met
// long before the hundreds of megabytes they would take. The text is
// built in one evaluation and read in the next, with all its steps.
TEST(ScriptSessionLimits, aLongTextForEvalEndsBeforeAnyOfItRuns)
{
    struct Row {
        const char* name;
        int doublings; // of the four bytes "++n;"
    };
    for (const Row& row : { Row { "1 MiB", 18 }, Row { "16 MiB", 22 } }) {
        SCOPED_TRACE(row.name);
        ScriptEngine engine { ScriptFileFunctions::engineLimits() };
        engine.evaluate("global n = 0\nglobal s = \"++n;\"\nfor (var i = 0; i < " + std::to_string(row.doublings)
            + "; ++i) { s += s }");
        try {
            engine.evaluate("eval(s)");
            FAIL() << "the text ran to its end";
        } catch (const ScriptError& error) {
            EXPECT_STREQ(error.what(), "__EVAL__:1: evaluation exceeded the limit of 5000000 steps");
            EXPECT_TRUE(error.fatal());
        }
        EXPECT_EQ(engine.evaluate("n").toString(), "0");
        EXPECT_LE(engine.interpreter().liveBytes(), engine.interpreter().limits().maxLiveBytes);
    }
}

// A reply callback that keeps every reply's megabyte in a global: each
// reply is its own top-level call, within its own steps, so only the data
// budget can end it.
TEST(ScriptSessionLimits, replyKeepingAMegabyteEachEndsAtTheBudget)
{
    const ScriptLimits limits = ScriptFileFunctions::engineLimits();
    ScriptEngine engine { limits };
    engine.evaluate("global kept = []\ndef onReply(data) { kept.push_back(data) }");
    const ScriptFunctionHandle onReply = engine.function("onReply");
    const std::string megabyte(std::size_t { 1 } << 20, 'r');
    int replies = 0;
    try {
        for (; replies < 1000; ++replies)
            onReply(megabyte);
        FAIL() << "a thousand megabytes kept";
    } catch (const ScriptError& error) {
        EXPECT_TRUE(error.fatal());
        EXPECT_NE(std::string(error.what()).find("exceeds the budget of " + std::to_string(limits.maxLiveBytes)),
            std::string::npos)
            << error.what();
    }
    // The largest file's text must still fit the budget.
    EXPECT_GE(limits.maxLiveBytes,
        ScriptFileFunctions::kMaxFileDataBytes * ScriptFileFunctions::kTextBytesPerByte);
    EXPECT_GT(static_cast<std::size_t>(replies) << 20,
        ScriptFileFunctions::kMaxFileDataBytes * ScriptFileFunctions::kTextBytesPerByte);
    EXPECT_LE(engine.interpreter().liveBytes(), limits.maxLiveBytes);
}

} // namespace
