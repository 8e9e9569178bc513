// The evaluator's expressions: names, literals, operators, assignment,
// indexing and lambdas.

#include "ScriptInterpreter.h"

#include <algorithm> // for std::max
#include <stdexcept>
#include <string>
#include <utility> // for std::exchange
#include <vector> // for std::erase_if

#include "ScriptArithmetic.h"
#include "ScriptError.h"
#include "ScriptFunction.h"
#include "ScriptFunctionDef.h"
#include "ScriptInstance.h"
#include "ScriptPair.h"
#include "ScriptRange.h"

namespace {

// The integer and floating types; bool converts to none of them on
// assignment.
bool isNumber(const ScriptValue& value)
{
    return value.isArithmetic() && value.type() != ScriptType::Bool;
}

} // namespace

// How deep containers, pairs (and captures of functions) nest in a value that
// has been through copyForStore, which bounded it.
int ScriptInterpreter::nestingOf(const ScriptValue& value)
{
    int deepest = 0;
    switch (value.type()) {
    case ScriptType::Vector:
        for (const ScriptValue& element : *value.as<std::shared_ptr<ScriptVector>>())
            deepest = std::max(deepest, nestingOf(element));
        return deepest + 1;
    case ScriptType::Map:
        for (const auto& [key, element] : *value.as<std::shared_ptr<ScriptMap>>())
            deepest = std::max(deepest, nestingOf(element));
        return deepest + 1;
    case ScriptType::Instance:
        for (const auto& [key, element] : value.as<std::shared_ptr<ScriptInstance>>()->attributes)
            deepest = std::max(deepest, nestingOf(element));
        return deepest + 1;
    case ScriptType::Pair: {
        const ScriptPair& pair = *value.as<std::shared_ptr<const ScriptPair>>();
        return std::max(nestingOf(pair.first), nestingOf(pair.second)) + 1;
    }
    case ScriptType::Function: {
        const auto& callable = value.as<std::shared_ptr<const ScriptFunction>>()->callable();
        return callable ? callable->nesting + 1 : 0;
    }
    case ScriptType::Range:
        return value.as<std::shared_ptr<ScriptRange>>()->nesting();
    default:
        return 0;
    }
}

ScriptValue* ScriptInterpreter::findVariable(int symbol, bool* inContainer)
{
    const auto first = locals_.begin() + static_cast<std::ptrdiff_t>(frameBase_);
    // The frame is searched from its newest variable: a frame of
    // thousands (a function of that many parameters) makes each lookup
    // that much work, charged as such.
    std::size_t searched = 0;
    for (auto it = locals_.end(); it != first; ++searched) {
        --it;
        if (it->symbol == symbol) {
            if (searched >= kLocalsPerStep)
                chargeSteps(searched / kLocalsPerStep);
            if (it->bound() && inContainer)
                *inContainer = true;
            return &slotOf(*it);
        }
    }
    if (searched >= kLocalsPerStep)
        chargeSteps(searched / kLocalsPerStep);
    const auto at = static_cast<std::size_t>(symbol);
    if (at < globals_.size() && globals_[at])
        return globals_[at].get();
    return nullptr;
}

// A loop's element is in the loop's Vector, whose elements move when
// it grows: the callers evaluate more before they use what this gives.
ScriptValue& ScriptInterpreter::boundElement(Local& local)
{
    ScriptVector& owner = local.owner();
    if (local.element >= owner.size()) {
        fail(0,
            "the element '" + symbols_.name(local.symbol) + "' stands for is gone: its Vector has "
                + std::to_string(owner.size()) + " elements now");
    }
    return owner[local.element];
}

std::shared_ptr<ScriptValue> ScriptInterpreter::newCell(ScriptValue value)
{
    if (cells_.size() >= cellsPruneAt_)
        pruneCells();
    // The engine's own list grows as a Vector does: its larger array must
    // fit in the budget before it is taken.
    if (cells_.size() == cells_.capacity())
        checkBudget(std::max<std::size_t>(1, 2 * cells_.capacity()) * sizeof(cells_.front()));
    return cells_.emplace_back(std::make_shared<ScriptValue>(std::move(value)));
}

