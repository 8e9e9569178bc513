#include "ScriptArithmetic.h"

#include <cmath> // for std::isnan
#include <stdexcept>
#include <string>

#include "ScriptFunction.h"
#include "ScriptInstance.h"
#include "ScriptPair.h"

namespace {

int widthOf(ScriptType type)
{
    return type == ScriptType::Long || type == ScriptType::ULong ? 64 : 32;
}

bool isSigned(ScriptType type)
{
    return type == ScriptType::Int || type == ScriptType::Long;
}

ScriptType promoted(ScriptType type)
{
    return type == ScriptType::Bool ? ScriptType::Int : type;
}

// The usual arithmetic conversions between two integer types.
ScriptType commonInteger(ScriptType a, ScriptType b)
{
    a = promoted(a);
    b = promoted(b);
    if (a == b)
        return a;
    if (isSigned(a) == isSigned(b))
        return widthOf(a) >= widthOf(b) ? a : b;
    const ScriptType unsignedOne = isSigned(a) ? b : a;
    const ScriptType signedOne = isSigned(a) ? a : b;
    if (widthOf(unsignedOne) >= widthOf(signedOne))
        return unsignedOne;
    return signedOne; // wider, so it holds every value of the unsigned one
}

// The bits sign-extended as the type's value in 64 bits.
std::int64_t asSigned(std::uint64_t bits, ScriptType type)
{
    if (widthOf(type) == 32)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    return static_cast<std::int64_t>(bits);
}

std::uint64_t truncated(std::uint64_t bits, ScriptType type)
{
    if (widthOf(type) == 32) {
        const auto low = static_cast<std::uint32_t>(bits);
        return isSigned(type)
            ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low)))
            : low;
    }
    return bits;
}

[[noreturn]] void wrongTypes(
    ScriptTokenKind op, const char* spelling, const ScriptValue& left, const ScriptValue* right)
{
    std::string text = std::string("wrong argument types for '") + spelling
        + "': " + std::string(scriptTypeName(left.type()));
    if (right)
        text += " and " + std::string(scriptTypeName(right->type()));
    throw std::domain_error(text);
}

const char* spell(ScriptTokenKind op)
{
    switch (op) {
    case ScriptTokenKind::Plus:
        return "+";
    case ScriptTokenKind::Minus:
        return "-";
    case ScriptTokenKind::Star:
        return "*";
    case ScriptTokenKind::Slash:
        return "/";
    case ScriptTokenKind::Percent:
        return "%";
    case ScriptTokenKind::Amp:
        return "&";
    case ScriptTokenKind::Pipe:
        return "|";
    case ScriptTokenKind::Caret:
        return "^";
    case ScriptTokenKind::Shl:
        return "<<";
    case ScriptTokenKind::Shr:
        return ">>";
    case ScriptTokenKind::Less:
        return "<";
    case ScriptTokenKind::Greater:
        return ">";
    case ScriptTokenKind::LessEq:
        return "<=";
    case ScriptTokenKind::GreaterEq:
        return ">=";
    case ScriptTokenKind::EqEq:
        return "==";
    case ScriptTokenKind::NotEq:
        return "!=";
    case ScriptTokenKind::Tilde:
        return "~";
    case ScriptTokenKind::Bang:
        return "!";
    default:
        return "?";
    }
}

template <typename T> bool compare(ScriptTokenKind op, const T& a, const T& b)
{
    switch (op) {
    case ScriptTokenKind::Less:
        return a < b;
    case ScriptTokenKind::Greater:
        return a > b;
    case ScriptTokenKind::LessEq:
        return a <= b;
    case ScriptTokenKind::GreaterEq:
        return a >= b;
    case ScriptTokenKind::EqEq:
        return a == b;
    default:
        return a != b;
    }
}

bool isComparison(ScriptTokenKind op)
{
    return op >= ScriptTokenKind::Less && op <= ScriptTokenKind::NotEq;
}

