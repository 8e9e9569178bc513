#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <functional> // for std::less
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ScriptCaughtError.h"
#include "ScriptChar.h"
#include "ScriptObject.h"
#include "ScriptType.h"

class ScriptFunction;
class ScriptRange;
class ScriptValue;
struct ScriptInstance;
struct ScriptPair;

using ScriptVector = std::vector<ScriptValue>;
using ScriptMap = std::map<std::string, ScriptValue, std::less<>>;

// One value of the script language. Scalars and strings are held by value;
// Vector and Map are shared, so a function a container is passed to can
// change it, while the evaluator copies them deep for declarations and
// assignments, as the language's value semantics want.
class ScriptValue {
public:
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::uint32_t, std::int64_t,
        std::uint64_t, double, std::string, std::shared_ptr<ScriptVector>, std::shared_ptr<ScriptMap>,
        std::shared_ptr<const ScriptFunction>, ScriptCaughtError, ScriptObject, ScriptChar,
        std::shared_ptr<ScriptInstance>, std::shared_ptr<ScriptRange>, std::shared_ptr<const ScriptPair>>;

    ScriptValue() = default;
    ScriptValue(const ScriptValue&) = default;
    ScriptValue(ScriptValue&&) noexcept = default;
    ScriptValue& operator=(const ScriptValue&) = default;
    ScriptValue& operator=(ScriptValue&&) noexcept = default;
    // A value may hold the last reference to a container that holds the
    // last reference to the next, as long a chain as the data budget
    // allows, through any kind that holds values (Vector, Map, object,
    // pair, Range, a function's captures and cells). Freeing such a value
    // goes through a work list on this thread rather than down the chain,
    // so the C++ stack it takes is the same for any chain.
    ~ScriptValue()
    {
        const std::size_t kind = storage_.index();
        if (kind < 32 && ((kHoldsValues >> kind) & 1U) != 0)
            releaseShared();
    }
    ScriptValue(bool value)
        : storage_(value)
    {
    }
    ScriptValue(std::int32_t value)
        : storage_(value)
    {
    }
    ScriptValue(std::uint32_t value)
        : storage_(value)
    {
    }
    ScriptValue(std::int64_t value)
        : storage_(value)
    {
    }
    ScriptValue(std::uint64_t value)
        : storage_(value)
    {
    }
    // size_t and the 64-bit types are one on our platform; unsigned long
    // long is its own type to the compiler all the same.
    template <typename T>
    requires(std::is_same_v<T, unsigned long long> && !std::is_same_v<T, std::uint64_t>) ScriptValue(T value)
        : storage_(static_cast<std::uint64_t>(value))
    {
    }
    template <typename T>
    requires(std::is_same_v<T, long long> && !std::is_same_v<T, std::int64_t>) ScriptValue(T value)
        : storage_(static_cast<std::int64_t>(value))
    {
    }
    ScriptValue(double value)
        : storage_(value)
    {
    }
    ScriptValue(std::string value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(std::string_view value)
        : storage_(std::string(value))
    {
    }
    ScriptValue(const char* value)
        : storage_(std::string(value))
    {
    }
    ScriptValue(std::shared_ptr<ScriptVector> value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(std::shared_ptr<ScriptMap> value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(std::shared_ptr<const ScriptFunction> value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(ScriptCaughtError value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(ScriptObject value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(ScriptChar value)
        : storage_(value)
    {
    }
    ScriptValue(std::shared_ptr<ScriptInstance> value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(std::shared_ptr<ScriptRange> value)
        : storage_(std::move(value))
    {
    }
    ScriptValue(std::shared_ptr<const ScriptPair> value)
        : storage_(std::move(value))
    {
    }

    ScriptType type() const { return static_cast<ScriptType>(storage_.index()); }
    bool isNull() const { return storage_.index() == 0; }
    bool isInteger() const;
    bool isArithmetic() const; // integers, double and bool

    template <typename T> T& as() { return std::get<T>(storage_); }
    template <typename T> const T& as() const { return std::get<T>(storage_); }
    const std::string& string() const { return std::get<std::string>(storage_); }
    std::string& string() { return std::get<std::string>(storage_); }

    // The integer's bits as C++ converts it to 64 bits: sign-extended from
    // a signed type, zero-extended from an unsigned one; bool is 0 or 1.
    std::uint64_t integerBits() const;
    double toDouble() const;

    // The text to_string and interpolation give. It is built no longer
    // than maxBytes and through no more than maxDepth nested containers
    // and pairs: past either it throws std::length_error, before building
    // more, so that a value holding one element many times cannot make a
    // text far beyond the limit first. Without bounds given (C++ reading
    // a result, an error message) any length is written, and the depth is
    // bounded all the same.
    std::string toString(std::size_t maxBytes = SIZE_MAX, int maxDepth = kDefaultTextDepth) const;
    static constexpr int kDefaultTextDepth = 512;

    Storage& storage() { return storage_; }
    const Storage& storage() const { return storage_; }

private:
    // The kinds whose storage may be the last reference to more values.
    static constexpr unsigned kHoldsValues = (1U << static_cast<unsigned>(ScriptType::Vector))
        | (1U << static_cast<unsigned>(ScriptType::Map)) | (1U << static_cast<unsigned>(ScriptType::Function))
        | (1U << static_cast<unsigned>(ScriptType::Instance)) | (1U << static_cast<unsigned>(ScriptType::Range))
        | (1U << static_cast<unsigned>(ScriptType::Pair));
    void releaseShared() noexcept;

    Storage storage_;
};

// The name a script and an error message give a type.
std::string_view scriptTypeName(ScriptType type);