void ScriptInterpreter::pruneCells()
{
    // A pass over every cell, paid as a walk over as many elements: a
    // script held at its budget, where every step prunes, cannot make
    // each of its steps a pass over a million cells for free. (Charged
    // directly: a step's own check of the budget comes back here.)
    const std::uint64_t cost = cells_.size() / kCellsPerStep;
    if (cost > stepLimit_ - std::min(steps_, stepLimit_))
        failStepLimit();
    steps_ += cost;
    // Newest first: a lambda made later holds the cells of those made
    // before it, which its own cell's freeing leaves to this same pass.
    for (auto it = cells_.rbegin(); it != cells_.rend(); ++it) {
        if (it->use_count() == 1)
            it->reset();
    }
    std::erase_if(cells_, [](const std::shared_ptr<ScriptValue>& cell) { return !cell; });
    cellsPruneAt_ = std::max<std::size_t>(64, 2 * cells_.size());
}

std::shared_ptr<ScriptValue> ScriptInterpreter::captureCell(int symbol, int line)
{
    const auto first = locals_.begin() + static_cast<std::ptrdiff_t>(frameBase_);
    for (auto it = locals_.end(); it != first;) {
        --it;
        if (it->symbol != symbol)
            continue;
        // The loop stays bound to its element; what the lambda keeps is
        // a value of its own, stored as any other.
        if (it->bound())
            return newCell(copyForStore(boundElement(*it)));
        if (!it->cell)
            it->cell = newCell(std::exchange(it->value, ScriptValue()));
        return it->cell;
    }
    const auto at = static_cast<std::size_t>(symbol);
    if (at < globals_.size() && globals_[at])
        return globals_[at];
    fail(line, "unknown name '" + symbols_.name(symbol) + "' to capture");
}

const ScriptValue& ScriptInterpreter::evalRef(const ScriptNode& node, ScriptValue& temporary)
{
    if (node.kind == ScriptNodeKind::Identifier) {
        bool inContainer = false;
        if (const ScriptValue* variable = findVariable(node.symbol, &inContainer)) {
            if (!inContainer)
                return *variable;
            temporary = *variable;
            return temporary;
        }
    } else if (node.kind == ScriptNodeKind::Literal) {
        return node.value;
    }
    temporary = eval(node);
    return temporary;
}

