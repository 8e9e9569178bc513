#pragma once

class ScriptLibraryBuilder;

// The language's prelude: print and puts, max, min, even and odd, and the
// functions over a Vector, Map or Range that call a script's function on
// each element (for_each, map, filter, foldl and their kin) or build a
// Vector from others (take, drop, reverse, concat, zip and their kin),
// with generate_range, which an inline range [a..b] calls.
class ScriptPrelude {
public:
    static void install(ScriptLibraryBuilder& library);
};
