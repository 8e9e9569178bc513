// The engine's memory count: taken where blocks are allocated and freed,
// on the thread where a meter is current, and nowhere else.

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptInterpreter.h"
#include "ScriptMemoryMeter.h"
#include "ScriptMeterScope.h"
#include "ScriptRefusalPause.h"

namespace {

constexpr std::size_t kBlockBytes = 100000;

TEST(ScriptMemoryMeter, countsABlockWhileItLives)
{
    ScriptMemoryMeter meter;
    {
        const ScriptMeterScope scope(&meter);
        auto block = std::make_unique<char[]>(kBlockBytes);
        EXPECT_GE(meter.bytes(), kBlockBytes);
    }
    // Freed under the scope, within it.
    EXPECT_LT(meter.bytes(), kBlockBytes);
    EXPECT_GE(meter.peakBytes(), kBlockBytes);
}

TEST(ScriptMemoryMeter, countsNothingWhereItIsNotCurrent)
{
    ScriptMemoryMeter meter;
    {
        const ScriptMeterScope scope(&meter);
        const ScriptMeterScope outside(nullptr);
        const std::vector<char> block(kBlockBytes);
    }
    const std::vector<char> block(kBlockBytes);
    EXPECT_EQ(meter.peakBytes(), 0U);
}

TEST(ScriptMemoryMeter, nestedScopesPutTheOuterMeterBack)
{
    ScriptMemoryMeter outer;
    ScriptMemoryMeter inner;
    const ScriptMeterScope outerScope(&outer);
    std::vector<char> kept;
    {
        const ScriptMeterScope innerScope(&inner);
        kept.resize(kBlockBytes);
        EXPECT_EQ(ScriptMemoryMeter::current(), &inner);
    }
    EXPECT_EQ(ScriptMemoryMeter::current(), &outer);
    EXPECT_GE(inner.bytes(), kBlockBytes);
    EXPECT_LT(outer.bytes(), kBlockBytes);
    // Freed where the outer meter counts: the imprecision the meter
    // accepts, which never takes a count below zero.
    kept = std::vector<char>();
    EXPECT_EQ(outer.bytes(), 0U);
}

// A block made outside the meter and freed under it lowers the count
// no further than zero: the free is no credit that later blocks could
// take up unseen by the budget.
TEST(ScriptMemoryMeter, freeOfOutsideMemoryGivesNoCredit)
{
    auto outsideBlock = std::make_unique<char[]>(kBlockBytes);
    ScriptMemoryMeter meter;
    const ScriptMeterScope scope(&meter);
    outsideBlock.reset();
    EXPECT_EQ(meter.bytes(), 0U);
    const auto block = std::make_unique<char[]>(kBlockBytes);
    EXPECT_GE(meter.bytes(), kBlockBytes);
    EXPECT_TRUE(meter.exceeds(kBlockBytes / 2));
}

TEST(ScriptMemoryMeter, engineCountsWhatItsGlobalsHold)
{
    ScriptEngine engine;
    const std::size_t before = engine.interpreter().liveBytes();
    engine.evaluate("var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nglobal kept = s");
    EXPECT_GE(engine.interpreter().liveBytes(), before + 2 * 1000000);
    // An emptied string keeps its buffer; a number in its place does not.
    engine.evaluate("kept = \"\"\ns = \"\"");
    EXPECT_GE(engine.interpreter().liveBytes(), before + 2 * 1000000);
    engine.evaluate("kept = 0\ns = 0");
    EXPECT_LT(engine.interpreter().liveBytes(), before + 100000);
}

// A handler called on every reply, whose result the caller drops where
// no meter is current: the engine's count does not grow with the calls.
TEST(ScriptMemoryMeter, resultsDroppedByTheCallerLeaveNoCount)
{
    ScriptEngine engine;
    engine.evaluate("def onReply(data) { data + data }");
    const ScriptFunctionHandle onReply = engine.function("onReply");
    const std::string reply(100000, 'x');
    static_cast<void>(onReply(reply));
    const std::size_t settled = engine.interpreter().liveBytes();
    for (int i = 0; i < 100; ++i)
        static_cast<void>(onReply(reply));
    EXPECT_LT(engine.interpreter().liveBytes(), settled + 4 * reply.size());
}

TEST(ScriptMemoryMeter, errorsLeaveNoCount)
{
    ScriptEngine engine;
    static_cast<void>(engine.evaluate("def fails(data) { throw(data) }"));
    const ScriptFunctionHandle fails = engine.function("fails");
    const std::string text(100000, 'x');
    const auto call = [&] {
        try {
            static_cast<void>(fails(text));
        } catch (const ScriptError&) {
        }
    };
    call();
    const std::size_t settled = engine.interpreter().liveBytes();
    for (int i = 0; i < 100; ++i)
        call();
    EXPECT_LT(engine.interpreter().liveBytes(), settled + 4 * text.size());
}

TEST(ScriptMemoryMeter, engineRunsAgainAfterItsBudgetEndedAScript)
{
    ScriptLimits limits;
    limits.maxLiveBytes = std::size_t { 4 } << 20;
    ScriptEngine engine(limits);
    try {
        engine.evaluate("def fill() { var v = []\nwhile (true) { v.push_back(to_string(v.size()) + \"________________\") } }\nfill()");
        FAIL() << "no limit ended the script";
    } catch (const ScriptError& error) {
        EXPECT_NE(std::string(error.what()).find("exceeds the budget of 4194304"), std::string::npos) << error.what();
    }
    // The Vector was the call's own: it went with the error.
    EXPECT_LT(engine.interpreter().liveBytes(), limits.maxLiveBytes / 2);
    EXPECT_EQ(engine.evaluate("1 + 1").toString(), "2");
}

// The backstop: past its limit a block is not made, whoever asks, and
// the refusal is noted; the first one lets a little more in for the
// error's text, and a pause of refusal lets anything in, counted.
TEST(ScriptMemoryMeter, refusesABlockPastItsLimitUnlessPaused)
{
    constexpr std::size_t kLimit = std::size_t { 1 } << 20;
    ScriptMemoryMeter meter;
    meter.setLimit(kLimit);
    const ScriptMeterScope scope(&meter);
    auto kept = std::make_unique<char[]>(kLimit / 2);
    EXPECT_FALSE(meter.refused());

    EXPECT_THROW(static_cast<void>(std::make_unique<char[]>(kLimit)), std::bad_alloc);
    EXPECT_TRUE(meter.refused());
    EXPECT_LT(meter.bytes(), kLimit);
    EXPECT_EQ(::operator new(kLimit, std::nothrow), nullptr);
    // Room for the error's text.
    EXPECT_NO_THROW(static_cast<void>(std::string(kLimit / 2 + ScriptMemoryMeter::kErrorRoom / 2, 'x')));
    {
        const ScriptRefusalPause pause;
        const std::vector<char> big(2 * kLimit);
        EXPECT_GE(meter.bytes(), 2 * kLimit);
    }
    EXPECT_THROW(static_cast<void>(std::make_unique<char[]>(kLimit)), std::bad_alloc);
    meter.setLimit(ScriptMemoryMeter::kNoLimit);
    EXPECT_FALSE(meter.refused());
    EXPECT_NO_THROW(static_cast<void>(std::make_unique<char[]>(kLimit)));
}

// An allocation the engine's own code makes without paying for it is
// refused past the budget: the run ends with the budget's error, which no
// script catches, and the engine runs again.
TEST(ScriptMemoryMeter, aRefusalInsideTheEngineEndsTheRunWithTheBudgetsError)
{
    ScriptLimits limits;
    limits.maxLiveBytes = std::size_t { 4 } << 20;
    ScriptEngine engine(limits);
    auto unpaid = std::make_shared<ScriptCallable>();
    unpaid->name = "unpaid";
    unpaid->native = [](ScriptInterpreter&, std::span<ScriptValue>) {
        const std::vector<char> taken(std::size_t { 64 } << 20);
        return ScriptValue();
    };
    engine.interpreter().addFunction("unpaid", unpaid);
    try {
        engine.evaluate("try { unpaid() } catch (e) { \"caught\" }");
        FAIL() << "no limit ended the script";
    } catch (const ScriptError& error) {
        EXPECT_TRUE(error.fatal());
        EXPECT_NE(std::string(error.what()).find("exceeds the budget of 4194304"), std::string::npos) << error.what();
    }
    EXPECT_LT(engine.interpreter().peakBytes(), limits.maxLiveBytes + limits.maxStringBytes);
    EXPECT_EQ(engine.evaluate("1 + 1").toString(), "2");
}

// An engine made and run by C++ that another engine's script called:
// each counts its own, and the inner one's memory goes with it.
TEST(ScriptMemoryMeter, nestedEngineCountsToItself)
{
    ScriptEngine outer;
    std::size_t innerPeak = 0;
    outer.registerFunction("runInner", [&innerPeak]() {
        ScriptEngine inner;
        inner.evaluate("var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nglobal kept = s");
        innerPeak = inner.interpreter().peakBytes();
        return 1;
    });
    const std::size_t before = outer.interpreter().liveBytes();
    outer.evaluate("runInner()");
    EXPECT_GE(innerPeak, 2 * std::size_t { 1000000 });
    EXPECT_LT(outer.interpreter().peakBytes(), before + 1000000);
}

// A value the caller keeps past the engine's end is freed with no meter:
// the sanitizers' build sees that no freed meter is touched.
TEST(ScriptMemoryMeter, resultOutlivesItsEngine)
{
    ScriptValue kept;
    {
        ScriptEngine engine;
        kept = engine.evaluate("var v = [\"a long text of more than sixteen bytes\", [1, 2, 3]]\nv");
    }
    EXPECT_EQ(kept.type(), ScriptType::Vector);
    kept = ScriptValue();
}

} // namespace
