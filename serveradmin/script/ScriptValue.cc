#include "ScriptValue.h"

#include <cstdio> // for std::snprintf
#include <stdexcept> // for std::length_error
#include <vector>

#include "ScriptFunction.h"
#include "ScriptInstance.h"
#include "ScriptMeterScope.h"
#include "ScriptPair.h"
#include "ScriptRange.h"

bool ScriptValue::isInteger() const
{
    const ScriptType kind = type();
    return kind >= ScriptType::Int && kind <= ScriptType::ULong;
}

bool ScriptValue::isArithmetic() const
{
    const ScriptType kind = type();
    return kind >= ScriptType::Bool && kind <= ScriptType::Double;
}

std::uint64_t ScriptValue::integerBits() const
{
    switch (type()) {
    case ScriptType::Bool:
        return std::get<bool>(storage_) ? 1 : 0;
    case ScriptType::Int:
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::get<std::int32_t>(storage_)));
    case ScriptType::UInt:
        return std::get<std::uint32_t>(storage_);
    case ScriptType::Long:
        return static_cast<std::uint64_t>(std::get<std::int64_t>(storage_));
    case ScriptType::ULong:
        return std::get<std::uint64_t>(storage_);
    default:
        return 0;
    }
}

double ScriptValue::toDouble() const
{
    switch (type()) {
    case ScriptType::Bool:
        return std::get<bool>(storage_) ? 1.0 : 0.0;
    case ScriptType::Int:
        return std::get<std::int32_t>(storage_);
    case ScriptType::UInt:
        return std::get<std::uint32_t>(storage_);
    case ScriptType::Long:
        return static_cast<double>(std::get<std::int64_t>(storage_));
    case ScriptType::ULong:
        return static_cast<double>(std::get<std::uint64_t>(storage_));
    case ScriptType::Double:
        return std::get<double>(storage_);
    default:
        return 0.0;
    }
}

namespace {

// Storage whose freeing was put off: while one value is being freed, the
// values its parts hold are added here instead of being freed inside it,
// and the outermost freeing takes them one at a time. Only a container
// holding another that nothing else shares comes here at all. The list
// lives for one freeing, taken and given back outside every engine's
// meter: its blocks are no one's data, and nothing of it is left for the
// thread's end.
class Teardown {
public:
    bool draining() const { return draining_; }
    // False when the list could not grow: the storage is then freed in
    // place.
    bool defer(ScriptValue::Storage& storage) noexcept
    {
        try {
            const ScriptMeterScope outside(nullptr);
            if (!pending_)
                pending_ = new std::vector<ScriptValue::Storage>();
            pending_->push_back(std::move(storage));
            return true;
        } catch (...) {
            return false;
        }
    }
    // Frees the storage, then all that its freeing put off.
    void free(ScriptValue::Storage& storage) noexcept
    {
        draining_ = true;
        {
            // Freed here, under the meter of the code that let go of it.
            const ScriptValue::Storage taken = std::move(storage);
        }
        while (pending_ && !pending_->empty()) {
            const ScriptValue::Storage taken = std::move(pending_->back());
            pending_->pop_back();
        }
        draining_ = false;
        if (pending_) {
            const ScriptMeterScope outside(nullptr);
            delete pending_;
            pending_ = nullptr;
        }
    }

private:
    std::vector<ScriptValue::Storage>* pending_ = nullptr;
    bool draining_ = false;
};

constinit thread_local Teardown tTeardown;

// The storage is a shared pointer that no other value shares.
bool lastReference(const ScriptValue::Storage& storage)
{
    return std::visit(
        [](const auto& held) {
            if constexpr (requires { held.use_count(); })
                return held.use_count() == 1;
            else
                return false;
        },
        storage);
}

void appendText(const ScriptValue& value, std::string& text, std::size_t maxBytes, int depthLeft);

// Stops the text as soon as it passes the limit: one value may appear
// in a container many times over and make a text far larger than
// itself.
void checkLength(const std::string& text, std::size_t maxBytes)
{
    if (text.size() > maxBytes)
        throw std::length_error("string of more than " + std::to_string(maxBytes) + " bytes exceeds the limit of "
            + std::to_string(maxBytes));
}

void enter(int depthLeft)
{
    if (depthLeft <= 0)
        throw std::length_error("values nested too deeply to write out");
}

void appendText(const ScriptValue& value, std::string& text, std::size_t maxBytes, int depthLeft)
{
    switch (value.type()) {
    case ScriptType::Vector: {
        enter(depthLeft);
        text += '[';
        bool first = true;
        for (const ScriptValue& element : *value.as<std::shared_ptr<ScriptVector>>()) {
            if (!first)
                text += ", ";
            first = false;
            appendText(element, text, maxBytes, depthLeft - 1);
        }
        text += ']';
        break;
    }
    case ScriptType::Map: {
        enter(depthLeft);
        text += '[';
        bool first = true;
        for (const auto& [key, element] : *value.as<std::shared_ptr<ScriptMap>>()) {
            if (!first)
                text += ", ";
            first = false;
            text += '"';
            text += key;
            text += "\": ";
            checkLength(text, maxBytes);
            appendText(element, text, maxBytes, depthLeft - 1);
        }
        text += ']';
        break;
    }
    case ScriptType::Pair: {
        enter(depthLeft);
        const ScriptPair& pair = *value.as<std::shared_ptr<const ScriptPair>>();
        text += '(';
        appendText(pair.first, text, maxBytes, depthLeft - 1);
        text += ", ";
        appendText(pair.second, text, maxBytes, depthLeft - 1);
        text += ')';
        break;
    }
    default:
        text += value.toString(maxBytes, depthLeft);
        break;
    }
    checkLength(text, maxBytes);
}

} // namespace

