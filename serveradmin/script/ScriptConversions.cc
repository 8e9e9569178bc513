#include "ScriptConversions.h"

#include <cerrno>
#include <cmath> // for HUGE_VAL
#include <cstdint>
#include <cstdlib> // for std::strtoll, std::strtoull, std::strtod
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "ScriptArithmetic.h"
#include "ScriptInterpreter.h"
#include "ScriptLibraryBuilder.h"

namespace {

// One integer target: the type the value is held as and the width C++
// gives the named type; narrower types are held as int or unsigned int.
struct IntegerTarget {
    const char* name;
    const char* cppName;
    ScriptType type;
    int bits;
};

constexpr IntegerTarget kIntegerTargets[] = {
    { "to_int", "int", ScriptType::Int, 32 },
    { "to_unsigned_int", "unsigned int", ScriptType::UInt, 32 },
    { "to_long", "long", ScriptType::Long, 64 },
    { "to_unsigned_long", "unsigned long", ScriptType::ULong, 64 },
    { "to_long_long", "long long", ScriptType::Long, 64 },
    { "to_unsigned_long_long", "unsigned long long", ScriptType::ULong, 64 },
    { "to_size_t", "size_t", ScriptType::ULong, 64 },
    { "to_int8_t", "int8_t", ScriptType::Int, 8 },
    { "to_int16_t", "int16_t", ScriptType::Int, 16 },
    { "to_int32_t", "int32_t", ScriptType::Int, 32 },
    { "to_int64_t", "int64_t", ScriptType::Long, 64 },
    { "to_uint8_t", "uint8_t", ScriptType::UInt, 8 },
    { "to_uint16_t", "uint16_t", ScriptType::UInt, 16 },
    { "to_uint32_t", "uint32_t", ScriptType::UInt, 32 },
    { "to_uint64_t", "uint64_t", ScriptType::ULong, 64 },
};

bool isSigned(ScriptType type)
{
    return type == ScriptType::Int || type == ScriptType::Long;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

[[noreturn]] void notANumber(const IntegerTarget& target, const std::string& text)
{
    throw std::invalid_argument(std::string(target.name) + ": " + quoted(text) + " is not a number");
}

[[noreturn]] void outOfRange(const char* name, const char* cppName, const std::string& text)
{
    throw std::out_of_range(std::string(name) + ": " + quoted(text) + " is out of the range of " + cppName);
}

// The decimal number the text starts with, as a stream reads one: blanks
// before it are skipped and what follows it is ignored. A number the type
// cannot hold is an error, not a wrapped value; so is a minus sign before
// an unsigned one, which C's conversion would quietly wrap.
ScriptValue parseInteger(const IntegerTarget& target, const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    std::uint64_t bits = 0;
    bool inRange = true;
    if (isSigned(target.type)) {
        const long long value = std::strtoll(begin, &end, 10);
        const long long low = -(1LL << (target.bits - 2)) * 2;
        const long long high = target.bits == 64 ? std::numeric_limits<long long>::max()
                                                 : (1LL << (target.bits - 1)) - 1;
        inRange = errno != ERANGE && value >= low && value <= high;
        bits = static_cast<std::uint64_t>(value);
    } else {
        const char* first = begin;
        while (*first == ' ' || (*first >= '\t' && *first <= '\r'))
            ++first;
        if (*first == '-')
            outOfRange(target.name, target.cppName, text);
        const unsigned long long value = std::strtoull(begin, &end, 10);
        const unsigned long long high = target.bits == 64 ? std::numeric_limits<unsigned long long>::max()
                                                          : (1ULL << target.bits) - 1;
        inRange = errno != ERANGE && value <= high;
        bits = value;
    }
    if (end == begin)
        notANumber(target, text);
    if (!inRange)
        outOfRange(target.name, target.cppName, text);
    return ScriptArithmetic::fromBits(bits, target.type);
}

// A number converted as C++ converts it to the named type: a double must
// fit, an integer wraps to the type's width.
ScriptValue convertInteger(const IntegerTarget& target, const ScriptValue& value)
{
    if (!value.isArithmetic())
        throw std::invalid_argument(
            std::string(target.name) + ": cannot convert a " + std::string(scriptTypeName(value.type())));
    const ScriptValue converted = ScriptArithmetic::convert(value, target.type);
    if (target.bits >= 32)
        return converted;
    const std::uint64_t mask = (std::uint64_t { 1 } << target.bits) - 1;
    std::uint64_t bits = converted.integerBits() & mask;
    if (isSigned(target.type) && (bits >> (target.bits - 1)) != 0)
        bits |= ~mask; // sign-extended
    return ScriptArithmetic::fromBits(bits, target.type);
}

double parseDouble(const char* name, const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin)
        throw std::invalid_argument(std::string(name) + ": " + quoted(text) + " is not a number");
    // Too small a number reads as zero or nearly; only one too large fails.
    if (errno == ERANGE && (value == HUGE_VAL || value == -HUGE_VAL))
        outOfRange(name, "double", text);
    return value;
}

double arithmeticDouble(const char* name, const ScriptValue& value)
{
    if (!value.isArithmetic())
        throw std::invalid_argument(
            std::string(name) + ": cannot convert a " + std::string(scriptTypeName(value.type())));
    return value.toDouble();
}

// float has no type of its own here: its value, rounded to float's
// precision, is held as a double.
double toFloat(const char* name, double value)
{
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        throw std::out_of_range(std::string(name) + ": " + std::to_string(value) + " does not fit float");
    return static_cast<double>(static_cast<float>(value));
}

} // namespace

