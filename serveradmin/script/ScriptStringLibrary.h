#pragma once

class ScriptLibraryBuilder;

// What a script does with a string beyond the operators: its length, the
// searches from either end for a text or for any of a set of characters,
// trimming and c_str.
class ScriptStringLibrary {
public:
    static void install(ScriptLibraryBuilder& library);
};