ScriptValue ScriptInterpreter::eval(const ScriptNode& node)
{
    switch (node.kind) {
    case ScriptNodeKind::Literal:
        return charged(node.value);
    case ScriptNodeKind::Identifier: {
        if (const ScriptValue* variable = findVariable(node.symbol))
            return charged(*variable);
        const auto at = static_cast<std::size_t>(node.symbol);
        if (at < functions_.size() && !functions_[at].empty())
            return ScriptValue(
                std::make_shared<const ScriptFunction>(node.symbol, symbols_.name(node.symbol)));
        fail(node.line, "unknown name '" + symbols_.name(node.symbol) + "'");
    }
    case ScriptNodeKind::Interpolation:
        return interpolate(node);
    case ScriptNodeKind::VectorLiteral: {
        checkContainerSize(node.children.size());
        // Each element is made and copied in, stored or not.
        chargeCopy(0, node.children.size());
        auto vector = std::make_shared<ScriptVector>();
        vector->reserve(node.children.size());
        for (const auto& child : node.children)
            vector->push_back(copyForStore(eval(*child)));
        return ScriptValue(std::move(vector));
    }
    case ScriptNodeKind::MapLiteral: {
        checkContainerSize(node.children.size() / 2);
        chargeCopy(0, node.children.size() / 2);
        auto map = std::make_shared<ScriptMap>();
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
            ScriptValue key = eval(*node.children[i]);
            if (key.type() != ScriptType::String)
                fail(node.children[i]->line, "a Map's key is a string, not a " + typeName(key));
            chargeKey(key.string(), map->size());
            (*map)[std::move(key.string())] = copyForStore(eval(*node.children[i + 1]));
        }
        return ScriptValue(std::move(map));
    }
    case ScriptNodeKind::Lambda:
        return makeLambda(node);
    case ScriptNodeKind::Unary: {
        ScriptValue temporary;
        const ScriptValue& operand = evalRef(*node.children[0], temporary);
        try {
            return ScriptArithmetic::unary(node.op, operand);
        } catch (const std::domain_error& error) {
            fail(node.line, error.what());
        }
    }
    case ScriptNodeKind::Binary: {
        ScriptValue leftTemporary;
        ScriptValue rightTemporary;
        const ScriptValue& left = evalRef(*node.children[0], leftTemporary);
        const ScriptValue& right = evalRef(*node.children[1], rightTemporary);
        if (left.type() == ScriptType::Instance || right.type() == ScriptType::Instance)
            return operatorCall(node, left, right);
        if (node.op == ScriptTokenKind::Plus && left.type() == ScriptType::String
            && right.type() == ScriptType::String)
            chargeString(left.string().size() + right.string().size());
        try {
            // Numbers cost the statement's step alone: the evaluator's
            // most common work takes no count of it.
            if (left.isArithmetic() && right.isArithmetic())
                return ScriptArithmetic::binary(node.op, left, right);
            // Comparing texts and containers is work in their size,
            // bounded by the steps left while it is done.
            ScriptWork work = workLeft();
            ScriptValue result = ScriptArithmetic::binary(node.op, left, right, &work);
            chargeWork(work);
            return result;
        } catch (const ScriptWork::Exceeded&) {
            failStepLimit();
        } catch (const std::domain_error& error) {
            fail(node.line, error.what());
        }
    }
    case ScriptNodeKind::And:
        return condition(*node.children[0]) && condition(*node.children[1]);
    case ScriptNodeKind::Or:
        return condition(*node.children[0]) || condition(*node.children[1]);
    case ScriptNodeKind::Conditional:
        return eval(*node.children[condition(*node.children[0]) ? 1 : 2]);
    case ScriptNodeKind::Assign:
        return assign(node, true);
    case ScriptNodeKind::ShareAssign:
        return shareAssign(node);
    case ScriptNodeKind::PreIncrement:
    case ScriptNodeKind::PostIncrement:
        return incrementOf(node, true);
    case ScriptNodeKind::CallName:
    case ScriptNodeKind::CallValue:
        return callNode(node);
    case ScriptNodeKind::Index:
        return index(node);
    default:
        fail(node.line, "not an expression");
    }
}

// An expression statement's value is dropped: assignments and increments
// then build no copy of their result.
void ScriptInterpreter::evalDiscarding(const ScriptNode& node)
{
    switch (node.kind) {
    case ScriptNodeKind::Assign:
        assign(node, false);
        return;
    case ScriptNodeKind::PreIncrement:
    case ScriptNodeKind::PostIncrement:
        incrementOf(node, false);
        return;
    default:
        eval(node);
    }
}

ScriptValue& ScriptInterpreter::lvalue(const ScriptNode& node)
{
    if (node.kind == ScriptNodeKind::Identifier) {
        if (ScriptValue* variable = findVariable(node.symbol))
            return *variable;
        fail(node.line, "unknown name '" + symbols_.name(node.symbol) + "'");
    }
    if (node.kind == ScriptNodeKind::CallName && node.flag)
        return attribute(node);
    if (node.kind != ScriptNodeKind::Index)
        fail(node.line, "only a variable or an element of one can be assigned");
    // The key first: evaluating it may change the container.
    ScriptValue key = eval(*node.children[1]);
    ScriptValue& container = lvalue(*node.children[0]);
    if (container.type() == ScriptType::Vector) {
        ScriptVector& vector = *container.as<std::shared_ptr<ScriptVector>>();
        if (!key.isInteger())
            fail(node.line, "a Vector's index is an integer, not a " + typeName(key));
        const std::uint64_t at = key.integerBits();
        if (at >= vector.size())
            fail(node.line,
                "index " + key.toString() + " out of range (size " + std::to_string(vector.size()) + ")");
        return vector[at];
    }
    if (container.type() == ScriptType::Map) {
        if (key.type() != ScriptType::String)
            fail(node.line, "a Map's key is a string, not a " + typeName(key));
        ScriptMap& map = *container.as<std::shared_ptr<ScriptMap>>();
        chargeKey(key.string(), map.size());
        if (map.find(key.string()) == map.end())
            checkContainerSize(map.size() + 1);
        return map[key.string()];
    }
    fail(node.line, "cannot assign to an element of a " + typeName(container));
}