void ScriptValue::releaseShared() noexcept
{
    if (!lastReference(storage_))
        return;
    if (!tTeardown.draining())
        tTeardown.free(storage_);
    else
        static_cast<void>(tTeardown.defer(storage_));
}

std::string ScriptValue::toString(std::size_t maxBytes, int maxDepth) const
{
    switch (type()) {
    case ScriptType::Null:
        return "null";
    case ScriptType::Bool:
        return std::get<bool>(storage_) ? "true" : "false";
    case ScriptType::Int:
        return std::to_string(std::get<std::int32_t>(storage_));
    case ScriptType::UInt:
        return std::to_string(std::get<std::uint32_t>(storage_));
    case ScriptType::Long:
        return std::to_string(std::get<std::int64_t>(storage_));
    case ScriptType::ULong:
        return std::to_string(std::get<std::uint64_t>(storage_));
    case ScriptType::Double: {
        char text[64];
        std::snprintf(text, sizeof text, "%g", std::get<double>(storage_));
        return text;
    }
    case ScriptType::String:
        checkLength(std::get<std::string>(storage_), maxBytes);
        return std::get<std::string>(storage_);
    case ScriptType::Vector:
    case ScriptType::Map:
    case ScriptType::Pair: {
        std::string text;
        appendText(*this, text, maxBytes, maxDepth);
        return text;
    }
    case ScriptType::Function:
        return "function " + std::get<std::shared_ptr<const ScriptFunction>>(storage_)->name();
    case ScriptType::Error:
        return std::get<ScriptCaughtError>(storage_).what;
    case ScriptType::Object:
        return "object";
    case ScriptType::Char:
        return std::string(1, std::get<ScriptChar>(storage_).value);
    case ScriptType::Instance:
        return "object " + std::get<std::shared_ptr<ScriptInstance>>(storage_)->className;
    case ScriptType::Range:
        return "Range";
    }
    return {};
}

std::string_view scriptTypeName(ScriptType type)
{
    switch (type) {
    case ScriptType::Null:
        return "null";
    case ScriptType::Bool:
        return "bool";
    case ScriptType::Int:
        return "int";
    case ScriptType::UInt:
        return "unsigned int";
    case ScriptType::Long:
        return "long long";
    case ScriptType::ULong:
        return "unsigned long long";
    case ScriptType::Double:
        return "double";
    case ScriptType::String:
        return "string";
    case ScriptType::Vector:
        return "Vector";
    case ScriptType::Map:
        return "Map";
    case ScriptType::Function:
        return "Function";
    case ScriptType::Error:
        return "exception";
    case ScriptType::Object:
        return "object";
    case ScriptType::Char:
        return "char";
    case ScriptType::Instance:
        return "object";
    case ScriptType::Range:
        return "Range";
    case ScriptType::Pair:
        return "Map_Pair";
    }
    return "?";
}
