#!/usr/bin/python3
"""Writes the seed corpus of the script engine fuzz target
(corpus/ScriptEngine): every script of the language table in
ScriptLanguageTest.cc, one file each, named after its row, a few
hostile scripts of the engine's tests, short enough for a seed, and
calls of the C++ entries the fuzz target registers. Run it
again after changing the table; the output is the same on every run.
"""

import codecs
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "ScriptLanguageTest.cc")
OUT = os.path.join(HERE, "corpus", "ScriptEngine")

ROW = re.compile(
    r'\.name = "(\w+)",\s*\.script = (?:R"\((.*?)\)"|"((?:[^"\\]|\\.)*)")',
    re.DOTALL)

HOSTILE = {
    "hostile_endless_loop": "var i = 0\nwhile (true) { ++i }",
    "hostile_recursion": "def down(n) { down(n + 1) }\ndown(0)",
    "hostile_parentheses": "(" * 200 + "1" + ")" * 200,
    "hostile_string_doubling": 'var s = "x"\nwhile (true) { s = s + s }',
    "hostile_nested_vector": "var v = []\nwhile (true) { v = [v] }",
    "callback_f": 'def f(a) { a.size() }\ndef f(a, b) { b ? a + "!" : a }',
    "entries_objects": 'var l = leaf()\ngrow(l, 2)\nl.name() + tag(l) + nameOrNull(none()) + root().name()',
    "entries_overloads": 'pick(1) + pick(1ull) + pick(true) + to_int(at("abc", 1) == "b")',
    "entries_by_value": 'var w = word("abc")\nvar v = [w, word("d")]\nspell(v[0]) + v[1].spell()',
    "entries_errors": 'try { fail("x") } catch (e) { e.what() }\nname(none())',
}


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(TABLE, encoding="utf-8") as table:
        source = table.read()
    seeds = dict(HOSTILE)
    for name, raw, quoted in ROW.findall(source):
        if raw:
            seeds[name] = raw
        else:
            seeds[name] = codecs.decode(quoted, "unicode_escape")
    for name, script in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as seed:
            seed.write(script)
    print(f"{len(seeds)} seeds in {OUT}")


if __name__ == "__main__":
    main()