ScriptValue doubleOp(
    ScriptTokenKind op, double a, double b, const ScriptValue& left, const ScriptValue& right)
{
    switch (op) {
    case ScriptTokenKind::Plus:
        return a + b;
    case ScriptTokenKind::Minus:
        return a - b;
    case ScriptTokenKind::Star:
        return a * b;
    case ScriptTokenKind::Slash:
        return a / b;
    default:
        if (isComparison(op))
            return compare(op, a, b);
        wrongTypes(op, spell(op), left, &right);
    }
}

ScriptValue integerOp(ScriptTokenKind op, const ScriptValue& left, const ScriptValue& right)
{
    const std::uint64_t a = left.integerBits();
    const std::uint64_t b = right.integerBits();
    if (op == ScriptTokenKind::Shl || op == ScriptTokenKind::Shr) {
        // The result has the left operand's promoted type.
        const ScriptType type = promoted(left.type());
        const std::int64_t count = isSigned(promoted(right.type()))
            ? asSigned(b, promoted(right.type()))
            : static_cast<std::int64_t>(b > 64 ? 64 : b);
        if (count < 0 || count >= widthOf(type))
            throw std::domain_error("shift by " + right.toString() + " is out of range");
        if (op == ScriptTokenKind::Shl)
            return ScriptArithmetic::fromBits(a << count, type);
        if (isSigned(type))
            return ScriptArithmetic::fromBits(static_cast<std::uint64_t>(asSigned(a, type) >> count), type);
        return ScriptArithmetic::fromBits(truncated(a, type) >> count, type);
    }
    const ScriptType type = commonInteger(left.type(), right.type());
    const std::uint64_t x = truncated(a, type);
    const std::uint64_t y = truncated(b, type);
    if (isComparison(op)) {
        if (isSigned(type))
            return compare(op, asSigned(x, type), asSigned(y, type));
        return compare(op, x, y);
    }
    switch (op) {
    case ScriptTokenKind::Plus:
        return ScriptArithmetic::fromBits(x + y, type);
    case ScriptTokenKind::Minus:
        return ScriptArithmetic::fromBits(x - y, type);
    case ScriptTokenKind::Star:
        return ScriptArithmetic::fromBits(x * y, type);
    case ScriptTokenKind::Amp:
        return ScriptArithmetic::fromBits(x & y, type);
    case ScriptTokenKind::Pipe:
        return ScriptArithmetic::fromBits(x | y, type);
    case ScriptTokenKind::Caret:
        return ScriptArithmetic::fromBits(x ^ y, type);
    case ScriptTokenKind::Slash:
    case ScriptTokenKind::Percent: {
        if (y == 0)
            throw std::domain_error("division by zero");
        const bool divide = op == ScriptTokenKind::Slash;
        if (!isSigned(type))
            return ScriptArithmetic::fromBits(divide ? x / y : x % y, type);
        const std::int64_t sx = asSigned(x, type);
        const std::int64_t sy = asSigned(y, type);
        // The one signed quotient that overflows: the minimum by -1 wraps
        // to itself, with remainder 0.
        if (sy == -1)
            return ScriptArithmetic::fromBits(divide ? 0 - x : 0, type);
        return ScriptArithmetic::fromBits(static_cast<std::uint64_t>(divide ? sx / sy : sx % sy), type);
    }
    default:
        wrongTypes(op, spell(op), left, &right);
    }
}

} // namespace

const char* ScriptArithmetic::spelling(ScriptTokenKind op)
{
    return spell(op);
}

ScriptValue ScriptArithmetic::fromBits(std::uint64_t bits, ScriptType type)
{
    switch (type) {
    case ScriptType::Int:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    case ScriptType::UInt:
        return static_cast<std::uint32_t>(bits);
    case ScriptType::Long:
        return static_cast<std::int64_t>(bits);
    default:
        return static_cast<std::uint64_t>(bits);
    }
}

