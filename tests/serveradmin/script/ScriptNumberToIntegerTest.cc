// Every place where the language turns a number into an integer, given
// NaN and both infinities: a C++ conversion of those is undefined, so
// each must end with a script error the script can catch, never with a
// value, and the engine goes on. One row per function or form and value;
// the sanitized build aborts on any such conversion that slips through.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine.h"

namespace {

struct ConversionRow {
    std::string name;
    std::string script; // the last line's value is the outcome
};

// Each form with X where the number goes.
const char* const kForms[][2] = {
    { "toInt", "to_int(X)" },
    { "toUnsignedInt", "to_unsigned_int(X)" },
    { "toLong", "to_long(X)" },
    { "toUnsignedLong", "to_unsigned_long(X)" },
    { "toLongLong", "to_long_long(X)" },
    { "toUnsignedLongLong", "to_unsigned_long_long(X)" },
    { "toSizeT", "to_size_t(X)" },
    { "toInt8", "to_int8_t(X)" },
    { "toInt16", "to_int16_t(X)" },
    { "toInt32", "to_int32_t(X)" },
    { "toInt64", "to_int64_t(X)" },
    { "toUint8", "to_uint8_t(X)" },
    { "toUint16", "to_uint16_t(X)" },
    { "toUint32", "to_uint32_t(X)" },
    { "toUint64", "to_uint64_t(X)" },
    { "toChar", "to_char(X)" },
    { "substrFrom", "substr(\"abc\", X)" },
    { "substrCount", "substr(\"abc\", 0, X)" },
    { "findFrom", "find(\"abc\", \"b\", X)" },
    { "rfindFrom", "rfind(\"abc\", \"b\", X)" },
    { "findFirstOfFrom", "find_first_of(\"abc\", \"b\", X)" },
    { "findLastOfFrom", "find_last_of(\"abc\", \"b\", X)" },
    { "findFirstNotOfFrom", "find_first_not_of(\"abc\", \"b\", X)" },
    { "findLastNotOfFrom", "find_last_not_of(\"abc\", \"b\", X)" },
    { "eraseAt", "erase_at([1, 2], X)" },
    { "insertAt", "insert_at([1, 2], X, 3)" },
    { "take", "take([1, 2], X)" },
    { "drop", "drop([1, 2], X)" },
    { "generateRangeTo", "generate_range(0, X)" },
    { "generateRangeFrom", "generate_range(X, 0)" },
    { "generateRangeToDouble", "generate_range(0.0, X)" },
    { "generateRangeIntoAFunction", "var out = []\ngenerate_range(0.0, X, back_inserter(out))" },
    { "rangeLiteralTo", "[0..X]" },
    { "rangeLiteralFrom", "[X..0]" },
    { "vectorIndex", "[1, 2][X]" },
    { "stringIndex", "\"abc\"[X]" },
    { "elementAssigned", "var v = [1, 2]\nv[X] = 3" },
    { "shiftedBy", "1 << X" },
    { "shifted", "X << 1" },
    { "intVariableAssigned", "var i = 1\ni = X\ni" },
    { "intVariableAddedTo", "var i = 1\ni += X\ni" },
    { "intElementAssigned", "var v = [1]\nv[0] = X\nv[0]" },
    { "intParameter", "def f(int n) { n }\nf(X)" },
    { "sizeParameter", "def f(size_t n) { n }\nf(X)" },
    { "cppInt", "takesInt(X)" },
    { "cppUnsigned", "takesUnsigned(X)" },
    { "cppLongLong", "takesLongLong(X)" },
    { "cppSize", "takesSize(X)" },
    { "cppChar", "takesChar(X)" },
    { "cppShort", "takesShort(X)" },
};

const char* const kValues[][2] = {
    { "NaN", "(0.0 / 0.0)" },
    { "PlusInfinity", "(1e308 * 10)" },
    { "MinusInfinity", "(-1e308 * 10)" },
};

std::vector<ConversionRow> rows()
{
    std::vector<ConversionRow> all;
    for (const auto& [form, text] : kForms) {
        for (const auto& [valueName, value] : kValues) {
            std::string script = text;
            script.replace(script.find('X'), 1, value);
            all.push_back({ std::string(form) + valueName, script });
        }
    }
    return all;
}

// A failing row shows its script.
void PrintTo(const ConversionRow& row, std::ostream* out)
{
    *out << row.script;
}

class ScriptNumberToIntegerTest : public ::testing::TestWithParam<ConversionRow> { };

TEST_P(ScriptNumberToIntegerTest, refusesWithAScriptError)
{
    const ConversionRow& row = GetParam();
    ScriptEngine engine;
    // C++ functions as the controller registers its entries, each with an
    // integer parameter the engine converts a number to.
    engine.registerFunction("takesInt", [](int n) { return n; });
    engine.registerFunction("takesUnsigned", [](unsigned n) { return n; });
    engine.registerFunction("takesLongLong", [](long long n) { return n; });
    engine.registerFunction("takesSize", [](std::size_t n) { return n; });
    engine.registerFunction("takesChar", [](char c) { return std::string(1, c); });
    engine.registerFunction("takesShort", [](short n) { return static_cast<int>(n); });
    try {
        const ScriptValue value = engine.evaluate(row.script);
        ADD_FAILURE() << "gave " << value.toString();
    } catch (const ScriptError& error) {
        EXPECT_FALSE(error.fatal()) << error.what();
        EXPECT_FALSE(error.description().empty());
    }
    // The script may catch it and go on.
    EXPECT_EQ(engine.evaluate("try {\n" + row.script + "\n} catch (e) { \"caught\" }").toString(), "caught");
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptNumberToIntegerTest, ::testing::ValuesIn(rows()),
    [](const ::testing::TestParamInfo<ConversionRow>& info) { return info.param.name; });

} // namespace
