#pragma once

class ScriptLibraryBuilder;

// range() over a Vector or a Map, what a script does with the Range it
// gives (empty, front, back, pop_front, pop_back, retro) and the first and
// second of a Map's element.
class ScriptRangeLibrary {
public:
    static void install(ScriptLibraryBuilder& library);
};