ScriptValue ScriptArithmetic::binary(
    ScriptTokenKind op, const ScriptValue& left, const ScriptValue& right, ScriptWork* work)
{
    const ScriptType lt = left.type();
    const ScriptType rt = right.type();
    if (lt == ScriptType::Int && rt == ScriptType::Int) {
        // The common case first: int with int.
        const auto a = static_cast<std::uint32_t>(left.as<std::int32_t>());
        const auto b = static_cast<std::uint32_t>(right.as<std::int32_t>());
        switch (op) {
        case ScriptTokenKind::Plus:
            return static_cast<std::int32_t>(a + b);
        case ScriptTokenKind::Minus:
            return static_cast<std::int32_t>(a - b);
        case ScriptTokenKind::Star:
            return static_cast<std::int32_t>(a * b);
        case ScriptTokenKind::Less:
            return left.as<std::int32_t>() < right.as<std::int32_t>();
        case ScriptTokenKind::EqEq:
            return a == b;
        default:
            break;
        }
    }
    if (left.isArithmetic() && right.isArithmetic()) {
        if (lt == ScriptType::Double || rt == ScriptType::Double)
            return doubleOp(op, left.toDouble(), right.toDouble(), left, right);
        if (lt == ScriptType::Bool && rt == ScriptType::Bool
            && (op == ScriptTokenKind::EqEq || op == ScriptTokenKind::NotEq))
            return compare(op, left.as<bool>(), right.as<bool>());
        return integerOp(op, left, right);
    }
    if (lt == ScriptType::String && rt == ScriptType::String) {
        if (op == ScriptTokenKind::Plus)
            return left.string() + right.string();
        if (isComparison(op)) {
            if (work)
                work->addText(left.string().size(), right.string().size());
            return compare(op, left.string(), right.string());
        }
    }
    if (lt == ScriptType::Char && rt == ScriptType::Char && isComparison(op))
        return compare(op, left.as<ScriptChar>().value, right.as<ScriptChar>().value);
    if (op == ScriptTokenKind::EqEq)
        return equal(left, right, work);
    if (op == ScriptTokenKind::NotEq)
        return !equal(left, right, work);
    wrongTypes(op, spell(op), left, &right);
}

bool ScriptArithmetic::equal(const ScriptValue& left, const ScriptValue& right, ScriptWork* work)
{
    return equalWithin(left, right, work, kMaxCompareDepth);
}

bool ScriptArithmetic::equalWithin(
    const ScriptValue& left, const ScriptValue& right, ScriptWork* work, int depthLeft)
{
    if (work)
        work->add(1);
    const ScriptType kind = left.type();
    if ((kind == ScriptType::Vector || kind == ScriptType::Map || kind == ScriptType::Pair) && depthLeft <= 0)
        throw std::domain_error("values nested too deeply to compare");
    if (left.isArithmetic() && right.isArithmetic())
        return binary(ScriptTokenKind::EqEq, left, right).as<bool>();
    if (left.type() != right.type())
        return false;
    switch (left.type()) {
    case ScriptType::Null:
        return true;
    case ScriptType::String:
        if (work)
            work->addText(left.string().size(), right.string().size());
        return left.string() == right.string();
    case ScriptType::Vector: {
        const ScriptVector& a = *left.as<std::shared_ptr<ScriptVector>>();
        const ScriptVector& b = *right.as<std::shared_ptr<ScriptVector>>();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!equalWithin(a[i], b[i], work, depthLeft - 1))
                return false;
        }
        return true;
    }
    case ScriptType::Map: {
        const ScriptMap& a = *left.as<std::shared_ptr<ScriptMap>>();
        const ScriptMap& b = *right.as<std::shared_ptr<ScriptMap>>();
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (work)
                work->addText(i->first.size(), j->first.size());
            if (i->first != j->first || !equalWithin(i->second, j->second, work, depthLeft - 1))
                return false;
        }
        return true;
    }
    case ScriptType::Function:
        return left.as<std::shared_ptr<const ScriptFunction>>()
            == right.as<std::shared_ptr<const ScriptFunction>>();
    case ScriptType::Error:
        if (work)
            work->addText(left.as<ScriptCaughtError>().what.size(), right.as<ScriptCaughtError>().what.size());
        return left.as<ScriptCaughtError>().what == right.as<ScriptCaughtError>().what;
    case ScriptType::Object:
        return left.as<ScriptObject>().address == right.as<ScriptObject>().address;
    case ScriptType::Char:
        return left.as<ScriptChar>() == right.as<ScriptChar>();
    case ScriptType::Instance:
        // The same object; a class that wants more defines its own ==.
        return left.as<std::shared_ptr<ScriptInstance>>() == right.as<std::shared_ptr<ScriptInstance>>();
    case ScriptType::Range:
        return left.as<std::shared_ptr<ScriptRange>>() == right.as<std::shared_ptr<ScriptRange>>();
    case ScriptType::Pair: {
        const ScriptPair& a = *left.as<std::shared_ptr<const ScriptPair>>();
        const ScriptPair& b = *right.as<std::shared_ptr<const ScriptPair>>();
        return equalWithin(a.first, b.first, work, depthLeft - 1)
            && equalWithin(a.second, b.second, work, depthLeft - 1);
    }
    default:
        return false;
    }
}

