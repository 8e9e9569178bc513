#pragma once

#include <memory>

// A C++ object of a registered type, with the id of that type. The address
// is that of an object of exactly that type; conversions to a base adjust
// it as C++ would. Objects lent by reference or pointer belong to the
// host, which keeps them alive; an object a C++ function returned by value
// is a copy the script owns, kept by owner for as long as a value refers
// to it.
struct ScriptObject {
    int typeId = -1;
    void* address = nullptr;
    std::shared_ptr<void> owner;
};
