#pragma once

class ScriptLibraryBuilder;

// The to_ functions: a number or a string to each arithmetic type the
// language names, and a number or a string to a character.
class ScriptConversions {
public:
    static void install(ScriptLibraryBuilder& library);
};
