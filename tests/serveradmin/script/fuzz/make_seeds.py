#!/usr/bin/python3
"""Writes the seed corpus of the script engine fuzz target
(corpus/ScriptEngine): every script of the language tables in
ScriptLanguageTest.cc and ScriptLanguageFeaturesTest.cc, of the
built-in library's in ScriptLibraryTest.cc and of the literals' in
ScriptEscapeTest.cc, one file each, named after its row; every form of
ScriptNumberToIntegerTest.cc with each of its values; a few hostile
scripts of the engine's tests, short enough for a seed, and calls of
the C++ entries the fuzz target registers. Run it again after changing
a table; the output is the same on every run.
"""

import codecs
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = [os.path.join(HERE, "..", name)
          for name in ("ScriptLanguageTest.cc", "ScriptLanguageFeaturesTest.cc",
                       "ScriptLibraryTest.cc", "ScriptEscapeTest.cc")]
CONVERSIONS = os.path.join(HERE, "..", "ScriptNumberToIntegerTest.cc")
OUT = os.path.join(HERE, "corpus", "ScriptEngine")

ROW = re.compile(
    r'\.name = "(\w+)",\s*\.script = (?:R"\((.*?)\)"|((?:"(?:[^"\\]|\\.)*"\s*)+))',
    re.DOTALL)

PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')

# { "name", "text" } pairs of the conversion table's forms and values.
PAIR = re.compile(r'\{ "(\w+)", "((?:[^"\\]|\\.)*)" \}')