ScriptValue ScriptInterpreter::assign(const ScriptNode& node, bool wantResult)
{
    // The right side first, as C++ orders an assignment.
    ScriptValue value = eval(*node.children[1]);
    if (!node.flag) {
        value = copyForStore(value);
        ScriptValue& target = lvalue(*node.children[0]);
        // A number assigned to a variable holding a number keeps the
        // variable's type, converted as C++ converts it (x = 2.5 leaves an
        // int x at 2); anything else replaces the value and its type.
        if (isNumber(target) && isNumber(value) && target.type() != value.type()) {
            try {
                value = ScriptArithmetic::convert(value, target.type());
            } catch (const std::domain_error& error) {
                fail(node.line, error.what());
            }
        }
        target = std::move(value);
        return wantResult ? charged(target) : ScriptValue();
    }
    ScriptValue& target = lvalue(*node.children[0]);
    if (node.op == ScriptTokenKind::Plus && target.type() == ScriptType::String
        && value.type() == ScriptType::Char) {
        // A character appended to a text, as s += s[0] does.
        checkStringSize(target.string().size() + 1);
        target.string() += value.as<ScriptChar>().value;
        return wantResult ? charged(target) : ScriptValue();
    }
    if (node.op == ScriptTokenKind::Plus && target.type() == ScriptType::String
        && value.type() == ScriptType::String) {
        // Appended in place: building a text piece by piece stays linear,
        // and only the new bytes cost steps.
        checkStringSize(target.string().size() + value.string().size());
        chargeString(value.string().size());
        target.string() += value.string();
        return wantResult ? charged(target) : ScriptValue();
    }
    try {
        ScriptValue result = ScriptArithmetic::binary(node.op, target, value);
        // A compound assignment keeps the target's type, as in C++.
        if (target.isArithmetic() && result.isArithmetic() && result.type() != target.type())
            result = ScriptArithmetic::convert(result, target.type());
        target = std::move(result);
    } catch (const std::domain_error& error) {
        fail(node.line, error.what());
    }
    return wantResult ? charged(target) : ScriptValue();
}

// x := y makes the name x stand for y's container rather than a copy.
// It rebinds the name and stores into nothing else: a loop's variable
// that stood for a Vector's element stands for the new value from then
// on, and the element keeps its own. Were the element given the shared
// container, a Vector could come to hold itself, or a chain of Vectors
// each holding the last grow without the nesting limit ever seeing it.
ScriptValue ScriptInterpreter::shareAssign(const ScriptNode& node)
{
    ScriptValue value = eval(*node.children[1]);
    const int symbol = node.children[0]->symbol;
    const auto first = locals_.begin() + static_cast<std::ptrdiff_t>(frameBase_);
    for (auto it = locals_.end(); it != first;) {
        --it;
        if (it->symbol != symbol)
            continue;
        if (it->bound()) {
            it->element = Local::kNoElement;
            it->value = std::move(value);
            return it->value;
        }
        ScriptValue& target = slotOf(*it);
        target = std::move(value);
        return target;
    }
    ScriptValue& target = lvalue(*node.children[0]);
    target = std::move(value);
    return target;
}

// An operator with an object of a script class on either side is the
// function of its name (def `==`(a, b)), if the script defined one.
ScriptValue ScriptInterpreter::operatorCall(const ScriptNode& node, const ScriptValue& left, const ScriptValue& right)
{
    ScriptValue args[2] = { left, right };
    const std::string spelling = ScriptArithmetic::spelling(node.op);
    const int symbol = symbols_.intern(spelling);
    const auto at = static_cast<std::size_t>(symbol);
    if (at < functions_.size() && !functions_[at].empty()
        && chooseOverload(functions_[at], spelling, args, node.line, true))
        return dispatch(symbol, spelling, args, node.line);
    try {
        ScriptWork work = workLeft();
        ScriptValue result = ScriptArithmetic::binary(node.op, left, right, &work);
        chargeSteps(1 + work.done);
        return result;
    } catch (const ScriptWork::Exceeded&) {
        failStepLimit();
    } catch (const std::domain_error& error) {
        fail(node.line, error.what());
    }
}

