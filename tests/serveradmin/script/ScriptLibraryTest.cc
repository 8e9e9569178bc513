// The built-in function library row by row: each script runs in a fresh
// engine and its last value (type and text) or its error (file, line and
// description) is compared with what the function is documented to give,
// worked out by hand.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptOutcome.h"

namespace {

// Checks the built-in functions through five tables of scripts that share one parameterized test,
// and the printing functions through two tests of their own. The tables are split by subject:
// ranges, strings, containers, conversions and the functions that work on whole sequences. Each is
// instantiated under its own prefix, and the shared body hands script and expectations to
// expectScriptOutcome. A row sets either a result or an error and leaves the other null. Printed
// lines are not part of a script's value, so those two tests evaluate directly and look at the
// output callback or at the fact that the script runs on.
struct LibraryRow {
    // Used as the test's name, so it may hold just letters, digits and underscores. It has to be
    // unique within its table, but not across tables, because the instantiation prefix keeps those
    // apart.
    const char* name;
    const char* script;
    // Null in rows that expect an error. For a container the type is named once, in front, and the
    // elements follow as bare text: collate(1, "a") is "Vector [1, a]", with neither quotes nor
    // element types.
    const char* result = nullptr; // "type text" of the value
    // Null in rows that expect a value. After file and line, many descriptions start with the
    // function's name, as in "back: the Vector is empty", so a renamed function changes these
    // texts too.
    const char* error = nullptr; // what() of the ScriptError
};

// Empty on purpose: the five instantiations share it, and whatever state it held would be set up
// again for each row of each table.
class ScriptLibraryTest : public ::testing::TestWithParam<LibraryRow> { };

// Runs once per row of each table, for example as
// Strings/ScriptLibraryTest.evaluatesToItsResult/emptyString. A table that is not instantiated
// below contributes no tests, so a sixth table would need its own instantiation.
TEST_P(ScriptLibraryTest, evaluatesToItsResult)
{
    // Refers to the copy GoogleTest keeps, which stays valid for the whole test.
    const LibraryRow& row = GetParam();
    // Built per row since the scripts define their own v, m, r and s, and since some rows leave
    // much behind: pushBackPastTheLimitFails fills a Vector with 1048576 elements before it fails,
    // and these should not outlast the row.
    ScriptEngine engine;
    // A row's unset expectation goes along as null, so value rows and error rows take the same
    // path.
    expectScriptOutcome(engine, row.script, row.result, row.error);
}

// Not a table row, because what matters is the lines handed to the callback and their order, while
// a row can state just the final value or the error.
TEST(ScriptPrelude, printAndPutsWriteALineEachToTheOutput)
{
    ScriptEngine engine;
    // The callback below keeps a reference to this vector, so it has to stay alive for as long as
    // scripts are evaluated with that callback.
    std::vector<std::string> lines;
    // Has to come before evaluate, or the lines would be printed while no output is set. The
    // callback receives one finished line at a time.
    engine.setOutput([&lines](const std::string& line) { lines.push_back(line); });
    // Prints a string, a number and a Vector, so the conversion to text is covered along with the
    // two function names. The value of the script is ignored.
    engine.evaluate("print(\"hub 1\")\nputs(5)\nprint([1, \"a\"])");
    // Comparing whole vectors checks the number and order of lines as well as their text. The
    // lines hold no line break, the string on its own has no quotes, and neither has the "a"
    // inside the Vector.
    EXPECT_EQ(lines, (std::vector<std::string> { "hub 1", "5", "[1, a]" }));
}

// Covers the engine as it is before setOutput is called: a script that prints must still run to
// its end.
TEST(ScriptPrelude, printWithoutAnOutputWritesNowhere)
{
    ScriptEngine engine;
    // The last line of the script is there to prove that evaluation went on after print. Its value
    // true becomes the result of evaluate; an exception from print would fail the test instead.
    EXPECT_TRUE(engine.evaluate("print(\"x\")\ntrue").as<bool>());
}

// Several rows pack the ends of a range into digits: in retroSwapsTheEnds the order is 7, 5, 3,
// pop_front drops 7, and 5 * 10 + 3 is 53. A range follows its container as it changes: after "a"
// is popped, the new key "b" comes before "d" and is met next. Elements come out as copies, so
// pushing to e leaves v[0] at size 1. A range over a named Vector does not keep it alive, hence
// the error once make has returned, and no cycle when stored in that Vector; a range over a
// temporary does keep it.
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
    { .name = "loopOverARange", .script = "var v = [1, 2, 3]\nvar s = 0\nfor (x : retro(range(v))) { s = s * 10 + x }\ns",
        .result = "int 321" },
    { .name = "loopOverAMapRangeGivesPairs",
        .script = "var m = [\"a\": 1, \"b\": 2]\nvar s = \"\"\nfor (p : range(m)) { s += p.first + to_string(p.second) }\ns",
        .result = "string a1b2" },
    { .name = "aCopiedRangeWalksByItself",
        .script = "var v = [1, 2]\nvar r = range(v)\nvar s = r\ns.pop_front()\nr.front() * 10 + s.front()",
        .result = "int 12" },
    { .name = "pairsCompareByKeyAndValue",
        .script = "var m = [\"a\": 1]\nrange(m).front() == range(m).back()",
        .result = "bool true" },
};

