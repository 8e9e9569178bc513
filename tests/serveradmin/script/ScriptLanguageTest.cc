// The script language row by row: each script is evaluated in a fresh
// engine, and its last expression's value (type and text) or its error
// (file, line and description) is compared. The expected results are the
// ones C++ gives for the same arithmetic, worked out by hand.

#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptOutcome.h"

namespace {

// Drives one parameterized test over a table of scripts, so a new case is a new row and no new
// code. GoogleTest hands each row to the test body, which builds an engine of its own and passes
// the script with both expectations to expectScriptOutcome. A row sets either a result or an
// error, and the one it leaves out stays null, which tells a script that should give a value from
// one that should fail. Nothing is shared between the rows except the constant table, so their
// order is free and one row can be run alone through its name.
struct LanguageRow {
    // Becomes the last part of the test's name, as in
    // Rows/ScriptLanguageTest.evaluatesToItsResult/intProductWraps. GoogleTest accepts just
    // letters, digits and underscores there and refuses two equal names within one instantiation,
    // so a new row needs a name of its own without blanks or dashes.
    const char* name;
    const char* script;
    // Stays null in rows that expect an error. The type is half of the check: 5000000 * 1024 must
    // come out as an int, while the same product with 1024ull must be an unsigned long long. The
    // text has no quotes around a plain string and no trailing zeros on a double, so 1.5 * 2 is
    // "double 3". The blank at the end of "string 00 01 20 21 " belongs to the value, since each
    // pass of that loop appends one.
    const char* result = nullptr; // "type text" of the value
    // Stays null in rows that expect a value. The text starts with __EVAL__, the name that stands
    // for the file here, and the line, as in "__EVAL__:3: division by zero". A script that catches
    // the same error and calls e.what() gets the description alone, so catchRuntimeError expects
    // "division by zero" without that prefix. A thrown text that nobody catches is reported in the
    // same form, with the line of the throw.
    const char* error = nullptr; // what() of the ScriptError
};

// Holds no state and no set-up. It exists to tie the row type to the suite name that TEST_P and
// the instantiation below both refer to. GoogleTest creates a new object of it for each row.
class ScriptLanguageTest : public ::testing::TestWithParam<LanguageRow> { };

// Is the single body behind the whole table. TEST_P only registers it as a pattern; the tests come
// into being when the instantiation at the end of the namespace supplies the rows. Anything added
// here therefore runs for value rows and error rows alike and must cope with either expectation
// being null.
TEST_P(ScriptLanguageTest, evaluatesToItsResult)
{
    // The row is owned by GoogleTest's parameter store and outlives the test body, so a reference
    // is enough.
    const LanguageRow& row = GetParam();
    // Must be local to the row, because the rows reuse names such as x, v and f with other
    // meanings. If definitions were carried over, the untyped f(x) of one row could accept the
    // string in noOverloadMatches, which has to fail since its own f takes just an int.
    ScriptEngine engine;
    // Both expectations are passed on unconditionally; the null one marks the outcome the row does
    // not expect, so no branch is needed here.
    expectScriptOutcome(engine, row.script, row.result, row.error);
}

// Some results need working out. 5000000 * 1024 is 5120000000, and less 2^32 that is 825032704. In
// shiftsAndBitwise, & binds before ^ and ^ before |: 0xF0 & 0x3C is 0x30, ^ 1 gives 0x31, | 16
// leaves 49. In everyCompoundAssignment x goes 100, 105, 102, 51, 2, 16, 8, 9, 9, 15. In
// incrementsPrefixAndPostfix a is 5, b and c are 7 and --i gives 5, so 500 + 70 + 7 + 5 is 582.
// lambdaSharesItsCapture gives 4 * 10, not 4 * 2, as the capture follows the later change of k.
const LanguageRow kLanguageRows[] = {
    // Integer types and the C++ promotions
    { .name = "intProductWraps", .script = R"(to_int("5000000") * 1024)", .result = "int 825032704" },
    { .name = "intTimesUnsignedLongLongIsUnsigned",
        .script = R"(to_int("5000000") * 1024ull)",
        .result = "unsigned long long 5120000000" },
    { .name = "intMaximumPlusOneWraps", .script = "2147483647 + 1", .result = "int -2147483648" },
    { .name = "intMinimumNegatedWraps",
        .script = "var m = -2147483647 - 1; -m",
        .result = "int -2147483648" },
    { .name = "intMinimumByMinusOneWraps",
        .script = "var m = -2147483647 - 1; m / -1",
        .result = "int -2147483648" },
    { .name = "literalTooLargeForIntIsLongLong", .script = "3000000000", .result = "long long 3000000000" },
    { .name = "literalTooLargeForLongLongIsUnsigned",
        .script = "18446744073709551615",
        .result = "unsigned long long 18446744073709551615" },
    { .name = "hexLiteralTakesUnsignedInt", .script = "0xFFFFFFFF", .result = "unsigned int 4294967295" },
    { .name = "minusOneBelowZeroUnsignedIsFalse", .script = "-1 < 0ull", .result = "bool false" },
    { .name = "unsignedSubtractionWraps",
        .script = "0ull - 1",
        .result = "unsigned long long 18446744073709551615" },
    { .name = "integerDivisionTruncates", .script = "-7 / 2", .result = "int -3" },
    { .name = "remainderHasTheDividendsSign", .script = "-7 % 3", .result = "int -1" },
    { .name = "shiftsAndBitwise", .script = "(1 << 4) | (0xF0 & 0x3C) ^ 1", .result = "int 49" },
    { .name = "shiftKeepsTheLeftType", .script = "1ull << 40", .result = "unsigned long long 1099511627776" },
    { .name = "rightShiftOfNegativeIsArithmetic", .script = "-16 >> 2", .result = "int -4" },
    { .name = "complementOfZero", .script = "~0", .result = "int -1" },
    { .name = "doubleWithInt", .script = "1.5 * 2", .result = "double 3" },
    { .name = "doubleDivision", .script = "7 / 2.0", .result = "double 3.5" },
    { .name = "boolPromotesToInt", .script = "true + true", .result = "int 2" },
    { .name = "compoundAssignmentKeepsTheType", .script = "var x = 10; x *= 2.5; x", .result = "int 25" },
    { .name = "everyCompoundAssignment",
        .script = "var x = 100; x += 5; x -= 3; x /= 2; x %= 7; x <<= 3; x >>= 1; x |= 1; x &= 13; x ^= 6; x",
        .result = "int 15" },
    { .name = "incrementsPrefixAndPostfix",
        .script = "var i = 5; var a = i++; var b = ++i; var c = i--; a * 100 + b * 10 + c + --i",
        .result = "int 582" },
    { .name = "toIntOfDouble", .script = "to_int(3.9)", .result = "int 3" },
    { .name = "toStringOfUnsigned", .script = "to_string(5ull)", .result = "string 5" },

    // Comparisons and logic
    { .name = "comparisonChain",
        .script = "1 < 2 && 2 <= 2 && 3 > 2 && 3 >= 4 == false && 1 != 2",
        .result = "bool true" },
    { .name = "orShortCircuits", .script = "true || undefined_name", .result = "bool true" },
    { .name = "andShortCircuits", .script = "false && undefined_name", .result = "bool false" },
    { .name = "notOfBool", .script = "!(1 == 2)", .result = "bool true" },
    { .name = "conditionalOperator",
        .script = "var x = 3; x > 2 ? \"big\" : \"small\"",
        .result = "string big" },

    // Strings
    { .name = "stringConcatenation", .script = R"("ab" + "cd")", .result = "string abcd" },
    { .name = "stringComparison",
        .script = R"("abc" < "abd" && "x" == "x" && "x" != "y")",
        .result = "bool true" },
    { .name = "stringSize", .script = R"("hello".size())", .result = "unsigned long long 5" },
    { .name = "substr", .script = R"(substr("administration", 5, 3))", .result = "string ist" },
    { .name = "findPresent", .script = R"(find("key=value", "="))", .result = "unsigned long long 3" },
    { .name = "findAbsentIsTheLargestSize",
        .script = R"(find("key", "="))",
        .result = "unsigned long long 18446744073709551615" },
    { .name = "findAbsentEqualsMinusOneAsSize", .script = R"("key".find("=") == -1)", .result = "bool true" },
    { .name = "indexOfString", .script = R"("abc"[1])", .result = "char b" },
    { .name = "escapes", .script = R"("a\tb\n\"c\"\\")", .result = "string a\tb\n\"c\"\\" },
    { .name = "interpolation",
        .script = R"(var n = 6; var who = "disks"; "${n * 7} ${who}, ${n > 5}")",
        .result = "string 42 disks, true" },
    { .name = "interpolationWithStringInside",
        .script = R"("<${"in" + "ner"}>")",
        .result = "string <inner>" },
    { .name = "escapedDollarStaysText", .script = R"("\${x}")", .result = "string ${x}" },
    { .name = "toIntOfText", .script = R"(to_int("-42") + 1)", .result = "int -41" },

