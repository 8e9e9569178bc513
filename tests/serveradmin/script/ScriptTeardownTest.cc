// Freeing a value never recurses along what it holds: a chain of fifty
// thousand links, of every kind of value that can hold another, goes
// without running the C++ stack out (AddressSanitizer's stack-overflow
// report, or a crash, where it recursed).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ScriptCallable.h"
#include "ScriptFunction.h"
#include "ScriptInstance.h"
#include "ScriptPair.h"
#include "ScriptRange.h"
#include "ScriptValue.h"

namespace {

constexpr int kLinks = 50'000;

// The name becomes part of the test's name; link is called kLinks times, each time with its own
// previous result.
struct ChainRow {
    const char* name;
    // A value holding the one given as its only reference.
    std::function<ScriptValue(ScriptValue)> link;
};

class ScriptTeardownTest : public ::testing::TestWithParam<ChainRow> { };

TEST_P(ScriptTeardownTest, freesAChainOfAnyLengthWithoutRecursion)
{
    const ChainRow& row = GetParam();
    ScriptValue chain;
    // The chain grows outward: the first link holds the Null that chain starts as, and each later
    // one holds the whole chain before it.
    for (int i = 0; i < kLinks; ++i)
        chain = row.link(std::move(chain));
    // A link that gave back Null would leave nothing to free, and the test would pass without
    // testing anything.
    EXPECT_NE(chain.type(), ScriptType::Null);
    // Freed by assignment, then a second chain by going out of scope.
    chain = ScriptValue();
    EXPECT_TRUE(chain.isNull());
    // Nothing is checked after this loop: the second chain goes at the closing brace, and passing
    // means the process survived it.
    ScriptValue second;
    for (int i = 0; i < kLinks; ++i)
        second = row.link(std::move(second));
}

// Shared by the vector and range rows. The value is moved all the way in, so the new vector's
// element takes over the caller's reference.
std::shared_ptr<ScriptVector> vectorOf(ScriptValue value)
{
    auto vector = std::make_shared<ScriptVector>();
    vector->push_back(std::move(value));
    return vector;
}

const ChainRow kChainRows[] = {
    { .name = "vector", .link = [](ScriptValue held) { return ScriptValue(vectorOf(std::move(held))); } },
    { .name = "map",
        .link =
            [](ScriptValue held) {
                auto map = std::make_shared<ScriptMap>();
                map->emplace("k", std::move(held));
                return ScriptValue(std::move(map));
            } },
    { .name = "pair",
        .link =
            [](ScriptValue held) {
                // Only the second member carries the chain; the first stays Null.
                return ScriptValue(std::make_shared<const ScriptPair>(ScriptPair { ScriptValue(), std::move(held) }));
            } },
    { .name = "object",
        .link =
            [](ScriptValue held) {
                auto object = std::make_shared<ScriptInstance>();
                object->attributes.emplace("v", std::move(held));
                return ScriptValue(std::move(object));
            } },
    { .name = "rangeKeepingItsVector",
        .link =
            [](ScriptValue held) {
                // The range gets the only pointer to the vector, so each link is two holders deep:
                // range, vector, then the value before.
                return ScriptValue(std::make_shared<ScriptRange>(vectorOf(std::move(held)), true));
            } },
    { .name = "functionCapturingACell",
        .link =
            [](ScriptValue held) {
                auto callable = std::make_shared<ScriptCallable>();
                // The cell is a separately shared value, so freeing passes from function to
                // callable to cell to the next function.
                callable->cells.push_back(std::make_shared<ScriptValue>(std::move(held)));
                return ScriptValue(std::make_shared<const ScriptFunction>(std::move(callable), "f"));
            } },
    { .name = "functionKeepingBoundValues",
        .link =
            [](ScriptValue held) {
                auto callable = std::make_shared<ScriptCallable>();
                // Held directly in the callable, with no shared cell between.
                callable->captures.push_back(std::move(held));
                return ScriptValue(std::make_shared<const ScriptFunction>(std::move(callable), "f"));
            } },
    { .name = "cppFunctionHoldingAValue",
        .link =
            [](ScriptValue held) {
                auto callable = std::make_shared<ScriptCallable>();
                // Here the value sits inside the closure, not in a field of the callable, so it
                // goes only when native is destroyed. The test never calls the body.
                callable->native = [held = std::move(held)](ScriptInterpreter&, std::span<ScriptValue>) {
                    return held;
                };
                return ScriptValue(std::make_shared<const ScriptFunction>(std::move(callable), "f"));
            } },
};

// GoogleTest needs these suffixes unique and made of letters, digits or underscores, so a new
// row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Kinds, ScriptTeardownTest, ::testing::ValuesIn(kChainRows),
    [](const ::testing::TestParamInfo<ChainRow>& info) { return std::string(info.param.name); });

} // namespace
