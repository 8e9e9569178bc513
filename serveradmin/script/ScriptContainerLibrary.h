#pragma once

class ScriptLibraryBuilder;

// The Vector's and the Map's functions beyond those the first scripts
// needed: both ends of a Vector, insertion and removal by position,
// clearing, and a Map's count of a key.
class ScriptContainerLibrary {
public:
    static void install(ScriptLibraryBuilder& library);
};