// Positions count from 0 and sizes are bytes: "tab\tend" is 7 bytes, as the script turns \t into
// one, and 7 + 3 is 10. The slashes of "/srv/usb/dev" are at 0, 4 and 8, so rfind gives 8, and
// looking back from 7 gives 4. A search without a hit gives 18446744073709551615, the largest
// 64-bit value, and is no error; findFirstNotOfFromAPlace gets it because just an "a" is left from
// place 3. substr cuts a length that is too long, but a start past the end fails.
const LibraryRow kStringRows[] = {
    { .name = "sizeAndLengthCountBytes", .script = R"("tab\tend".size() + "abc".length())",
        .result = "unsigned long long 10" },
    { .name = "emptyString", .script = R"("".empty() && !" ".empty())", .result = "bool true" },
    { .name = "findGivesTheFirstPlace", .script = R"("a/b/c".find("/"))", .result = "unsigned long long 1" },
    { .name = "findFromAPlace", .script = R"("a/b/c".find("/", 2))", .result = "unsigned long long 3" },
    { .name = "rfindGivesTheLastPlace", .script = R"("/srv/usb/dev".rfind("/"))",
        .result = "unsigned long long 8" },
    { .name = "rfindFromAPlaceLooksBack", .script = R"("/srv/usb/dev".rfind("/", 7))",
        .result = "unsigned long long 4" },
    { .name = "rfindOfAMissingTextIsNpos", .script = R"("abc".rfind("x") == "abc".find("x"))",
        .result = "bool true" },
    { .name = "findFirstOfAnyCharacter", .script = R"("key=value;x".find_first_of(";="))",
        .result = "unsigned long long 3" },
    { .name = "findLastOfAnyCharacter", .script = R"("key=value;x".find_last_of(";="))",
        .result = "unsigned long long 9" },
    { .name = "findFirstNotOfASet", .script = R"("0042".find_first_not_of("0"))",
        .result = "unsigned long long 2" },
    { .name = "findLastNotOfASet", .script = R"("path///".find_last_not_of("/"))",
        .result = "unsigned long long 3" },
    { .name = "findFirstNotOfFromAPlace", .script = R"("aaba".find_first_not_of("a", 3))",
        .result = "unsigned long long 18446744073709551615" },
    { .name = "substrOfAPlaceAndLength", .script = R"("usb-hub-7".substr(4, 3))", .result = "string hub" },
    { .name = "substrToTheEnd", .script = R"("usb-hub-7".substr(8))", .result = "string 7" },
    { .name = "substrLongerThanTheRestIsCut", .script = R"("abc".substr(1, 100))", .result = "string bc" },
    { .name = "substrPastTheEndFails", .script = "var s = \"abc\"\ns.substr(4)",
        .error = "__EVAL__:2: substr: position 4 is past the end of a string of 3 bytes" },
    { .name = "trimBothEnds", .script = "\" \\t name \\r\\n\".trim()", .result = "string name" },
    { .name = "ltrimOnlyTheStart", .script = R"("  a b  ".ltrim() + "|")", .result = "string a b  |" },
    { .name = "rtrimOnlyTheEnd", .script = R"("|" + "  a b  ".rtrim())", .result = "string |  a b" },
    { .name = "trimOfBlanksIsEmpty", .script = R"("   ".trim().empty())", .result = "bool true" },
    { .name = "cStrIsTheText", .script = R"("abc".c_str() + "d".data())", .result = "string abcd" },
    { .name = "indexGivesACharacter", .script = R"("abc"[1])", .result = "char b" },
    { .name = "indexPastTheEndFails", .script = R"("abc"[3])",
        .error = "__EVAL__:1: index 3 out of range (size 3)" },
    { .name = "plusJoinsStrings", .script = R"("usb" + "/" + "ip")", .result = "string usb/ip" },
    { .name = "stringsCompareByBytes", .script = R"("abc" < "abd" && "b" > "abc" && "a" <= "a" && "x" != "y")",
        .result = "bool true" },
    { .name = "searchInANumberFails", .script = "var n = 5\nn.rfind(\"/\")",
        .error = "__EVAL__:2: no overload of 'rfind' takes (int, string)" },
};

