#pragma once

// A C++ object that the host owns and lent to the script, with the id of
// its registered type. The address is that of an object of exactly that
// type; conversions to a base adjust it as C++ would.
struct ScriptObject {
    int typeId = -1;
    void* address = nullptr;
};
