#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "ScriptInterpreter.h"
#include "ScriptParamType.h"
#include "ScriptValue.h"

// How one C++ parameter or result type meets the script: the parameter
// type the overload resolution matches against, the C++ value taken from
// an argument already converted to that type, and the script value made
// from a result. Types without a specialisation do not compile.
template <typename T> struct ScriptArgument;

namespace scriptArgumentDetail {

template <typename T> using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

// Read-only: a by-value or const-reference parameter.
template <typename T>
concept ByValue = !std::is_reference_v<T> || std::is_const_v<std::remove_reference_t<T>>;

template <typename T> constexpr ScriptType arithmeticType()
{
    if constexpr (std::is_same_v<T, bool>)
        return ScriptType::Bool;
    else if constexpr (std::is_floating_point_v<T>)
        return ScriptType::Double;
    else if constexpr (std::is_signed_v<T>)
        return sizeof(T) <= 4 ? ScriptType::Int : ScriptType::Long;
    else
        return sizeof(T) <= 4 ? ScriptType::UInt : ScriptType::ULong;
}

// The storage type of ScriptValue for an arithmetic type.
template <typename T>
using Stored = std::conditional_t<std::is_same_v<T, bool>, bool,
    std::conditional_t<std::is_floating_point_v<T>, double,
        std::conditional_t<std::is_signed_v<T>,
            std::conditional_t<(sizeof(T) <= 4), std::int32_t, std::int64_t>,
            std::conditional_t<(sizeof(T) <= 4), std::uint32_t, std::uint64_t>>>>;

template <typename T> int objectType(ScriptInterpreter& interpreter)
{
    return interpreter.objectTypeId(typeid(T));
}

} // namespace scriptArgumentDetail

template <typename T>
requires std::is_arithmetic_v<scriptArgumentDetail::Plain<T>> && scriptArgumentDetail::ByValue<T>
struct ScriptArgument<T> {
    using Plain = scriptArgumentDetail::Plain<T>;
    using Stored = scriptArgumentDetail::Stored<Plain>;

    static ScriptParamType param(ScriptInterpreter&)
    {
        return ScriptParamType { false, scriptArgumentDetail::arithmeticType<Plain>() };
    }
    static Plain get(ScriptValue& value) { return static_cast<Plain>(value.as<Stored>()); }
    static ScriptValue make(ScriptInterpreter&, Plain value)
    {
        return ScriptValue(static_cast<Stored>(value));
    }
};

template <typename T>
requires std::is_same_v<scriptArgumentDetail::Plain<T>, std::string> && scriptArgumentDetail::ByValue<T>
struct ScriptArgument<T> {
    static ScriptParamType param(ScriptInterpreter&) { return ScriptParamType { false, ScriptType::String }; }
    static const std::string& get(ScriptValue& value) { return value.string(); }
    static ScriptValue make(ScriptInterpreter&, std::string value) { return ScriptValue(std::move(value)); }
};

template <typename T>
requires std::is_same_v<scriptArgumentDetail::Plain<T>, std::string_view> && scriptArgumentDetail::ByValue<T>
struct ScriptArgument<T> {
    static ScriptParamType param(ScriptInterpreter&) { return ScriptParamType { false, ScriptType::String }; }
    static std::string_view get(ScriptValue& value) { return value.string(); }
    static ScriptValue make(ScriptInterpreter&, std::string_view value) { return ScriptValue(value); }
};

// Any value, untouched.
template <typename T>
requires std::is_same_v<scriptArgumentDetail::Plain<T>, ScriptValue> && scriptArgumentDetail::ByValue<T>
struct ScriptArgument<T> {
    static ScriptParamType param(ScriptInterpreter&) { return ScriptParamType {}; }
    static const ScriptValue& get(ScriptValue& value) { return value; }
    static ScriptValue make(ScriptInterpreter&, ScriptValue value) { return value; }
};

// A reference to an object of a registered type. The evaluator refuses a
// null value before the call, so get never dereferences null.
template <typename T>
requires std::is_reference_v<T> && std::is_class_v<scriptArgumentDetail::Plain<T>> &&(
    !std::is_same_v<scriptArgumentDetail::Plain<T>,
        std::string>)&&(!std::is_same_v<scriptArgumentDetail::Plain<T>,
                        std::string_view>)&&(!std::is_same_v<scriptArgumentDetail::Plain<T>,
                                             ScriptValue>)struct ScriptArgument<T> {
    using Plain = scriptArgumentDetail::Plain<T>;
    using Object = std::remove_reference_t<T>; // with its const

    static ScriptParamType param(ScriptInterpreter& interpreter)
    {
        return ScriptParamType { false, ScriptType::Object,
            scriptArgumentDetail::objectType<Plain>(interpreter), false };
    }
    static Object& get(ScriptValue& value) { return *static_cast<Object*>(value.as<ScriptObject>().address); }
    static ScriptValue make(ScriptInterpreter& interpreter, Object& object)
    {
        return ScriptValue(ScriptObject { scriptArgumentDetail::objectType<Plain>(interpreter),
            const_cast<void*>(static_cast<const void*>(&object)), nullptr });
    }
};

// An object of a registered type by value: taken as a copy of the object
// the script holds, and given to the script as a copy it owns (a text
// type of a toolkit, say).
template <typename T>
requires std::is_class_v<T> &&(!std::is_const_v<T>)&&(!std::is_same_v<T, std::string>)&&(
    !std::is_same_v<T, std::string_view>)&&(!std::is_same_v<T, ScriptValue>)&&std::
    is_copy_constructible_v<T> struct ScriptArgument<T> {
    static ScriptParamType param(ScriptInterpreter& interpreter)
    {
        return ScriptParamType { false, ScriptType::Object, scriptArgumentDetail::objectType<T>(interpreter),
            false };
    }
    static const T& get(ScriptValue& value)
    {
        return *static_cast<const T*>(value.as<ScriptObject>().address);
    }
    static ScriptValue make(ScriptInterpreter& interpreter, T object)
    {
        auto owned = std::make_shared<T>(std::move(object));
        void* address = owned.get();
        return ScriptValue(
            ScriptObject { scriptArgumentDetail::objectType<T>(interpreter), address, std::move(owned) });
    }
};

// A pointer to an object of a registered type; null both ways.
template <typename T>
requires std::is_pointer_v<T> && std::is_class_v<std::remove_cv_t<std::remove_pointer_t<T>>>
struct ScriptArgument<T> {
    using Plain = std::remove_cv_t<std::remove_pointer_t<T>>;
    using Object = std::remove_pointer_t<T>; // with its const

    static ScriptParamType param(ScriptInterpreter& interpreter)
    {
        return ScriptParamType { false, ScriptType::Object,
            scriptArgumentDetail::objectType<Plain>(interpreter), true };
    }
    static Object* get(ScriptValue& value)
    {
        if (value.type() != ScriptType::Object)
            return nullptr;
        return static_cast<Object*>(value.as<ScriptObject>().address);
    }
    static ScriptValue make(ScriptInterpreter& interpreter, Object* object)
    {
        if (!object)
            return ScriptValue();
        return ScriptValue(ScriptObject { scriptArgumentDetail::objectType<Plain>(interpreter),
            const_cast<void*>(static_cast<const void*>(object)), nullptr });
    }
};