// insert_at accepts the index equal to the size and appends there: [1, 3] becomes [1, 2, 3], then
// index 3 adds the 4, while index 2 on one element fails. front gives the element itself, unlike
// front of a range, so pushing to it changes v[0]. Reading m["b"] already adds the key, hence size
// 2. In eraseOfAKey the operands run from left to right: 1 erased, 0 erased, 1 left, which makes
// 2. The limit of 1048576 elements is inclusive, so the push that would make 1048577 is the one
// that fails.
const LibraryRow kContainerRows[] = {
    { .name = "pushBackAndBack", .script = "var v = [1]\nv.push_back(2)\nv.back()", .result = "int 2" },
    { .name = "frontOfAVector", .script = "[7, 8].front()", .result = "int 7" },
    { .name = "backOfAnEmptyVectorFails", .script = "var v = []\n\nv.back()",
        .error = "__EVAL__:3: back: the Vector is empty" },
    { .name = "frontOfAnEmptyVectorFails", .script = "[].front()",
        .error = "__EVAL__:1: front: the Vector is empty" },
    { .name = "frontIsTheElementItself",
        .script = "var v = [[1]]\nv.front().push_back(2)\nv[0].size()",
        .result = "unsigned long long 2" },
    { .name = "popBackDropsTheLast", .script = "var v = [1, 2, 3]\nv.pop_back()\nv", .result = "Vector [1, 2]" },
    { .name = "popBackOfAnEmptyVectorFails", .script = "var v = []\nv.pop_back()",
        .error = "__EVAL__:2: pop_back: the Vector is empty" },
    { .name = "insertAtAPlace", .script = "var v = [1, 3]\nv.insert_at(1, 2)\nv.insert_at(3, 4)\nv",
        .result = "Vector [1, 2, 3, 4]" },
    { .name = "insertAtPastTheEndFails", .script = "var v = [1]\nv.insert_at(2, 0)",
        .error = "__EVAL__:2: insert_at: index 2 out of range (size 1)" },
    { .name = "insertAtOfItselfInsertsACopy", .script = "var v = [1]\nv.insert_at(0, v)\nv",
        .result = "Vector [[1], 1]" },
    { .name = "eraseAtAPlace", .script = "var v = [1, 2, 3]\nv.erase_at(0)\nv", .result = "Vector [2, 3]" },
    { .name = "clearEmptiesAVector", .script = "var v = [1, 2]\nv.clear()\nv.empty()", .result = "bool true" },
    { .name = "clearEmptiesAMap", .script = "var m = [\"a\": 1]\nm.clear()\nm.size()",
        .result = "unsigned long long 0" },
    { .name = "sizeOfAVector", .script = "[1, [2, 3]].size()", .result = "unsigned long long 2" },
    { .name = "vectorIndex", .script = "var v = [\"a\", \"b\"]\nv[1]", .result = "string b" },
    { .name = "countOfAKey", .script = "var m = [\"a\": 1]\nm.count(\"a\") * 10 + m.count(\"b\")",
        .result = "unsigned long long 10" },
    { .name = "eraseOfAKey", .script = "var m = [\"a\": 1, \"b\": 2]\nm.erase(\"a\") + m.erase(\"z\") + m.size()",
        .result = "unsigned long long 2" },
    { .name = "mapIndexAddsAMissingKey", .script = "var m = [\"a\": 1]\nm[\"b\"]\nm.size()",
        .result = "unsigned long long 2" },
    { .name = "emptyMap", .script = "var m = [\"a\": 1]\nm.erase(\"a\")\nm.empty()", .result = "bool true" },
    { .name = "pushBackPastTheLimitFails",
        .script = "var v = []\nwhile (true) { v.push_back(0) }",
        .error = "__EVAL__:2: container of 1048577 elements exceeds the limit of 1048576" },
};