    // Declarations, scopes and statements
    { .name = "autoAndVar", .script = "auto a = 2; var b = 3; a * b", .result = "int 6" },
    { .name = "blockScopeShadows", .script = "var x = 1; { var x = 2; x = 5; } x", .result = "int 1" },
    { .name = "blockSeesOuter", .script = "var x = 1; { x = 7; } x", .result = "int 7" },
    { .name = "blockVariableEnds",
        .script = "{ var inner = 1; }\ninner",
        .error = "__EVAL__:2: unknown name 'inner'" },
    { .name = "functionDoesNotSeeCallersLocals",
        .script = "def f() { y }\n{ var y = 1; f(); }",
        .error = "__EVAL__:1: unknown name 'y'" },
    { .name = "functionSeesGlobals", .script = "var g = 4; def f() { g * 2 } f()", .result = "int 8" },
    { .name = "ifElseIfElse",
        .script = "def c(x) { if (x < 0) { return \"neg\" } else if (x == 0) { return \"zero\" } else { "
                  "return \"pos\" } }\nc(-1) + c(0) + c(3)",
        .result = "string negzeropos" },
    { .name = "whileLoop",
        .script = "var i = 0; var s = 0; while (i < 10) { s += i; ++i; } s",
        .result = "int 45" },
    { .name = "forLoop",
        .script = "var s = 0; for (var i = 0; i < 5; ++i) { s = s * 10 + i; } s",
        .result = "int 1234" },
    { .name = "breakAndContinueInNestedLoops",
        .script = R"(var out = ""
for (var i = 0; i < 4; ++i) {
    if (i == 1) { continue }
    for (var j = 0; j < 4; ++j) {
        if (j == 2) { break }
        if (i == 3) { continue }
        out += "${i}${j} "
    }
    if (i == 2) { break }
}
out)",
        .result = "string 00 01 20 21 " },
    { .name = "lineEndsWithoutSemicolons", .script = "var a = 1\nvar b = 2\na + b", .result = "int 3" },
    { .name = "lineEndsWithSemicolons", .script = "var a = 1;\nvar b = 2;\na + b;", .result = "int 3" },
    { .name = "expressionContinuesOnTheNextLine", .script = "var a = 1 +\n 2\na", .result = "int 3" },
    { .name = "twoStatementsOnOneLineNeedASemicolon",
        .script = "var a = 1 var b = 2",
        .error = "__EVAL__:1: expected ';' or the end of the line, found 'var'" },
    { .name = "comments", .script = "var a = 1 // one\n/* two\n lines */ a + 1", .result = "int 2" },

    // Functions
    { .name = "overloadByCount",
        .script = "def f(a) { \"one\" }\ndef f(a, b) { \"two\" }\nf(1) + f(1, 2)",
        .result = "string onetwo" },
    { .name = "overloadByType",
        .script = "def t(int x) { \"int\" }\ndef t(string x) { \"string\" }\ndef t(unsigned long long x) { "
                  "\"ull\" }\nt(1) + t(\"a\") + t(1ull)",
        .result = "string intstringull" },
    { .name = "typedBeatsUntyped",
        .script = "def t(x) { \"any\" }\ndef t(int x) { \"int\" }\nt(1) + t(true)",
        .result = "string intany" },
    { .name = "recursion",
        .script = "def fact(n) { if (n <= 1) { return 1 } return n * fact(n - 1) }\nfact(10)",
        .result = "int 3628800" },
    { .name = "implicitResultOfLastExpression", .script = "def f(x) { x + 1 }\nf(1)", .result = "int 2" },
    { .name = "methodCallSyntax", .script = "def add(a, b) { a + b }\n2.add(3)", .result = "int 5" },
    { .name = "lambdaAsCallback",
        .script = "def apply(f, x) { f(x) }\napply(fun(v) { v * 3 }, 5)",
        .result = "int 15" },
    { .name = "lambdaSharesItsCapture",
        .script = "var k = 2; var f = fun[k](v) { v * k }; k = 10; f(4)",
        .result = "int 40" },
    { .name = "namedFunctionAsValue",
        .script = "def twice(x) { 2 * x }\nvar g = twice; g(21)",
        .result = "int 42" },

    // Containers
    { .name = "vectorLiteralAndIndex", .script = "var v = [1, 2, 3]; v[1]", .result = "int 2" },
    { .name = "vectorPushBackAndSize",
        .script = "var v = []; v.push_back(1); v.push_back(\"x\"); v.size()",
        .result = "unsigned long long 2" },
    { .name = "vectorAssignCopies",
        .script = "var a = [1]; var b = a; b.push_back(2); a.size()",
        .result = "unsigned long long 1" },
    { .name = "vectorPassedToFunctionIsShared",
        .script = "def add(v) { v.push_back(9) }\nvar a = []; add(a); a",
        .result = "Vector [9]" },
    { .name = "vectorEraseAt", .script = "var v = [1, 2, 3]; v.erase_at(0); v", .result = "Vector [2, 3]" },
    { .name = "vectorElementAssign",
        .script = "var v = [1, 2]; v[0] = 5; v[1] += 1; v",
        .result = "Vector [5, 3]" },
    { .name = "vectorEmpty", .script = "[].empty() && ![1].empty()", .result = "bool true" },
    { .name = "rangeFor", .script = "var s = 0; for (x : [1, 2, 3]) { s += x } s", .result = "int 6" },
    { .name = "rangeForWithVar",
        .script = "var s = \"\"; for (var x : [\"a\", \"b\"]) { s += x } s",
        .result = "string ab" },
    { .name = "mapLiteralAndIndex", .script = R"(var m = ["a": 1, "b": 2]; m["b"])", .result = "int 2" },
    { .name = "mapInsertAndErase",
        .script = R"(var m = ["a": 1]; m["c"] = 3; m.erase("a"); m)",
        .result = "Map [\"c\": 3]" },
    { .name = "mapSize", .script = R"(var m = [:]; m["x"] = 1; m.size())", .result = "unsigned long long 1" },

    // try, catch and throw
    { .name = "catchThrownText",
        .script = "try { throw(\"broken\") } catch (e) { \"caught \" + e }",
        .result = "string caught broken" },
    { .name = "catchRuntimeError",
        .script = "try { 1 / 0 } catch (e) { e.what() }",
        .result = "string division by zero" },
    { .name = "catchErrorOfAFunction",
        .script = "def f() { undefined_thing }\ntry { f() } catch (e) { e.what() }",
        .result = "string unknown name 'undefined_thing'" },
    { .name = "catchStandardException",
        .script = R"(try { substr("abc", 5) } catch (e) { e.what() })",
        .result = "string substr: position 5 is past the end of a string of 3 bytes" },
    { .name = "uncaughtThrow", .script = "var a = 1\nthrow(\"gave up\")", .error = "__EVAL__:2: gave up" },
    { .name = "rethrow",
        .script = "try { throw(\"inner\") } catch (e) { throw(e + \" again\") }",
        .error = "__EVAL__:1: inner again" },

    // Errors with their lines
    { .name = "divisionByZero",
        .script = "var a = 1\nvar b = 0\na / b",
        .error = "__EVAL__:3: division by zero" },
    { .name = "unsignedRemainderByZero", .script = "5ull % 0", .error = "__EVAL__:1: division by zero" },
    { .name = "unknownName",
        .script = "\n\nnothing_here + 1",
        .error = "__EVAL__:3: unknown name 'nothing_here'" },
    { .name = "unknownFunction", .script = "missing(1)", .error = "__EVAL__:1: unknown function 'missing'" },
    { .name = "wrongArgumentTypes",
        .script = "\"a\" + 1",
        .error = "__EVAL__:1: wrong argument types for '+': string and int" },
    { .name = "noOverloadMatches",
        .script = "def f(int x) { x }\nf(\"a\")",
        .error = "__EVAL__:2: no overload of 'f' takes (string)" },
    { .name = "noOverloadForTheCount",
        .script = "def f(x) { x }\n\nf(1, 2)",
        .error = "__EVAL__:3: no overload of 'f' takes (int, int)" },
    { .name = "indexOutOfRange",
        .script = "var v = [1]\nv[3]",
        .error = "__EVAL__:2: index 3 out of range (size 1)" },
    { .name = "shiftOutOfRange", .script = "1 << 32", .error = "__EVAL__:1: shift by 32 is out of range" },
    { .name = "toIntOfNonsense",
        .script = "to_int(\"abc\")",
        .error = "__EVAL__:1: to_int: \"abc\" is not a number" },
    { .name = "conditionMustBeBoolOrNumber",
        .script = "if (\"x\") { 1 }",
        .error = "__EVAL__:1: condition is a string, not a bool" },
    { .name = "syntaxErrorMissingParenthesis",
        .script = "var a = (1 + 2\nvar b = 3",
        .error = "__EVAL__:2: expected ')', found 'var'" },
    { .name = "syntaxErrorUnterminatedString",
        .script = "var a = 1\nvar s = \"open",
        .error = "__EVAL__:2: unterminated string" },
    { .name = "syntaxErrorMissingBrace",
        .script = "def f() {\n  1\n",
        .error = "__EVAL__:1: missing '}' of the block opened here" },
    { .name = "assignToLiteral",
        .script = "1 = 2",
        .error = "__EVAL__:1: the left side of an assignment is not a variable or element" },
    { .name = "breakOutsideLoop",
        .script = "break",
        .error = "__EVAL__:1: break or continue outside a loop" },
};

// Turns the table into tests and has to stand below the array it names. ValuesIn takes the array
// with its length, so added rows are picked up without a count to maintain. It copies the rows,
// which is fine because their pointers refer to string literals that live as long as the program.
// The lambda uses the row's name as the test's name; without it GoogleTest would number the tests,
// and inserting a row would shift the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptLanguageTest, ::testing::ValuesIn(kLanguageRows),
    [](const ::testing::TestParamInfo<LanguageRow>& info) { return std::string(info.param.name); });

} // namespace
