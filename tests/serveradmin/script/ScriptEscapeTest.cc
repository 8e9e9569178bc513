// String and character literals as the language's reference reads them:
// octal escapes, \u and \U written out in UTF-8 (a code that names no
// character refused), and a character literal of exactly one byte. Each
// row's script in a fresh engine, its value or error compared.

#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptOutcome.h"

namespace {

struct EscapeRow {
    const char* name;
    const char* script;
    const char* result = nullptr; // "type text" of the value
    const char* error = nullptr; // what() of the ScriptError
};

class ScriptEscapeTest : public ::testing::TestWithParam<EscapeRow> { };

TEST_P(ScriptEscapeTest, readsTheLiteral)
{
    const EscapeRow& row = GetParam();
    ScriptEngine engine;
    expectScriptOutcome(engine, row.script, row.result, row.error);
}

const EscapeRow kEscapeRows[] = {
    // Octal: up to three digits, ended early by any other character.
    { .name = "octalOfThreeDigits", .script = R"("\101\102" == "AB")", .result = "bool true" },
    { .name = "octalOfOneAndTwoDigits", .script = R"("\0" == "\x00" && "\12" == "\n" && "\7" == "\a")",
        .result = "bool true" },
    { .name = "octalEndsAtALaterDigit", .script = R"("\0618" == "18" && "\08".size() == 2)", .result = "bool true" },
    { .name = "octalPastAByteKeepsItsLowByte", .script = R"("\777" == "\xff" && "\400".size() == 1)",
        .result = "bool true" },
    { .name = "octalInACharacter", .script = R"('\101' == 'A')", .result = "bool true" },
    // \u and \U: the code's UTF-8 bytes.
    { .name = "unicodeOfOneByte", .script = R"("\u0041" == "A")", .result = "bool true" },
    { .name = "unicodeOfTwoBytes", .script = R"("\u00e9")", .result = "string \xc3\xa9" },
    { .name = "unicodeOfThreeBytes", .script = R"("\u20AC" == "\xe2\x82\xac")", .result = "bool true" },
    { .name = "unicodeOfFourBytes", .script = R"("\U0001F600" == "\xf0\x9f\x98\x80")", .result = "bool true" },
    { .name = "unicodeLargest", .script = R"("\U0010FFFF" == "\xf4\x8f\xbf\xbf")", .result = "bool true" },
    { .name = "unicodeFollowedByADigit", .script = R"("\u00411" == "A1")", .result = "bool true" },
    { .name = "unicodeInACharacter", .script = R"('\u0041' == 'A')", .result = "bool true" },
    { .name = "unicodeWithTooFewDigits", .script = R"("\u12")", .error = "__EVAL__:1: \\u needs 4 hex digits" },
    { .name = "longUnicodeWithTooFewDigits", .script = R"("\U0001F60")",
        .error = "__EVAL__:1: \\U needs 8 hex digits" },
    { .name = "unicodeOfASurrogate", .script = R"("\uD800")", .error = "__EVAL__:1: \\uD800 names no character" },
    { .name = "longUnicodeOfASurrogate", .script = R"("\U0000DFFF")",
        .error = "__EVAL__:1: \\U0000DFFF names no character" },
    { .name = "unicodePastTheLast", .script = R"("\U00110000")",
        .error = "__EVAL__:1: \\U00110000 names no character" },
    // A character literal is one byte.
    { .name = "characterOfTwoLetters", .script = "'ab'",
        .error = "__EVAL__:1: a character in single quotes is one byte, not 2" },
    { .name = "emptyCharacter", .script = "var c = 1\n''",
        .error = "__EVAL__:2: a character in single quotes is one byte, not 0" },
    { .name = "characterOfTwoBytes", .script = R"('\u00e9')",
        .error = "__EVAL__:1: a character in single quotes is one byte, not 2" },
};

INSTANTIATE_TEST_SUITE_P(Rows, ScriptEscapeTest, ::testing::ValuesIn(kEscapeRows),
    [](const ::testing::TestParamInfo<EscapeRow>& info) { return std::string(info.param.name); });

} // namespace