// Numbers and strings follow different rules. A number that does not fit an integer type wraps:
// 200 - 256 is -56 for int8_t, 65537 - 65536 is 1 for uint16_t, and 353 - 256 is 97, the letter a.
// A string that does not fit is an error, so to_uint8_t("256") fails. Strings may have blanks in
// front and text after the number, as " -42 apples" shows. Results come in the script's own types:
// int8_t as int, long as long long, float as double. to_float(0.1) differs from 0.1 because the
// rounding to float stays.
const LibraryRow kConversionRows[] = {
    { .name = "toStringOfADouble", .script = "to_string(2.5)", .result = "string 2.5" },
    { .name = "toIntOfAString", .script = R"(to_int(" -42 apples"))", .result = "int -42" },
    { .name = "toIntOfNonsenseFails", .script = R"(to_int("apples"))",
        .error = "__EVAL__:1: to_int: \"apples\" is not a number" },
    { .name = "toIntOutOfRangeFails", .script = R"(to_int("3000000000"))",
        .error = "__EVAL__:1: to_int: \"3000000000\" is out of the range of int" },
    { .name = "toUnsignedIntOfAString", .script = R"(to_unsigned_int("4000000000"))",
        .result = "unsigned int 4000000000" },
    { .name = "toUnsignedOfANegativeStringFails", .script = R"(to_unsigned_long(" -1"))",
        .error = "__EVAL__:1: to_unsigned_long: \" -1\" is out of the range of unsigned long" },
    { .name = "toUnsignedIntOfANegativeNumberWraps", .script = "to_unsigned_int(-1)",
        .result = "unsigned int 4294967295" },
    { .name = "toLongOfAString", .script = R"(to_long("-9000000000"))", .result = "long long -9000000000" },
    { .name = "toLongLongOfAnInt", .script = "to_long_long(7)", .result = "long long 7" },
    { .name = "toUnsignedLongLongOfAString", .script = R"(to_unsigned_long_long("18446744073709551615"))",
        .result = "unsigned long long 18446744073709551615" },
    { .name = "toSizeTOfADouble", .script = "to_size_t(3.99)", .result = "unsigned long long 3" },
    { .name = "toInt8TWraps", .script = "to_int8_t(200)", .result = "int -56" },
    { .name = "toUint8TOfAStringOutOfRangeFails", .script = R"(to_uint8_t("256"))",
        .error = "__EVAL__:1: to_uint8_t: \"256\" is out of the range of uint8_t" },
    { .name = "toUint16TWraps", .script = "to_uint16_t(65537)", .result = "unsigned int 1" },
    { .name = "toInt64TOfAString", .script = R"(to_int64_t("-5"))", .result = "long long -5" },
    { .name = "toDoubleOfAString", .script = R"(to_double("2.5e3"))", .result = "double 2500" },
    { .name = "toDoubleOfAnInt", .script = "to_double(3) / 2", .result = "double 1.5" },
    { .name = "toDoubleOfNonsenseFails", .script = R"(to_double("x1"))",
        .error = "__EVAL__:1: to_double: \"x1\" is not a number" },
    { .name = "toDoubleTooLargeFails", .script = R"(to_double("1e999"))",
        .error = "__EVAL__:1: to_double: \"1e999\" is out of the range of double" },
    { .name = "toFloatRoundsToFloat", .script = "to_float(0.1) == 0.1", .result = "bool false" },
    { .name = "toFloatOfAString", .script = R"(to_float("0.5"))", .result = "double 0.5" },
    { .name = "toLongDoubleOfAString", .script = R"(to_long_double("1.25"))", .result = "double 1.25" },
    { .name = "toCharOfACode", .script = "to_char(65)", .result = "char A" },
    { .name = "toCharOfACodeWraps", .script = "to_char(353)", .result = "char a" },
    { .name = "toCharOfAStringIsItsFirstCharacter", .script = R"(to_char("  xyz"))", .result = "char x" },
    { .name = "toCharOfBlanksFails", .script = R"(to_char(" "))",
        .error = "__EVAL__:1: to_char: \" \" has no character" },
    { .name = "toIntOfAVectorFails", .script = "to_int([1])",
        .error = "__EVAL__:1: to_int: cannot convert a Vector" },
};