void ScriptConversions::install(ScriptLibraryBuilder& library)
{
    const ScriptParamType string = ScriptLibraryBuilder::typed(ScriptType::String);
    const ScriptParamType any = ScriptLibraryBuilder::kAny;

    for (const IntegerTarget& target : kIntegerTargets) {
        library.add(target.name, { string }, [&target](ScriptInterpreter&, std::span<ScriptValue> args) {
            return parseInteger(target, args[0].string());
        });
        library.add(target.name, { any }, [&target](ScriptInterpreter&, std::span<ScriptValue> args) {
            return convertInteger(target, args[0]);
        });
    }

    // long double is held as a double, the widest floating type here.
    for (const char* name : { "to_double", "to_long_double" }) {
        library.add(name, { string }, [name](ScriptInterpreter&, std::span<ScriptValue> args) {
            return ScriptValue(parseDouble(name, args[0].string()));
        });
        library.add(name, { any }, [name](ScriptInterpreter&, std::span<ScriptValue> args) {
            return ScriptValue(arithmeticDouble(name, args[0]));
        });
    }
    library.add("to_float", { string }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(toFloat("to_float", parseDouble("to_float", args[0].string())));
    });
    library.add("to_float", { any }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        return ScriptValue(toFloat("to_float", arithmeticDouble("to_float", args[0])));
    });

    // From a string, a character is the first one past the blanks, as a
    // stream reads a char; from a number, the character of that code.
    library.add("to_char", { string }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        const std::string& text = args[0].string();
        const std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
        if (at == std::string::npos)
            throw std::invalid_argument("to_char: " + quoted(text) + " has no character");
        return ScriptValue(ScriptChar { text[at] });
    });
    library.add("to_char", { ScriptLibraryBuilder::typed(ScriptType::Char) },
        [](ScriptInterpreter&, std::span<ScriptValue> args) { return args[0]; });
    library.add("to_char", { any }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        static constexpr IntegerTarget kChar { "to_char", "char", ScriptType::Int, 8 };
        const ScriptValue code = convertInteger(kChar, args[0]);
        return ScriptValue(ScriptChar { static_cast<char>(code.as<std::int32_t>()) });
    });
}
