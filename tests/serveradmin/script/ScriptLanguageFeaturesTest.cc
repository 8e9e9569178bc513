// The rest of the language row by row: guards, classes, switch, try with
// finally, sharing assignment, loops over Maps, operators as functions,
// characters and the functions that reach into the language itself. Each
// script runs in a fresh engine; its last expression's value or its error
// (file, line and description) is compared.

#include <cstddef> // for std::size_t
#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptOutcome.h"

namespace {

// Two kinds of test share this namespace. The first is driven by a table: a row pairs a script
// with the value or the error it must end in, the suite at the bottom turns the rows into
// separately named tests, and one short body evaluates a row and hands both expectations to
// expectScriptOutcome. The second measures memory instead of values: it feeds several scripts to a
// single engine, whose globals carry over from one to the next, and compares the interpreter's
// live byte count between them. A language rule is therefore usually covered by adding a row,
// while anything that depends on state across scripts needs a test of its own.
struct FeatureRow {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique in the table
    // and made of letters and digits; a repeated or empty name stops the run while the tests are
    // being registered, before a script is evaluated. It is declared first because the rows use
    // designated initializers, which must follow the order of these members: moving a field here
    // breaks the rows that set it.
    const char* name;
    // The C++ compiler reads this text before the engine does, so a backslash meant for the script
    // is doubled: '\\t' in a row reaches the engine as a backslash and a t, while \n is already a
    // real line break. Literals split over several source lines are joined with nothing between
    // them, so the \n at the end of a piece is what keeps two script statements apart and what
    // makes the expected error lines come out right.
    const char* script;
    // The type is part of the expectation, so equal numbers of different types do not pass for
    // each other: the size of a Vector is expected as "unsigned long long 20", the arity of a
    // lambda as "int 2". A null value reads "null null", and containers are written out in full,
    // as in "Vector [11, 12]". Left null in the rows that expect an error; each row sets exactly
    // one of the two.
    const char* result = nullptr; // "type text" of the value
    const char* error = nullptr; // what() of the ScriptError
};

// The fixture holds nothing but the parameter. The engine is deliberately not a member shared
// through the suite: rows reuse names such as f, g and v with different meanings, and definitions
// of one name add up as overloads, so a leftover f from one row could be chosen in another.
class ScriptLanguageFeaturesTest : public ::testing::TestWithParam<FeatureRow> { };

// Runs once for each row, under a name such as
// Rows/ScriptLanguageFeaturesTest.evaluatesToItsResult/guardEndsRecursion, so a single row can be
// picked with a test filter and a failing one does not hide the others. The body must stay free of
// cases for particular rows; what differs between them belongs in the table.
TEST_P(ScriptLanguageFeaturesTest, evaluatesToItsResult)
{
    // A reference is enough: GoogleTest keeps the parameter alive while the test runs, and the
    // pointers inside it lead to string literals, which last for the whole program.
    const FeatureRow& row = GetParam();
    // Being local, the engine is destroyed when the body ends, after the outcome has been
    // compared. That destruction is itself part of some rows:
    // lambdaStoredInItsOwnCaptureEndsWithTheEngine leaves two lambdas in cycles with their cells,
    // one of them made inside make() and out of reach once it returns. Such a row can have the
    // right value and still fail in a build that checks for leaks.
    ScriptEngine engine;
    // Both expectations are passed on as they are, and the null one tells which kind of outcome
    // the row wants. In guardReplacingTheOverloadChosenSoFar, for example, the result is "string
    // first second" and the error is null: the first call still uses the overload that was chosen
    // before the guard redefined it, the second call finds the replacement.
    expectScriptOutcome(engine, row.script, row.result, row.error);
}

// Numbers are chosen so that a wrong order or a missed step changes the result. In
// loopOverAnObjectWhoseGuardDefinesFront the loop yields 2, then 1, and s goes 0, 2, 21; in
// guardDefiningAnOverloadOfItsFunction 1 + 2 * 10 shows which overload answered each call.
// loopVariableFollowsItsVectorAsItGrows appends up to 50 elements, each one more than the last,
// and adds 100 to each: 100 + 149 gives 249. loopEndsWhenTheBodyShrinksTheVector adds 1 and 2, and
// has popped the 3 and the 2 by then, hence "3[1]". Keep this property when changing a row.
const FeatureRow kFeatureRows[] = {
    // Guards
    { .name = "guardPicksTheOverload",
        .script = "def bucket(n) : n > 100 { \"large\" }\ndef bucket(n) { \"small\" }\n"
                  "bucket(500) + \"/\" + bucket(3)",
        .result = "string large/small" },
    { .name = "guardEndsRecursion",
        .script = "def fact(n) : n <= 1 { 1 }\ndef fact(n) { n * fact(n - 1) }\nfact(6)",
        .result = "int 720" },
    { .name = "guardOrderFirstHoldingWins",
        .script = "def tier(n) : n > 10 { \"ten\" }\ndef tier(n) : n > 5 { \"five\" }\ntier(50)",
        .result = "string ten" },
    { .name = "noGuardHolds",
        .script = "def odd_only(n) : n % 2 == 1 { n }\n\nodd_only(4)",
        .error = "__EVAL__:3: no guard of 'odd_only' holds for (int)" },
    { .name = "guardCannotChangeTheArgument",
        .script = "def g(v) : v.push_back(1) == null { v.size() }\ng([])",
        .result = "unsigned long long 1" },
    // A guard that defines the function being chosen: the choice goes on
    // among the overloads there were when it began.
    { .name = "guardDefiningAnOverloadOfItsFunction",
        .script = "def redefine() { def f(a, b) { 2 }; true }\ndef f(x) : redefine() { 1 }\n"
                  "f(1) + f(1, 2) * 10",
        .result = "int 21" },
    { .name = "guardEvaluatingADefinitionOfItsFunction",
        .script = "def f(x) : eval(\"def f(a, b) { 2 }; true\") { 1 }\nf(1) + f(1, 2) * 10",
        .result = "int 21" },
    { .name = "guardReplacingTheOverloadChosenSoFar",
        .script = "def f(x) { \"first\" }\ndef redefine() { def f(x) { \"second\" }; false }\n"
                  "def f(x) : redefine() { \"guarded\" }\nf(1) + \" \" + f(1)",
        .result = "string first second" },
    { .name = "callExistsWithAGuardDefiningItsFunction",
        .script = "def redefine() { def f(a, b) { 2 }; true }\ndef f(x) : redefine() { 1 }\n"
                  "call_exists(f, 1) && call_exists(f, 1, 2)",
        .result = "bool true" },
    { .name = "loopOverAnObjectWhoseGuardDefinesFront",
        .script = "class Count { attr n; def Count() { this.n = 2 } }\n"
                  "def grow() {\n  def front(a, b) { 0 }; def front(a, b, c) { 0 }; def front(a, b, c, d) { 0 }\n"
                  "  def front(a, b, c, d, e) { 0 }; def front(a, b, c, d, e, f) { 0 }; true\n}\n"
                  "def empty(Count c) { c.n == 0 }\ndef front(Count c) : grow() { c.n }\n"
                  "def pop_front(Count c) { c.n -= 1 }\n"
                  "var s = 0\nfor (x : Count()) { s = s * 10 + x }\ns",
        .result = "int 21" },

    // Lambdas and their captures: a captured variable is shared between
    // the lambda and its scope, each seeing the other's changes.
    { .name = "lambdaSeesLaterChangesOfItsCapture",
        .script = "var base = 10\nvar add = fun[base](x) { x + base }\nbase = 0\nadd(5)",
        .result = "int 5" },
    { .name = "lambdaCountsInTheCapturedVariable",
        .script = "var n = 0\nvar f = fun[n]() { n += 1 }\nf()\nf()\nn",
        .result = "int 2" },
    { .name = "twoLambdasShareOneCapture",
        .script = "var n = 0\nvar inc = fun[n]() { n += 1 }\nvar get = fun[n]() { n }\ninc()\ninc()\nget()",
        .result = "int 2" },
    { .name = "lambdaReturnedFromAFunctionKeepsItsCell",
        .script = "def counter() { var c = 0; return fun[c]() { c += 1; c } }\n"
                  "var a = counter()\nvar b = counter()\na()\na()\nto_string(a()) + to_string(b())",
        .result = "string 31" },
    // The lambda holds the cell that holds it; the engine's end frees
    // both (LeakSanitizer checks), also for one no variable reaches.
    { .name = "lambdaStoredInItsOwnCaptureEndsWithTheEngine",
        .script = "def make() { var g = 0; g = fun[g]() { g }; 0 }\nmake()\n"
                  "var f = 0\nf = fun[f]() { type_name(f) }\nf()",
        .result = "string Function" },
    // Each lambda holds the one before it through its cell: a chain far
    // longer than containers may nest, which must end without recursing
    // down it.
    { .name = "longChainOfLambdasThroughTheirCellsEnds",
        .script = "var f = fun() { 0 }\nvar i = 0\nwhile (i < 50000) { var g = f; f = fun[g]() { g() }; ++i }\nf = 0\ni",
        .result = "int 50000" },
    { .name = "lambdaCapturingALoopElementKeepsACopy",
        .script = "var v = [1]\nvar f = 0\nfor (x : v) { f = fun[x]() { x }; x = 9 }\nto_string(v) + to_string(f())",
        .result = "string [9]1" },

    // A loop over a Vector binds its variable to each element in turn
    { .name = "loopVariableWritesTheElement",
        .script = "var v = [1, 2]\nfor (x : v) { x += 10 }\nv",
        .result = "Vector [11, 12]" },
    { .name = "loopVariableReplacesANestedContainer",
        .script = "var v = [[1, 2], [3]]\nfor (row : v) { row = [row[0] * 10] }\nv",
        .result = "Vector [[10], [30]]" },
    { .name = "loopVariableStoredElsewhereIsACopy",
        .script = "var v = [[1]]\nvar w = []\nfor (x : v) { w.push_back(x); x = [7] }\nto_string(v) + to_string(w)",
        .result = "string [[7]][[1]]" },
    { .name = "loopVariableGivenItsOwnVectorHoldsACopy",
        .script = "var v = [1, 2]\nfor (x : v) { x = v }\nto_string(v)",
        .result = "string [[1, 2], [[1, 2], 2]]" },
    // The Vector may move while the variable's value is in use: growing it
    // between reading x and writing it, and within one expression.
    { .name = "loopVariableFollowsItsVectorAsItGrows",
        .script = "var v = [0]\nfor (x : v) { if (v.size() < 50) { v.push_back(x + 1) } x += 100 }\nv[0] + v[49]",
        .result = "int 249" },
    { .name = "loopVariableReadBeforeTheVectorGrowsInOneExpression",
        .script = "var v = [1]\ndef grow(w) { while (w.size() < 64) { w.push_back(0) } 5 }\n"
                  "for (x : v) { x = x + grow(v) }\nv[0]",
        .result = "int 6" },
    { .name = "loopEndsWhenTheBodyShrinksTheVector",
        .script = "var v = [1, 2, 3]\nvar n = 0\nfor (x : v) { n += x; v.pop_back() }\nto_string(n) + to_string(v)",
        .result = "string 3[1]" },
    { .name = "loopVariableWhoseElementIsGoneIsAnError",
        .script = "var v = [1, 2, 3]\nfor (x : v) { v.clear(); x += 1 }",
        .error = "__EVAL__:2: the element 'x' stands for is gone: its Vector has 0 elements now" },
    { .name = "lambdaWithoutCaptureSeesNoLocal",
        .script = "def f() { var hidden = 1; var g = fun() { hidden }; g() }\nf()",
        .error = "__EVAL__:1: unknown name 'hidden'" },

    // Classes
    { .name = "classWithAttributesConstructorAndMethod",
        .script = "class Disk {\n  attr name\n  attr blocks\n"
                  "  def Disk(n, b) { this.name = n; this.blocks = b }\n"
                  "  def bytes() { this.blocks * 512 }\n}\n"
                  "var d = Disk(\"sda\", 8)\nd.name + \":\" + to_string(d.bytes())",
        .result = "string sda:4096" },
    { .name = "methodDefinedOutsideTheClass",
        .script = "class Counter { attr n; def Counter() { this.n = 0 } }\n"
                  "def Counter::bump(k) { this.n += k; this.n }\nvar c = Counter(); c.bump(2); c.bump(3)",
        .result = "int 5" },
    { .name = "attributeDeclaredOutsideTheClass",
        .script = "class Port { }\nattr Port::label\nvar p = Port(); p.label = \"usb\"; p.label",
        .result = "string usb" },
    { .name = "defaultConstructorLeavesAttributesNull",
        .script = "class Blank { attr v }\nBlank().v",
        .result = "null null" },
    { .name = "methodWithoutParenthesesIsCalled",
        .script = "class Sq { attr s; def Sq(x) { this.s = x } def area() { this.s * this.s } }\nSq(4).area",
        .result = "int 16" },
    { .name = "objectIsCopiedByAssignment",
        .script = "class Box { attr v; def Box() { this.v = 1 } }\nvar a = Box(); var b = a; b.v = 2; a.v",
        .result = "int 1" },
    { .name = "overloadByClass",
        .script = "class Cat { }\nclass Dog { }\ndef speak(Cat c) { \"meow\" }\ndef speak(Dog d) { \"woof\" }\n"
                  "speak(Dog()) + speak(Cat())",
        .result = "string woofmeow" },
    { .name = "objectTypeNameIsItsClass", .script = "class Probe { }\ntype_name(Probe())", .result = "string Probe" },
    { .name = "operatorDefinedForAClass",
        .script = "class Ver { attr n; def Ver(x) { this.n = x } }\ndef `==`(Ver a, Ver b) { a.n == b.n }\n"
                  "Ver(3) == Ver(3) && !(Ver(3) == Ver(4))",
        .result = "bool true" },
    { .name = "methodOfAnUnknownClass",
        .script = "\ndef Ghost::boo() { 1 }",
        .error = "__EVAL__:2: unknown class 'Ghost'" },
    { .name = "attributeOfANumber",
        .script = "var n = 1\nn.size = 2",
        .error = "__EVAL__:2: a int has no attribute 'size'" },

    // switch
    { .name = "switchFallsThroughUntilBreak",
        .script = "var log = \"\"\nswitch (2) {\n  case (1) { log += \"one\" }\n  case (2) { log += \"two\" }\n"
                  "  case (3) { log += \"three\"; break }\n  case (4) { log += \"four\" }\n}\nlog",
        .result = "string twothree" },
    { .name = "switchDefault",
        .script = "var r = \"\"\nswitch (\"x\") { case (\"a\") { r = \"a\"; break } default { r = \"other\" } }\nr",
        .result = "string other" },
    { .name = "switchWithoutMatchOrDefault",
        .script = "var r = 0; switch (9) { case (1) { r = 1 } } r",
        .result = "int 0" },
    { .name = "breakInSwitchLeavesTheLoopRunning",
        .script = "var n = 0\nfor (var i = 0; i < 3; ++i) { switch (i) { case (1) { break } default { n += 10 } } }\nn",
        .result = "int 20" },
    // The labels are tried in order: a default before the matching case
    // runs first and falls into it.
    { .name = "switchDefaultBeforeAMatchingCaseRunsFirst",
        .script = "var s = \"\"\nswitch (1) { default { s += \"d\" } case (1) { s += \"1\" } }\ns",
        .result = "string d1" },
    { .name = "switchDefaultBeforeAMatchingCaseEndsAtItsBreak",
        .script = "var s = \"\"\nswitch (1) { default { s += \"d\"; break } case (1) { s += \"1\" } }\ns",
        .result = "string d" },
    { .name = "switchComparesAcrossIntegerTypes",
        .script = "var r = 0; switch (2ull) { case (2) { r = 7 } } r",
        .result = "int 7" },

    // try, catch and finally
    { .name = "finallyRunsAfterTheHandler",
        .script = "var s = \"\"\ntry { s += \"body \"; throw(\"x\") } catch (e) { s += \"caught \" } "
                  "finally { s += \"finally\" }\ns",
        .result = "string body caught finally" },
    { .name = "finallyRunsWithoutAnError",
        .script = "var s = 0; try { s = 1 } finally { s += 10 } s",
        .result = "int 11" },
    { .name = "finallyWithoutCatchPassesTheErrorOn",
        .script = "global done = false\ntry {\n  try { throw(\"boom\") } finally { done = true }\n} catch (e) { }\ndone",
        .result = "bool true" },
    { .name = "uncaughtErrorAfterFinally",
        .script = "var n = 0\ntry { n = 1 / 0 } finally { n = 2 }",
        .error = "__EVAL__:2: division by zero" },
    // A function called in finally has its own return: the one pending
    // from the try block or the handler is what leaves.
    { .name = "returnInTryOutlivesACallInFinally",
        .script = "def g() { return 5 }\ndef f() { try { return 1 } finally { g() } }\nf()",
        .result = "int 1" },
    { .name = "returnInAHandlerOutlivesACallInFinally",
        .script = "def g() { return 5 }\n"
                  "def f() { try { throw(0) } catch (e) { return 1 } finally { g() } }\nf()",
        .result = "int 1" },
    { .name = "catchGuardChoosesTheHandler",
        .script = "try { throw(7) } catch (e) : e < 5 { \"small\" } catch (e) { \"large \" + to_string(e) }",
        .result = "string large 7" },
    { .name = "catchByType",
        .script = "try { throw(3) } catch (string s) { \"text\" } catch (int i) { \"number\" }",
        .result = "string number" },
    { .name = "catchWithoutName", .script = "try { throw(1) } catch { \"any\" }", .result = "string any" },
    { .name = "noHandlerTakesIt",
        .script = "\ntry { throw(1.5) } catch (string s) { 1 }",
        .error = "__EVAL__:2: 1.5" },
    { .name = "tryWithNeitherCatchNorFinally",
        .script = "try { 1 }\nvar x = 2",
        .error = "__EVAL__:2: expected catch or finally after the try block, found 'var'" },

    // Declarations and assignment
    { .name = "shareAssignSharesTheContainer",
        .script = "var a = [1]; var b = []; b := a; b.push_back(2); a",
        .result = "Vector [1, 2]" },
    { .name = "shareAssignOnlyToAVariable",
        .script = "var v = [[1]]\nv[0] := v",
        .error = "__EVAL__:2: the left side of := is not a variable" },
    { .name = "globalDeclaredInAFunction",
        .script = "def setup() { global limit = 42 }\nsetup(); limit",
        .result = "int 42" },
    { .name = "autoInAFunctionIsLocal",
        .script = "def f() { auto t = 3; t * 2 }\nf()\nt",
        .error = "__EVAL__:3: unknown name 't'" },

    // Loops over Maps and other ranges
    { .name = "rangeForOverMapPairs",
        .script = "var m = [\"b\": 2, \"a\": 1]; var s = \"\"\nfor (p : m) { s += p.first + \"=\" + "
                  "to_string(p.second) + \";\" }\ns",
        .result = "string a=1;b=2;" },
    { .name = "mapPairTypeName", .script = "var t = \"\"; for (p : [\"k\": 1]) { t = type_name(p) } t",
        .result = "string Map_Pair" },
    // A loop's pair holds the Map's own element; a pair stored is a copy,
    // so the Map cannot come to hold itself through it (written out,
    // compared, or counted against the data budget, it would recurse
    // without end).
    { .name = "storedLoopPairIsACopyWhenWritten",
        .script = "var m = [\"k\": []]\nvar v = []\nfor (p : m) { v.push_back(p) }\nm[\"k\"].push_back(v)\n"
                  "to_string(m)",
        .result = "string [\"k\": [[(k, [])]]]" },
    { .name = "storedLoopPairIsACopyWhenCompared",
        .script = "var m = [\"k\": []]\nvar v = []\nfor (p : m) { v.push_back(p) }\nm[\"k\"].push_back(v)\n"
                  "m == m",
        .result = "bool true" },
    { .name = "storedLoopPairIsACopyWhenCounted",
        .script = "var m = [\"k\": []]\nvar v = []\nfor (p : m) { v.push_back(p) }\nm[\"k\"].push_back(v)\n"
                  "var s = \"x\"\nwhile (s.size() < 1000000) { s += s }\nvar all = []\n"
                  "while (all.size() < 20) { all.push_back(s) }\nall.size()",
        .result = "unsigned long long 20" },
    { .name = "inlineRange", .script = "[2..5]", .result = "Vector [2, 3, 4, 5]" },
    { .name = "rangeForOverAnInlineRange",
        .script = "var s = 0; for (i : [1..4]) { s += i } s",
        .result = "int 10" },
    { .name = "rangeForOverARange",
        .script = "var t = \"\"; for (x : range([\"a\", \"b\"])) { t += x } t",
        .result = "string ab" },
    { .name = "inlineRangeOfText",
        .script = "\n[\"a\"..\"c\"]",
        .error = "__EVAL__:2: generate_range: the ends are a string and a string, not numbers" },
    { .name = "rangeForOverAString",
        .script = "\nfor (c : \"abc\") { }",
        .error = "__EVAL__:2: cannot loop over a string" },

    // Operators as functions and characters
    { .name = "operatorAsFunction", .script = "`+`(2, 3)", .result = "int 5" },
    { .name = "operatorFunctionAsValue", .script = "var times = `*`; times(6, 7)", .result = "int 42" },
    { .name = "unaryOperatorAsFunction", .script = "`-`(4)", .result = "int -4" },
    { .name = "operatorFunctionKeepsItsTypes",
        .script = "`+`(\"a\", 1)",
        .error = "__EVAL__:1: wrong argument types for '+': string and int" },
    { .name = "unknownOperatorBetweenBackTicks",
        .script = "\n`foo`(1)",
        .error = "__EVAL__:2: expected an operator between back-ticks" },
    { .name = "characterLiteral", .script = "'a'", .result = "char a" },
    { .name = "escapedCharacterLiteral", .script = "to_string('\\t') == \"\\t\"", .result = "bool true" },
    { .name = "charactersCompare", .script = "'a' < 'b' && 'c' == 'c'", .result = "bool true" },
    { .name = "longerSingleQuotedTextIsRefused", .script = "'ab'",
        .error = "__EVAL__:1: a character in single quotes is one byte, not 2" },

    // Function objects
    { .name = "arityOfALambda", .script = "get_arity(fun(a, b) { a })", .result = "int 2" },
    { .name = "arityOfOverloadsThatDiffer",
        .script = "def g(x) { x }\ndef g(x, y) { x }\nget_arity(g)",
        .result = "int -1" },
    { .name = "callWithAVector", .script = "call(fun(a, b) { a - b }, [10, 4])", .result = "int 6" },
    { .name = "callOfANamedFunction", .script = "def twice(x) { 2 * x }\ncall(twice, [21])", .result = "int 42" },
    { .name = "bindFillsThePlaceholders",
        .script = "var minus = fun(a, b) { a - b }\nvar from10 = bind(minus, 10, _)\nfrom10(3)",
        .result = "int 7" },
    { .name = "bindLeavesTheArityOfItsPlaceholders",
        .script = "get_arity(bind(fun(a, b, c) { a }, _, 2, _))",
        .result = "int 2" },
    { .name = "boundFunctionWithTooManyArguments",
        .script = "var f = bind(fun(a, b) { a }, 1, _)\n\nf(1, 2)",
        .error = "__EVAL__:3: no overload of 'bound function' takes (int, int)" },

    // eval and the questions about types and calls
    { .name = "evalGivesItsValue", .script = "eval(\"6 * 7\")", .result = "int 42" },
    { .name = "evalDeclaresGlobals", .script = "eval(\"var z = 5\")\nz + 1", .result = "int 6" },
    { .name = "evalErrorIsCaught",
        .script = "try { eval(\"nope(\") } catch (e) { \"caught\" }",
        .result = "string caught" },
    { .name = "evalErrorNamesItsText",
        .script = "var a = 1\neval(\"\\n  missing_name\")",
        .error = "__EVAL__:2: unknown name 'missing_name'" },
    { .name = "callExistsChecksTheTypes",
        .script = "def h(int x) { x }\ncall_exists(h, 1) && !call_exists(h, \"a\") && !call_exists(h)",
        .result = "bool true" },
    { .name = "callExistsHonoursGuards",
        .script = "def pos(n) : n > 0 { n }\ncall_exists(pos, 1) && !call_exists(pos, -1)",
        .result = "bool true" },
    { .name = "typeNames", .script = "type_name([1]) + \"|\" + type_name(1u) + \"|\" + type_name([:])",
        .result = "string Vector|unsigned int|Map" },
    { .name = "isType", .script = "is_type(\"x\", \"string\") && !is_type(1, \"string\")", .result = "bool true" },
    { .name = "typeMatch", .script = "type_match(1, 2) && !type_match(1, 1.0)", .result = "bool true" },
    { .name = "newMakesAFreshObject",
        .script = "class T { attr v; def T() { this.v = 9 } }\nvar t = T(); t.v = 1\nnew(t).v",
        .result = "int 9" },
    { .name = "newOfANumberIsZero", .script = "new(5ull)", .result = "unsigned long long 0" },
    { .name = "cloneIsDeep",
        .script = "var a = [[1]]; var b = []; b := a; var c = clone(b); c[0].push_back(2); a",
        .result = "Vector [[1]]" },

    // Values as the language gives them
    { .name = "stringIndexGivesAChar", .script = "\"abc\"[0] == 'a'", .result = "bool true" },
    { .name = "charAppendsToAString", .script = "var s = \"ab\"\ns += 'c'\ns += s[0]\ns",
        .result = "string abca" },
    { .name = "assignmentKeepsTheVariablesNumberType", .script = "var x = 1\nx = 2.5\nx",
        .result = "int 2" },
    { .name = "assignmentKeepsTheElementsNumberType", .script = "var v = [1u]\nv[0] = 7.9\nv[0]",
        .result = "unsigned int 7" },
    { .name = "assignmentOfANumberTooLargeFails", .script = "var x = 1\nx = 1e300",
        .error = "__EVAL__:2: 1e+300 does not fit int" },
    { .name = "assignmentOfAnotherKindReplacesTheNumber", .script = "var x = 1\nx = \"one\"\nx",
        .result = "string one" },

    // A condition is a bool; a number is refused, not taken as one
    { .name = "ifRefusesANumber", .script = "var n = 1\nif (n) { 2 }",
        .error = "__EVAL__:2: condition is a int, not a bool" },
    { .name = "whileRefusesANumber", .script = "\nwhile (1) { break }",
        .error = "__EVAL__:2: condition is a int, not a bool" },
    { .name = "forRefusesANumber", .script = "\nfor (var i = 0; 1; ++i) { break }",
        .error = "__EVAL__:2: condition is a int, not a bool" },
    { .name = "ternaryRefusesANumber", .script = "\n1 ? 2 : 3",
        .error = "__EVAL__:2: condition is a int, not a bool" },
    { .name = "andRefusesANumber", .script = "\n1 && true",
        .error = "__EVAL__:2: condition is a int, not a bool" },
    { .name = "orRefusesANumber", .script = "\nfalse || 0.5",
        .error = "__EVAL__:2: condition is a double, not a bool" },
    { .name = "catchGuardRefusesANumber", .script = "try { throw(1) }\ncatch (e) : 1 { 2 }",
        .error = "__EVAL__:2: condition is a int, not a bool" },
    { .name = "guardOfANumberDoesNotHold", .script = "def f(x) : 1 { \"guarded\" }\ndef f(x) { \"plain\" }\nf(0)",
        .result = "string plain" },

    // What a server's script may not have
    { .name = "useIsRefused",
        .script = "var x = 1\nuse(\"lib.chai\")",
        .error = "__EVAL__:2: use is not available: a server's script cannot load files" },
    { .name = "asyncIsRefused",
        .script = "async(fun() { 1 })",
        .error = "__EVAL__:1: async is not available: a server's script cannot start threads" },
};

// Without this the body above would be compiled but run for no row. ValuesIn copies the rows out
// of the array, taking its length from the type, so a new row needs no count changed anywhere. The
// lambda replaces GoogleTest's default suffixes, which are plain indexes, with the row's name; a
// filter or a failure report therefore stays valid when rows are inserted or moved.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptLanguageFeaturesTest, ::testing::ValuesIn(kFeatureRows),
    [](const ::testing::TestParamInfo<FeatureRow>& info) { return std::string(info.param.name); });

