// The built-in function library row by row: each script runs in a fresh
// engine and its last value (type and text) or its error (file, line and
// description) is compared with what the function is documented to give,
// worked out by hand.

#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptOutcome.h"

namespace {

struct LibraryRow {
    const char* name;
    const char* script;
    const char* result = nullptr; // "type text" of the value
    const char* error = nullptr; // what() of the ScriptError
};

class ScriptLibraryTest : public ::testing::TestWithParam<LibraryRow> { };

TEST_P(ScriptLibraryTest, evaluatesToItsResult)
{
    const LibraryRow& row = GetParam();
    ScriptEngine engine;
    expectScriptOutcome(engine, row.script, row.result, row.error);
}

const LibraryRow kRangeRows[] = {
    { .name = "rangeWalksFromTheFront",
        .script = "var v = [3, 5, 7]\nvar r = range(v)\nvar s = 0\n"
                  "while (!r.empty()) { s = s * 10 + r.front(); r.pop_front() }\ns",
        .result = "int 357" },
    { .name = "rangeWalksFromTheBack",
        .script = "var v = [3, 5, 7]\nvar r = v.range()\nr.pop_back()\nr.back() * 10 + r.front()",
        .result = "int 53" },
    { .name = "retroSwapsTheEnds",
        .script = "var v = [3, 5, 7]\nvar r = retro(range(v))\nr.pop_front()\nr.front() * 10 + r.back()",
        .result = "int 53" },
    { .name = "rangeOverAMapGivesPairsInKeyOrder",
        .script = "var m = [\"b\": 2, \"a\": 1, \"c\": 3]\nvar r = range(m)\nr.pop_back()\n"
                  "r.front().first + to_string(r.front().second) + r.back().first",
        .result = "string a1b" },
    { .name = "mapRangeMeetsAKeyAddedInside",
        .script = "var m = [\"a\": 1, \"d\": 4]\nvar r = range(m)\nr.pop_front()\nm[\"b\"] = 2\nr.front().first",
        .result = "string b" },
    { .name = "vectorRangeEndsWhereTheVectorShrank",
        .script = "var v = [1, 2, 3]\nvar r = range(v)\nv.erase_at(2)\nv.erase_at(1)\nr.pop_front()\nr.empty()",
        .result = "bool true" },
    { .name = "rangeOfATemporaryKeepsIt",
        .script = "var r = range([4, 5])\nr.pop_front()\nr.front()",
        .result = "int 5" },
    { .name = "rangeOfAnEmptyVectorIsEmpty", .script = "range([]).empty()", .result = "bool true" },
    { .name = "frontOfAnEmptyRangeFails",
        .script = "var v = [1]\nvar r = range(v)\nr.pop_front()\nr.front()",
        .error = "__EVAL__:4: the range is empty" },
    { .name = "popOfAnEmptyRangeFails",
        .script = "var m = [\"a\": 1]\nvar r = retro(range(m))\nr.pop_back()\nr.pop_front()",
        .error = "__EVAL__:4: the range is empty" },
    { .name = "rangeOutlivingItsVectorFails",
        .script = "def make() { var v = [1, 2]\nreturn range(v) }\nvar r = make()\nr.front()",
        .error = "__EVAL__:4: the Vector of the range no longer exists" },
    { .name = "rangeHandsOutCopies",
        .script = "var v = [[1]]\nvar r = range(v)\nvar e = r.front()\ne.push_back(2)\nv[0].size()",
        .result = "unsigned long long 1" },
    { .name = "rangeStoredInItsOwnVectorIsNoCycle",
        .script = "var v = [1]\nv.push_back(range(v))\nv[1].front()",
        .result = "int 1" },
    { .name = "pairsCompareByKeyAndValue",
        .script = "var m = [\"a\": 1]\nrange(m).front() == range(m).back()",
        .result = "bool true" },
};

INSTANTIATE_TEST_SUITE_P(Ranges, ScriptLibraryTest, ::testing::ValuesIn(kRangeRows),
    [](const ::testing::TestParamInfo<LibraryRow>& info) { return std::string(info.param.name); });

} // namespace
