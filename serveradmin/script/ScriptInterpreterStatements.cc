// The evaluator's statements: blocks, declarations, loops, try and throw.

#include "ScriptInterpreter.h"

#include <stdexcept>
#include <unordered_map>

#include "ScriptArithmetic.h"
#include "ScriptError.h"
#include "ScriptFunctionDef.h"
#include "ScriptInstance.h"
#include "ScriptPair.h"
#include "ScriptInterpreterGuards.h"

ScriptInterpreter::Flow ScriptInterpreter::exec(const ScriptNode& node)
{
    line_ = node.line;
    step();
    switch (node.kind) {
    case ScriptNodeKind::Block: {
        ScopeGuard scope(locals_);
        for (const auto& statement : node.children) {
            const Flow flow = exec(*statement);
            if (flow != Flow::Normal)
                return flow;
        }
        return Flow::Normal;
    }
    case ScriptNodeKind::ExprStatement:
        if (node.flag)
            completion_ = eval(*node.children[0]);
        else
            evalDiscarding(*node.children[0]);
        return Flow::Normal;
    case ScriptNodeKind::VarDecl: {
        ScriptValue value;
        if (node.children[0])
            value = copyForStore(eval(*node.children[0]));
        declare(node.symbol, std::move(value), node.flag);
        return Flow::Normal;
    }
    case ScriptNodeKind::Def:
        defineFunction(node);
        return Flow::Normal;
    case ScriptNodeKind::If:
        if (condition(*node.children[0]))
            return exec(*node.children[1]);
        if (node.children[2])
            return exec(*node.children[2]);
        return Flow::Normal;
    case ScriptNodeKind::While:
        while (condition(*node.children[0])) {
            const Flow flow = execLoopBody(*node.children[1]);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Return)
                return flow;
        }
        return Flow::Normal;
    case ScriptNodeKind::For: {
        ScopeGuard scope(locals_);
        if (node.children[0])
            exec(*node.children[0]);
        for (;;) {
            if (node.children[1] && !condition(*node.children[1]))
                break;
            const Flow flow = execLoopBody(*node.children[3]);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Return)
                return flow;
            if (node.children[2])
                evalDiscarding(*node.children[2]->children[0]);
        }
        return Flow::Normal;
    }
    case ScriptNodeKind::RangeFor:
        return execRangeFor(node);
    case ScriptNodeKind::Break:
        return Flow::Break;
    case ScriptNodeKind::Continue:
        return Flow::Continue;
    case ScriptNodeKind::Return:
        returned_ = node.children[0] ? eval(*node.children[0]) : ScriptValue();
        return Flow::Return;
    case ScriptNodeKind::Try:
        return execTry(node);
    case ScriptNodeKind::Switch:
        return execSwitch(node);
    case ScriptNodeKind::Class:
        declareClass(node);
        return Flow::Normal;
    case ScriptNodeKind::Attr:
        declareAttribute(node.value.string(), symbols_.name(node.symbol), node.line);
        return Flow::Normal;
    case ScriptNodeKind::Throw: {
        ScriptValue value = eval(*node.children[0]);
        // The text of a thrown container is as long as its elements.
        std::string description = textOf(value);
        chargeSteps(1 + description.size() / 16);
        ScriptError error(*file_, node.line, std::move(description));
        error.setThrown(std::make_shared<const ScriptValue>(std::move(value)));
        throw error;
    }
    default:
        fail(node.line, "not a statement");
    }
}