// A captured variable's value is one value in one cell: the data budget
// counts it once, not once for the scope and once for each lambda; and a
// lambda that holds its own cell still counts after no variable reaches it.
TEST(ScriptCaptureBudgetTest, countsACapturedContainerOnceAndKeepsCountingACycle)
{
    // Fills a global Vector with 20000 strings of 32 characters, 640000 bytes of text before any
    // overhead. The size matters: it has to be far larger than the allowance made further down for
    // the lambdas themselves, so that counting the Vector a second time cannot be mistaken for
    // ordinary bookkeeping.
    constexpr const char* kFill = "var big = []\n"
                                  "while (big.size() < 20000) { big.push_back(\"0123456789abcdef0123456789abcdef\") }\n";
    // One engine serves all the scripts of this test, unlike in the table above, because each
    // measurement is compared with the one before it and the later lambdas capture the variable
    // the first script declared.
    ScriptEngine engine;
    // The value of the script is of no interest here; what counts is that big is still there as a
    // global when evaluate returns.
    engine.evaluate(kFill);
    // The baseline, taken while big is held by its variable alone. It has to be read before the
    // lambdas exist, as it is what their cost is measured against.
    const std::size_t alone = engine.interpreter().liveBytes();
    // Proves that the count includes the text inside the strings: 20000 * 32 is 640000. The check
    // below is only an upper bound, so a counter that skipped container contents would pass it
    // without showing anything; ASSERT stops the test here in that case. Writing 20000 as a
    // std::size_t keeps both sides of the comparison unsigned.
    ASSERT_GT(alone, std::size_t { 20000 } * 32);
    // Two lambdas rather than one, and both kept in globals, so that at the next measurement the
    // cell of big is held from three places: its variable, f and g. Neither lambda is called,
    // since the capture alone is what could make the count grow.
    engine.evaluate("var f = fun[big]() { big.size() }\nvar g = fun[big]() { big.empty() }\n");
    // Read after both captures and used twice: as the value checked against the baseline, and as
    // the new baseline for the cycle built below.
    const std::size_t captured = engine.interpreter().liveBytes();
    // The 4096 bytes leave room for the two function objects, their names and the new variables. A
    // counter that visited the cell once for each holder would add at least 640000 bytes for each
    // lambda and miss the bound by a wide margin. The baseline is printed on failure because the
    // macro shows only its sum with the allowance.
    EXPECT_LT(captured, alone + 4096) << "before " << alone;

    // Builds the cycle in a function so that its variables vanish on return: h captures the cell
    // of t, and pushing h into t makes that cell hold the lambda that holds it. The push must come
    // after the capture, as h does not exist before. The closing 0 is the function's value, so
    // neither t nor h gets out through the result, and what keeps the 20000 strings alive is the
    // cycle alone.
    engine.evaluate("def tangle() { var t = []\nwhile (t.size() < 20000) { t.push_back(\"0123456789abcdef\") }\n"
                    "var h = fun[t]() { t.size() }\nt.push_back(h)\n0 }\ntangle()\n");
    // The strings in t have 16 characters each, so at least 320000 bytes must have been added
    // since the last reading, which already includes big, f and g. A counter that only followed
    // the variables in scope would find nothing of t after tangle returns and stay close to the
    // earlier figure. Were that so, a script could call such a function again and again and hold
    // ever more memory without its budget noticing.
    EXPECT_GT(engine.interpreter().liveBytes(), captured + std::size_t { 20000 } * 16);
}

} // namespace