// allOfStopsAtTheFirstNo counts its calls: 1 passes, 5 does not, so n is 2 and the text "false2".
// reduce starts from the first element, 10 - 3 - 2 is 5, so an empty Vector fails, while sum
// starts from a double and gives "double 0". generate_range includes both ends: 0 to 2000000000 is
// 2000000001 elements, refused before they are made, and a range up to the largest int must end
// without stepping past it. 0.0 / 0.0 gives NaN where integer division by zero would fail, and NaN
// ends are refused. Callbacks of filter must give a bool.
const LibraryRow kPreludeRows[] = {
    { .name = "maxOfTwo", .script = "max(3, 8) * 10 + max(9, 2)", .result = "int 89" },
    { .name = "maxKeepsTheLargerOnesType", .script = "max(2, 2.5)", .result = "double 2.5" },
    { .name = "minOfStrings", .script = R"(min("pear", "apple"))", .result = "string apple" },
    { .name = "maxOfAStringAndANumberFails", .script = "var a = 1\nmax(\"a\", a)",
        .error = "__EVAL__:2: wrong argument types for '>': string and int" },
    { .name = "evenAndOdd", .script = "even(4) && !even(7) && odd(-3) && !odd(10ull)", .result = "bool true" },
    { .name = "forEachCallsInOrder",
        .script = "var s = \"\"\nfor_each([1, 2, 3], fun(x) { s += to_string(x) })\ns",
        .result = "string 123" },
    { .name = "forEachOverAMap",
        .script = "var v = []\nfor_each([\"b\": 2, \"a\": 1], fun(p) { v.push_back(p.first) })\njoin(v, \"\")",
        .result = "string ab" },
    { .name = "anyOfFindsOne", .script = "any_of([1, 3, 4], even)", .result = "bool true" },
    { .name = "anyOfOfNoneIsFalse", .script = "any_of([], even)", .result = "bool false" },
    { .name = "allOfStopsAtTheFirstNo",
        .script = "var n = 0\ndef check(x) { n = n + 1\nreturn x < 2 }\nvar r = all_of([1, 5, 0, 0], check)\n"
                  "to_string(r) + to_string(n)",
        .result = "string false2" },
    { .name = "allOfOfNoneIsTrue", .script = "all_of([], odd)", .result = "bool true" },
    { .name = "predicateGivingANumberFails", .script = "var v = [1]\n\nfilter(v, fun(x) { x })",
        .error = "__EVAL__:3: filter: the function gave a int, not a bool" },
    { .name = "mapAppliesToEach", .script = "map([1, 2, 3], fun(x) { x * x })", .result = "Vector [1, 4, 9]" },
    { .name = "mapOfANamedFunction", .script = "map([1.5, 2], to_string)", .result = "Vector [1.5, 2]" },
    { .name = "mapOverARange", .script = "var v = [1, 2, 3]\nmap(retro(range(v)), fun(x) { x + 1 })",
        .result = "Vector [4, 3, 2]" },
    { .name = "mapOverAMapGivesPairs", .script = R"(map(["k": 1, "j": 2], fun(p) { p.first }))",
        .result = "Vector [j, k]" },
    { .name = "mapOfANumberFails", .script = "map(5, to_string)",
        .error = "__EVAL__:1: map: a int is not a Vector, Map or Range" },
    { .name = "mapIntoABackInserter",
        .script = "var out = [0]\nmap([1, 2], fun(x) { x * 10 }, back_inserter(out))\nout",
        .result = "Vector [0, 10, 20]" },
    { .name = "backInserterOutlivingItsVectorFails",
        .script = "def inserter() { var v = []\nreturn back_inserter(v) }\nvar f = inserter()\nf(1)",
        .error = "__EVAL__:4: back_inserter: its Vector no longer exists" },
    { .name = "backInserterKeptInItsVectorIsNoCycle",
        .script = "var v = []\nv.push_back(back_inserter(v))\nv[0](5)\nv.size()",
        .result = "unsigned long long 2" },
    { .name = "filterKeepsWhatHolds", .script = "filter([1, 2, 3, 4], even)", .result = "Vector [2, 4]" },
    { .name = "filterIntoABackInserter",
        .script = "var out = []\nfilter([1, 2, 3], odd, back_inserter(out))\nout",
        .result = "Vector [1, 3]" },
    { .name = "foldlFromTheLeft", .script = R"(foldl([1, 2, 3], fun(a, x) { a + to_string(x) }, ">"))",
        .result = "string >123" },
    { .name = "sumFoldsFromADouble", .script = "sum([1, 2, 3])", .result = "double 6" },
    { .name = "sumOfNothingIsZero", .script = "sum([])", .result = "double 0" },
    { .name = "productFoldsFromADouble", .script = "product([2, 3, 4])", .result = "double 24" },
    { .name = "sumOfStringsFails", .script = "var v = [\"a\"]\nsum(v)",
        .error = "__EVAL__:2: wrong argument types for '+': double and string" },
    { .name = "takeTheFirst", .script = "take([5, 6, 7], 2)", .result = "Vector [5, 6]" },
    { .name = "takeMoreThanThereIs", .script = "take([5], 3)", .result = "Vector [5]" },
    { .name = "takeANegativeCountFails", .script = "take([5], -1)",
        .error = "__EVAL__:1: take: the count -1 is negative" },
    { .name = "takeWhileItHolds", .script = "take_while([2, 4, 5, 6], even)", .result = "Vector [2, 4]" },
    { .name = "dropTheFirst", .script = "drop([5, 6, 7], 1)", .result = "Vector [6, 7]" },
    { .name = "dropWhileItHolds", .script = "drop_while([2, 4, 5, 6], even)", .result = "Vector [5, 6]" },
    { .name = "reduceWithTheFirstAsStart", .script = "reduce([10, 3, 2], fun(a, x) { a - x })", .result = "int 5" },
    { .name = "reduceOfNothingFails", .script = "reduce([], fun(a, x) { a })",
        .error = "__EVAL__:1: reduce: there is nothing to reduce" },
    { .name = "joinWithADelimiter", .script = R"(join(["usb", 3, 2.5], ", "))", .result = "string usb, 3, 2.5" },
    { .name = "joinOfNothingIsEmpty", .script = R"(join([], "-").empty())", .result = "bool true" },
    { .name = "reverseAVector", .script = "reverse([1, 2, 3])", .result = "Vector [3, 2, 1]" },
    { .name = "generateRangeInclusive", .script = "generate_range(2, 5)", .result = "Vector [2, 3, 4, 5]" },
    { .name = "generateRangeBackwardsIsEmpty", .script = "generate_range(5, 2).size()",
        .result = "unsigned long long 0" },
    { .name = "generateRangeOfDoubles", .script = "generate_range(0.5, 2.9)", .result = "Vector [0.5, 1.5, 2.5]" },
    { .name = "generateRangeToTheLargestIntEnds", .script = "generate_range(2147483646, 2147483647)",
        .result = "Vector [2147483646, 2147483647]" },
    { .name = "generateRangeBeyondTheLimitFailsAtOnce", .script = "var v = generate_range(0, 2000000000)",
        .error = "__EVAL__:1: container of 2000000001 elements exceeds the limit of 1048576" },
    { .name = "generateRangeOfStringsFails", .script = R"(generate_range("a", "c"))",
        .error = "__EVAL__:1: generate_range: the ends are a string and a string, not numbers" },
    { .name = "generateRangeToNaNFails", .script = "generate_range(0.0, 0.0 / 0.0)",
        .error = "__EVAL__:1: generate_range: an end is not a number" },
    { .name = "generateRangeFromNaNFails", .script = "var v = 1.0\ngenerate_range(0.0 / 0.0, v)",
        .error = "__EVAL__:2: generate_range: an end is not a number" },
    { .name = "rangeLiteralToNaNFails", .script = "[0.0..0.0 / 0.0]",
        .error = "__EVAL__:1: generate_range: an end is not a number" },
    { .name = "generateRangeFromInfinityToItselfFails", .script = "generate_range(1e308 * 10, 1e308 * 10)",
        .error = "__EVAL__:1: generate_range: no count of steps from inf to inf" },
    { .name = "generateRangeIntoABackInserter",
        .script = "var out = []\ngenerate_range(1, 3, back_inserter(out))\nout",
        .result = "Vector [1, 2, 3]" },
    { .name = "concatTwo", .script = "concat([1], [2, 3])", .result = "Vector [1, 2, 3]" },
    { .name = "collateTwo", .script = "collate(1, \"a\")", .result = "Vector [1, a]" },
    { .name = "zipToTheShorter", .script = "zip([1, 2, 3], [\"a\", \"b\"])", .result = "Vector [[1, a], [2, b]]" },
    { .name = "zipWithAFunction", .script = "zip_with(fun(a, b) { a * b }, [1, 2, 3], [4, 5, 6])",
        .result = "Vector [4, 10, 18]" },
    { .name = "retroOfAVector", .script = "var v = [1, 2]\nretro(range(v)).front()", .result = "int 2" },
    { .name = "mapChangingItsVectorSeesItAsItIs",
        .script = "var v = [1, 2]\nvar w = map(v, fun[](x) { x })\nw.size()",
        .result = "unsigned long long 2" },
    { .name = "errorInTheFunctionNamesItsLine",
        .script = "def f(x) {\n  x / 0\n}\nmap([1], f)",
        .error = "__EVAL__:2: division by zero" },
};