ScriptValue ScriptInterpreter::incrementOf(const ScriptNode& node, bool wantResult)
{
    ScriptValue& target = lvalue(*node.children[0]);
    const bool up = node.op == ScriptTokenKind::PlusPlus;
    ScriptValue before;
    if (wantResult && node.kind == ScriptNodeKind::PostIncrement)
        before = target;
    try {
        ScriptArithmetic::increment(target, up);
    } catch (const std::domain_error& error) {
        fail(node.line, error.what());
    }
    if (!wantResult)
        return ScriptValue();
    return node.kind == ScriptNodeKind::PostIncrement ? before : target;
}

ScriptValue ScriptInterpreter::index(const ScriptNode& node)
{
    ScriptValue containerTemporary;
    ScriptValue keyTemporary;
    const ScriptValue& container = evalRef(*node.children[0], containerTemporary);
    const ScriptValue& key = evalRef(*node.children[1], keyTemporary);
    switch (container.type()) {
    case ScriptType::Vector: {
        const ScriptVector& vector = *container.as<std::shared_ptr<ScriptVector>>();
        if (!key.isInteger())
            fail(node.line, "a Vector's index is an integer, not a " + typeName(key));
        const std::uint64_t at = key.integerBits();
        if (at >= vector.size())
            fail(node.line,
                "index " + key.toString() + " out of range (size " + std::to_string(vector.size()) + ")");
        return charged(vector[at]);
    }
    case ScriptType::Map: {
        if (key.type() != ScriptType::String)
            fail(node.line, "a Map's key is a string, not a " + typeName(key));
        ScriptMap& map = *container.as<std::shared_ptr<ScriptMap>>();
        chargeKey(key.string(), map.size());
        // As C++'s operator[]: a missing key is added with a null value.
        const auto it = map.find(key.string());
        if (it != map.end())
            return charged(it->second);
        checkContainerSize(map.size() + 1);
        map.emplace(key.string(), ScriptValue());
        return ScriptValue();
    }
    case ScriptType::String: {
        const std::string& text = container.string();
        if (!key.isInteger())
            fail(node.line, "a string's index is an integer, not a " + typeName(key));
        const std::uint64_t at = key.integerBits();
        if (at >= text.size())
            fail(node.line,
                "index " + key.toString() + " out of range (size " + std::to_string(text.size()) + ")");
        return ScriptValue(ScriptChar { text[at] });
    }
    default:
        fail(node.line, "cannot index a " + typeName(container));
    }
}

ScriptValue ScriptInterpreter::interpolate(const ScriptNode& node)
{
    std::string text;
    for (const auto& child : node.children) {
        ScriptValue temporary;
        const ScriptValue& part = evalRef(*child, temporary);
        if (part.type() == ScriptType::String) {
            chargeString(text.size() + part.string().size());
            text += part.string();
        } else {
            const std::string piece = textOf(part);
            chargeString(text.size() + piece.size());
            text += piece;
        }
    }
    return text;
}

ScriptValue ScriptInterpreter::makeLambda(const ScriptNode& node)
{
    const ScriptFunctionDef& def = *node.function;
    auto callable = std::make_shared<ScriptCallable>();
    callable->name = def.name;
    for (const std::string& typeName : def.typeNames)
        callable->params.push_back(typeName.empty() ? ScriptParamType {} : typeFromName(typeName, node.line));
    callable->def = node.function;
    // Shared, not copied: the lambda and the scope see each other's
    // changes to a captured variable.
    callable->cells.reserve(def.captures.size());
    for (const int symbol : def.captures)
        callable->cells.push_back(captureCell(symbol, node.line));
    return ScriptValue(std::make_shared<const ScriptFunction>(std::move(callable), def.name));
}
