#pragma once

class ScriptLibraryBuilder;

// range() over a Vector or a Map and what a script does with the Range it
// gives (empty, front, back, pop_front, pop_back, retro).
class ScriptRangeLibrary {
public:
    static void install(ScriptLibraryBuilder& library);
};
