#pragma once

#include <cstdint>

// The kinds of value a script handles, in the order of ScriptValue's
// storage. Four integer types so that mixed arithmetic follows the C++
// promotions the scripts were written against.
enum class ScriptType : std::uint8_t {
    Null,
    Bool,
    Int, // int, 32 bits
    UInt, // unsigned int
    Long, // long long
    ULong, // unsigned long long, also size_t
    Double,
    String,
    Vector,
    Map,
    Function,
    Error, // a caught error, whose what() is its description
    Object, // a C++ object the host owns
    Char, // a character literal
    Instance, // an object of a class the script declared
    Range, // a view over a Vector or a Map, walked from either end
    Pair, // a Map's key and value, as a Range over a Map gives them
};