INSTANTIATE_TEST_SUITE_P(Ranges, ScriptLibraryTest, ::testing::ValuesIn(kRangeRows),
    [](const ::testing::TestParamInfo<LibraryRow>& info) { return std::string(info.param.name); });

// The prefix must differ from the other four, since they share one fixture and GoogleTest tells
// them apart by it.
INSTANTIATE_TEST_SUITE_P(Strings, ScriptLibraryTest, ::testing::ValuesIn(kStringRows),
    [](const ::testing::TestParamInfo<LibraryRow>& info) { return std::string(info.param.name); });
// ValuesIn deduces the array's length, so a new container row becomes a test without a change
// here.
INSTANTIATE_TEST_SUITE_P(Containers, ScriptLibraryTest, ::testing::ValuesIn(kContainerRows),
    [](const ::testing::TestParamInfo<LibraryRow>& info) { return std::string(info.param.name); });
// The rows are copied for the tests, but their pointers still lead to the literals, which live
// until the program ends.
INSTANTIATE_TEST_SUITE_P(Conversions, ScriptLibraryTest, ::testing::ValuesIn(kConversionRows),
    [](const ::testing::TestParamInfo<LibraryRow>& info) { return std::string(info.param.name); });

// Builds a std::string from the row's pointer because the name generator has to return one. A null
// name would be undefined behaviour there, so each row needs its name set.
INSTANTIATE_TEST_SUITE_P(Prelude, ScriptLibraryTest, ::testing::ValuesIn(kPreludeRows),
    [](const ::testing::TestParamInfo<LibraryRow>& info) { return std::string(info.param.name); });

} // namespace