HOSTILE = {
    "hostile_generate_range": "var v = generate_range(0, 2000000000)",
    "hostile_map_growing_its_vector": "var v = [1]\nmap(v, fun(x) { v.push_back(x) })",
    "hostile_join_past_the_limit": 'var v = generate_range(1, 200000)\njoin(v, "--------")',
    "hostile_range_in_its_own_vector": "var v = [1]\nv.push_back(range(v))\nv.push_back(back_inserter(v))",
    "hostile_endless_loop": "var i = 0\nwhile (true) { ++i }",
    "hostile_recursion": "def down(n) { down(n + 1) }\ndown(0)",
    "hostile_parentheses": "(" * 200 + "1" + ")" * 200,
    "hostile_string_doubling": 'var s = "x"\nwhile (true) { s = s + s }',
    "hostile_nested_vector": "var v = []\nwhile (true) { v = [v] }",
    "hostile_constructor_recursion": "class A { def A() { A() } }\nA()",
    "hostile_eval_loop": 'eval("while (true) { }")',
    "hostile_eval_nesting": 'def e(n) { eval("e(" + to_string(n + 1) + ")") }\ne(0)',
    "hostile_guard_recursion": "def g(n) : g(n) { 1 }\ng(1)",
    "hostile_object_growth": "class B { attr v }\nvar b = B()\nwhile (true) { b.v = [b] }",
    "hostile_finally_loop": "try { while (true) { } } finally { while (true) { } }",
    "hostile_bind_chain": "var f = fun(x) { x }\nwhile (true) { f = bind(f, _) }",
    "hostile_guard_defining_its_function": "def redefine() { def f(a, b) { 2 }; true }\n"
                                           "def f(x) : redefine() { 1 }\nf(1)",
    "hostile_return_through_finally": "def g(){ return 5 }; def f(){ try { return 1 } finally { g() } }; f()",
    "hostile_nan_range_end": "generate_range(0.0, 0.0/0.0)",
    "hostile_nan_range_literal": "[0.0..0.0/0.0]",
    "hostile_guard_evaluating_a_definition": 'def f(x) : eval("def f(a,b){2}") { 1 }\nf(1)',
    "hostile_call_exists_in_a_guard": "def redefine() { def f(a, b) { 2 }; true }\n"
                                      "def f(x) : call_exists(redefine) && redefine() { 1 }\n"
                                      "call_exists(f, 1) && call_exists(f, 1, 2)",
    "hostile_loop_pair_stored_into_its_map": 'var m=["k":[]]; var v=[]; for (p : m) { v.push_back(p) }; '
                                             'm["k"].push_back(v); to_string(m)',
    "hostile_eval_of_semicolons": 'var s = ";"\nfor (var i = 0; i < 20; ++i) { s += s }\neval(s)',
    "hostile_eval_of_increments": 'global n = 0\nglobal s = "++n;"\n'
                                  'for (var i = 0; i < 18; ++i) { s += s }\neval(s)\nn',
    "hostile_eval_defining_functions": 'var body = "{ ;;;;;;;; }"\n'
                                       'for (var i = 0; i < 100; ++i) { eval("def f" + to_string(i) + "() " + body) }',
    "hostile_eval_keeping_lambdas": 'var kept = []\n'
                                    'for (var i = 0; i < 100; ++i) { kept.push_back(eval("fun() { ;;;; }")) }',
    "hostile_eval_of_new_names": 'for (var i = 0; i < 100; ++i) { eval("var name" + to_string(i) + " = 1") }',
    "hostile_file_read_whole": 'var chosen = SelectFileForOpen("*")\n'
                               'try { Log("read " + to_string(GetFileData(chosen).size())) } '
                               'catch (e) { Log("refused: " + e.what()) }',
    "hostile_admin_password_read": 'RemoteExec("after " + GetAdminPassword(), "done")',
    "hostile_share_onto_loop_variable": "var v = [1]\nfor (e : v) { e := v }\nv",
    "hostile_share_chain": "var a = [0]\nfor (var i = 0; i < 200000; ++i) { var b = [0]\n"
                           "for (e : b) { e := a }\na := b }\n1",
    "hostile_share_shared_halves": "var a = [0]\nfor (var i = 0; i < 40; ++i) { var b = [0, 0]\n"
                                   "for (e : b) { e := a }\na := b }\na == a",
    "hostile_share_chain_through_a_function": "def link(a) { var b = [0]\nfor (e : b) { e := a }\nb }\n"
                                              "var a = [0]\nwhile (true) { a := link(a) }",
    "hostile_lambdas_capturing_many_times": "var x = 1\nvar v = []\nwhile (true) { v.push_back(fun["
                                            + ", ".join(["x"] * 500) + "]() { x }) }",
    "hostile_nested_lambdas_capturing": "var x = 1\nvar v = []\nwhile (true) { var g = fun[x, x, x]() "
                                        "{ fun[x, x]() { x } }\nv.push_back(g)\nv.push_back(g()) }",
    "hostile_many_parameters_recursion": "def f(d, " + ", ".join("a%d" % i for i in range(300)) + ") "
                                         "{ if (d > 0) { f(d - 1, " + ", ".join(["0"] * 300) + ") }\nd }\n"
                                         "f(95, " + ", ".join(["0"] * 300) + ")",
    "hostile_map_pairs_recursion": 'var s = "x"\nwhile (s.size() < 2048) { s += s }\nvar m = [:]\n'
                                   'for (var i = 0; i < 20; ++i) { m[s + to_string(i)] = i }\n'
                                   'def walk(d) { for (p : m) { if (d > 0 && p.second == 0) { walk(d - 1) } }\nd }\n'
                                   'walk(95)',
    "hostile_long_strings_compared": 'var s = "x"\nwhile (s.size() < 4096) { s += s }\nvar t = s\n'
                                     'var n = 0\nwhile (s == t) { ++n }',
    "hostile_long_key_looked_up": 'var s = "x"\nwhile (s.size() < 4096) { s += s }\nvar m = ["a": 1]\n'
                                  'while (true) { m.count(s)\nm[s]\nm.erase(s) }',
    "hostile_switch_on_long_string": 'var s = "x"\nwhile (s.size() < 4096) { s += s }\nvar t = s\n'
                                     'while (true) { switch (s) { case (t) { break } } }',
    "hostile_first_of_many_parameters": "def f(" + ", ".join("a%d" % i for i in range(500)) + ") "
                                        "{ var n = 0\nwhile (true) { n += a0 } }\nf("
                                        + ", ".join(["0"] * 500) + ")",
    "hostile_bind_sharing_halves": "var f = fun(a, b) { 1 }\nvar g = f\n"
                                   "for (var i = 0; i < 60; ++i) { g = bind(f, g, g) }\nvar v = []\n"
                                   'while (true) { v.push_back("0123456789abcdef0123456789abcdef") }',
    "hostile_bind_kept_twice": 'var s = "x"\nwhile (s.size() < 4096) { s += s }\nvar f = fun(a) { 1 }\n'
                               'var v = []\nwhile (true) { v.push_back(bind(f, s)) }',
    "callback_f": 'def f(a) { a.size() }\ndef f(a, b) { b ? a + "!" : a }',
    "entries_objects": 'var l = leaf()\ngrow(l, 2)\nl.name() + tag(l) + nameOrNull(none()) + root().name()',
    "entries_overloads": 'pick(1) + pick(1ull) + pick(true) + to_int(at("abc", 1) == "b")',
    "entries_by_value": 'var w = word("abc")\nvar v = [w, word("d")]\nspell(v[0]) + v[1].spell()',
    "entries_errors": 'try { fail("x") } catch (e) { e.what() }\nname(none())',
}


def main():
    os.makedirs(OUT, exist_ok=True)
    source = ""
    for path in TABLES:
        with open(path, encoding="utf-8") as table:
            source += table.read()
    seeds = dict(HOSTILE)
    for name, raw, quoted in ROW.findall(source):
        if raw:
            seeds[name] = raw
        else:
            # Adjacent literals, as C++ joins them.
            pieces = PIECE.findall(quoted)
            seeds[name] = "".join(codecs.decode(piece, "unicode_escape") for piece in pieces)
    with open(CONVERSIONS, encoding="utf-8") as table:
        pairs = PAIR.findall(table.read())
    values = [(name, text) for name, text in pairs if text.startswith("(")]
    forms = [(name, text) for name, text in pairs if "X" in text]
    for form, text in forms:
        for value, number in values:
            script = codecs.decode(text, "unicode_escape").replace("X", number, 1)
            seeds["conversion_" + form + value] = script
    for name, script in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as seed:
            seed.write(script)
    print(f"{len(seeds)} seeds in {OUT}")


if __name__ == "__main__":
    main()