// for (x : range) over a Vector's elements, a Map's pairs (first, second)
// or anything that answers empty, front and pop_front.
ScriptInterpreter::Flow ScriptInterpreter::execRangeFor(const ScriptNode& node)
{
    ScriptValue range = eval(*node.children[0]);
    // The loop variable is the Vector's element itself, as the language
    // has it: the body's changes to it are the Vector's. A Map's pairs
    // are read-only copies.
    bool bindElements = true;
    if (range.type() == ScriptType::Map) {
        bindElements = false;
        // Held here, so the loop's body may change or drop the variable;
        // the pairs are taken first, as the body may change the Map.
        const std::shared_ptr<ScriptMap> map = range.as<std::shared_ptr<ScriptMap>>();
        std::vector<ScriptValue> pairs;
        checkBudget(map->size() * sizeof(ScriptValue));
        pairs.reserve(map->size());
        for (const auto& [key, value] : *map) {
            // Each pair copies its key and its value: work and data in
            // their size.
            chargeCopy(key.size(), 1);
            pairs.emplace_back(std::make_shared<const ScriptPair>(ScriptPair { ScriptValue(key), charged(value) }));
        }
        range = ScriptValue(std::make_shared<ScriptVector>(std::move(pairs)));
    }
    if (range.type() != ScriptType::Vector)
        return execRangeProtocol(node, std::move(range));
    const std::shared_ptr<ScriptVector> elements = range.as<std::shared_ptr<ScriptVector>>();
    for (std::size_t i = 0; i < elements->size(); ++i) {
        ScopeGuard scope(locals_);
        // An index past 32 bits (no budget lets a Vector grow so long)
        // would be a copy.
        if (bindElements && i < Local::kNoElement)
            locals_.push_back(Local { node.symbol, elements, static_cast<std::uint32_t>(i) });
        else
            locals_.push_back(Local { node.symbol, charged((*elements)[i]) });
        const Flow flow = execLoopBody(*node.children[1]);
        if (flow == Flow::Break)
            break;
        if (flow == Flow::Return)
            return flow;
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::execRangeProtocol(const ScriptNode& node, ScriptValue range)
{
    const int empty = symbols_.intern("empty");
    const int front = symbols_.intern("front");
    const int popFront = symbols_.intern("pop_front");
    const auto has = [this](int symbol) {
        return static_cast<std::size_t>(symbol) < functions_.size()
            && !functions_[static_cast<std::size_t>(symbol)].empty();
    };
    if (!has(empty) || !has(front) || !has(popFront))
        fail(node.line, "cannot loop over a " + typeName(range));
    // Each call gets its own copy of the range: a script function takes
    // its arguments over, and a C++ one may convert them in place.
    const auto fits = [this, &range, &node](int symbol, std::string_view name) {
        ScriptValue self = range;
        return chooseOverload(
                   functions_[static_cast<std::size_t>(symbol)], name, std::span(&self, 1), node.line, true)
            != nullptr;
    };
    const auto call = [this, &range, &node](int symbol, std::string_view name) {
        ScriptValue self = range;
        return dispatch(symbol, name, std::span(&self, 1), node.line);
    };
    // A value that answers empty alone (a string) is no range: all three
    // must take it before the loop starts.
    if (!fits(front, "front") || !fits(popFront, "pop_front"))
        fail(node.line, "cannot loop over a " + typeName(range));
    for (;;) {
        if (!fits(empty, "empty"))
            fail(node.line, "cannot loop over a " + typeName(range));
        const ScriptValue done = call(empty, "empty");
        if (done.type() != ScriptType::Bool || done.as<bool>())
            break;
        ScopeGuard scope(locals_);
        locals_.push_back(Local { node.symbol, copyForStore(call(front, "front")) });
        const Flow flow = execLoopBody(*node.children[1]);
        if (flow == Flow::Break)
            break;
        if (flow == Flow::Return)
            return flow;
        call(popFront, "pop_front");
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::execTry(const ScriptNode& node)
{
    const ScriptNode* finally = node.children.back().get();
    Flow flow = Flow::Normal;
    try {
        try {
            flow = exec(*node.children[0]);
        } catch (const ScriptError& error) {
            // A limit ends the evaluation: no handler and no finally runs.
            if (error.fatal())
                throw;
            ScriptValue caught;
            if (error.thrown())
                caught = *error.thrown();
            else {
                // Its text is copied in, as a string's would be.
                chargeCopy(error.description().size(), 0);
                caught = ScriptCaughtError { error.description() };
            }
            const ScriptNode* handler = nullptr;
            for (std::size_t i = 1; i + 1 < node.children.size() && !handler; ++i) {
                if (catches(*node.children[i], caught))
                    handler = node.children[i].get();
            }
            if (!handler)
                throw;
            ScopeGuard scope(locals_);
            if (handler->symbol >= 0)
                locals_.push_back(Local { handler->symbol, std::move(caught) });
            flow = exec(*handler->children[1]);
        }
    } catch (const ScriptError& error) {
        if (finally && !error.fatal())
            exec(*finally);
        throw;
    }
    if (finally) {
        // A function the finally block calls returns through returned_ as
        // well, so the value of a return pending from the try block or its
        // handler is kept aside until the finally block is done.
        ScriptValue pending;
        if (flow == Flow::Return)
            pending = std::move(returned_);
        // What the finally block does with the flow wins, as a return in
        // it would.
        const Flow after = exec(*finally);
        if (after != Flow::Normal)
            return after;
        if (flow == Flow::Return)
            returned_ = std::move(pending);
    }
    return flow;
}

// A handler takes the value if its type (when it names one) fits and its
// guard (when it has one) holds with the value bound to its name.
bool ScriptInterpreter::catches(const ScriptNode& handler, const ScriptValue& caught)
{
    if (!handler.value.isNull() && typeName(caught) != handler.value.string())
        return false;
    if (!handler.children[0])
        return true;
    ScopeGuard scope(locals_);
    if (handler.symbol >= 0)
        locals_.push_back(Local { handler.symbol, caught });
    return condition(*handler.children[0]);
}

// The labels are tried in their order: the first case equal to the value,
// or the default if it comes first, starts the run, which goes on through
// the labels after it until a break. A default before a case that matches
// thus runs first and falls into it.
ScriptInterpreter::Flow ScriptInterpreter::execSwitch(const ScriptNode& node)
{
    const ScriptValue value = eval(*node.children[0]);
    std::size_t start = 0;
    for (std::size_t i = 1; i < node.children.size() && start == 0; ++i) {
        const ScriptNode& label = *node.children[i];
        if (!label.children[0]) {
            start = i;
            break;
        }
        ScriptValue temporary;
        const ScriptValue& candidate = evalRef(*label.children[0], temporary);
        ScriptWork work = workLeft();
        bool equal = false;
        try {
            equal = ScriptArithmetic::equal(value, candidate, &work);
        } catch (const ScriptWork::Exceeded&) {
            failStepLimit();
        } catch (const std::domain_error& error) {
            fail(label.line, error.what());
        }
        chargeSteps(1 + work.done);
        if (equal)
            start = i;
    }
    if (start == 0)
        return Flow::Normal;
    for (std::size_t i = start; i < node.children.size(); ++i) {
        const Flow flow = exec(*node.children[i]->children[1]);
        if (flow == Flow::Break)
            return Flow::Normal;
        if (flow != Flow::Normal)
            return flow;
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::execLoopBody(const ScriptNode& body)
{
    const Flow flow = exec(body);
    return flow == Flow::Continue ? Flow::Normal : flow;
}

void ScriptInterpreter::declare(int symbol, ScriptValue value, bool global)
{
    if (!global) {
        locals_.push_back(Local { symbol, std::move(value) });
        return;
    }
    const auto at = static_cast<std::size_t>(symbol);
    if (globals_.size() <= at)
        globals_.resize(at + 1);
    if (!globals_[at])
        globals_[at] = std::make_shared<ScriptValue>();
    *globals_[at] = std::move(value);
}

void ScriptInterpreter::defineFunction(const ScriptNode& node)
{
    const ScriptFunctionDef& def = *node.function;
    if (!def.className.empty() && classId(def.className) < 0)
        fail(node.line, "unknown class '" + def.className + "'");
    auto callable = std::make_shared<ScriptCallable>();
    for (const std::string& typeName : def.typeNames)
        callable->params.push_back(typeName.empty() ? ScriptParamType {} : typeFromName(typeName, node.line));
    callable->def = node.function;
    // A new definition is compared with every overload the name has.
    const int symbol = symbols_.find(def.name);
    if (symbol >= 0 && static_cast<std::size_t>(symbol) < functions_.size())
        chargeOverloads(functions_[static_cast<std::size_t>(symbol)].size());
    addFunction(def.name, std::move(callable));
}

ScriptParamType ScriptInterpreter::typeFromName(const std::string& name, int line)
{
    static const std::unordered_map<std::string_view, ScriptType> kBuiltIn = {
        { "bool", ScriptType::Bool },
        { "int", ScriptType::Int },
        { "int32_t", ScriptType::Int },
        { "unsigned", ScriptType::UInt },
        { "unsigned int", ScriptType::UInt },
        { "uint32_t", ScriptType::UInt },
        { "long", ScriptType::Long },
        { "long long", ScriptType::Long },
        { "int64_t", ScriptType::Long },
        { "unsigned long", ScriptType::ULong },
        { "unsigned long long", ScriptType::ULong },
        { "uint64_t", ScriptType::ULong },
        { "size_t", ScriptType::ULong },
        { "double", ScriptType::Double },
        { "string", ScriptType::String },
        { "char", ScriptType::Char },
        { "Vector", ScriptType::Vector },
        { "Map", ScriptType::Map },
        { "Function", ScriptType::Function },
    };
    if (const auto it = kBuiltIn.find(name); it != kBuiltIn.end())
        return ScriptParamType { false, it->second };
    // The name is compared with every class's, each up to its length.
    chargeSteps(1 + classes_.size() * (1 + name.size() / 16) / kLocalsPerStep);
    if (const int id = classId(name); id >= 0)
        return ScriptParamType { false, ScriptType::Instance, id, false };
    for (std::size_t id = 0; id < objectTypeNames_.size(); ++id) {
        if (objectTypeNames_[id] == name)
            return ScriptParamType { false, ScriptType::Object, static_cast<int>(id), false };
    }
    fail(line, "unknown type '" + name + "'");
}

// A condition is a bool: a number, a string or a container is refused
// rather than taken as true or false, as the language has it.
bool ScriptInterpreter::condition(const ScriptNode& node)
{
    ScriptValue temporary;
    const ScriptValue& value = evalRef(node, temporary);
    if (value.type() != ScriptType::Bool)
        fail(node.line, "condition is a " + typeName(value) + ", not a bool");
    return value.as<bool>();
}
