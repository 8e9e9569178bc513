// A text's reading as data of the script: the tokens and trees that eval
// makes, the functions it leaves behind and the names it brings are held
// to the engine's data budget, like the values the script makes.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptInterpreter.h"

namespace {

// What reading a text makes, its tokens and tree, is the script's data:
// with steps to spare, a long text ends at the data budget while it is
// read, and the trees of the functions it defined stay counted after it
// is gone, as do the names it brought.
TEST(ScriptReading, whatATextsReadingMakesEndsAtTheBudget)
{
    struct Row {
        const char* name;
        const char* setup;
        std::string reply;
    };
    const std::string body = "{ " + std::string(2000, ';') + " }";
    const Row rows[] = {
        { .name = "oneLongText",
            .setup = "def onReply(text) { eval(text) }",
            .reply = std::string(std::size_t { 1 } << 20, ';') },
        { .name = "aNewFunctionEachReply",
            .setup = "global n = 0\ndef onReply(body) { ++n; eval(\"def f\" + to_string(n) + \"() \" + body) }",
            .reply = body },
        { .name = "aNewLambdaKeptEachReply",
            .setup = "global kept = []\ndef onReply(body) { kept.push_back(eval(\"fun() \" + body)) }",
            .reply = body },
        { .name = "newNamesEachReply",
            .setup = "global n = 0\n"
                     "def onReply(name) { ++n; eval(name + to_string(n) + \" = 1\") }",
            .reply = "var " + std::string(10000, 'v') },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptLimits limits;
        limits.maxSteps = 1'000'000'000;
        ScriptEngine engine { limits };
        engine.evaluate(row.setup);
        const ScriptFunctionHandle onReply = engine.function("onReply");
        int replies = 0;
        try {
            for (; replies < 200'000; ++replies)
                onReply(row.reply);
            FAIL() << "every reply's text kept";
        } catch (const ScriptError& error) {
            EXPECT_TRUE(error.fatal());
            EXPECT_NE(std::string(error.what()).find("exceeds the budget of 67108864"), std::string::npos)
                << error.what();
        }
        EXPECT_LE(engine.interpreter().liveBytes(), limits.maxLiveBytes);
    }
}

} // namespace