ScriptValue ScriptArithmetic::unary(ScriptTokenKind op, const ScriptValue& operand)
{
    if (op == ScriptTokenKind::Bang) {
        if (operand.type() == ScriptType::Bool)
            return !operand.as<bool>();
        wrongTypes(op, "!", operand, nullptr);
    }
    if (!operand.isArithmetic())
        wrongTypes(op, op == ScriptTokenKind::Minus ? "-" : spell(op), operand, nullptr);
    if (operand.type() == ScriptType::Double) {
        if (op == ScriptTokenKind::Minus)
            return -operand.as<double>();
        if (op == ScriptTokenKind::Plus)
            return operand;
        wrongTypes(op, spell(op), operand, nullptr);
    }
    const ScriptType type = promoted(operand.type());
    const std::uint64_t bits = operand.integerBits();
    if (op == ScriptTokenKind::Minus)
        return fromBits(0 - bits, type);
    if (op == ScriptTokenKind::Tilde)
        return fromBits(~bits, type);
    return fromBits(bits, type);
}

void ScriptArithmetic::increment(ScriptValue& target, bool up)
{
    switch (target.type()) {
    case ScriptType::Int:
    case ScriptType::UInt:
    case ScriptType::Long:
    case ScriptType::ULong:
        target = fromBits(up ? target.integerBits() + 1 : target.integerBits() - 1, target.type());
        return;
    case ScriptType::Double:
        target = target.as<double>() + (up ? 1.0 : -1.0);
        return;
    default:
        throw std::domain_error(std::string("wrong argument type for '") + (up ? "++" : "--")
            + "': " + std::string(scriptTypeName(target.type())));
    }
}

ScriptValue ScriptArithmetic::convert(const ScriptValue& value, ScriptType to)
{
    if (value.type() == to)
        return value;
    if (to == ScriptType::Double)
        return value.toDouble();
    if (to == ScriptType::Bool) {
        if (value.type() == ScriptType::Double)
            return value.as<double>() != 0.0;
        return value.integerBits() != 0;
    }
    if (value.type() == ScriptType::Double) {
        // Only a value the target holds converts; anything else would be
        // undefined in C++.
        const double d = value.as<double>();
        const bool isUnsignedTarget = to == ScriptType::UInt || to == ScriptType::ULong;
        const double low
            = isUnsignedTarget ? -1.0 : (widthOf(to) == 32 ? -2147483649.0 : -9223372036854775808.0);
        const double high = widthOf(to) == 32
            ? (isUnsignedTarget ? 4294967296.0 : 2147483648.0)
            : (isUnsignedTarget ? 18446744073709551616.0 : 9223372036854775808.0);
        if (std::isnan(d) || d <= low || d >= high)
            throw std::domain_error(value.toString() + " does not fit " + std::string(scriptTypeName(to)));
        if (isUnsignedTarget)
            return fromBits(static_cast<std::uint64_t>(d), to);
        return fromBits(static_cast<std::uint64_t>(static_cast<std::int64_t>(d)), to);
    }
    return fromBits(value.integerBits(), to);
}
