// The evaluator's statements: blocks, declarations, loops, try and throw.

#include "ScriptInterpreter.h"

#include <unordered_map>

#include "ScriptError.h"
#include "ScriptFunctionDef.h"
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
    case ScriptNodeKind::RangeFor: {
        const ScriptValue range = eval(*node.children[0]);
        if (range.type() != ScriptType::Vector)
            fail(node.line, "cannot loop over a " + typeName(range));
        // Held here, so the loop's body may change or drop the variable.
        const std::shared_ptr<ScriptVector> elements = range.as<std::shared_ptr<ScriptVector>>();
        for (std::size_t i = 0; i < elements->size(); ++i) {
            ScopeGuard scope(locals_);
            locals_.push_back(Local { node.symbol, charged((*elements)[i]) });
            const Flow flow = execLoopBody(*node.children[1]);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Return)
                return flow;
        }
        return Flow::Normal;
    }
    case ScriptNodeKind::Break:
        return Flow::Break;
    case ScriptNodeKind::Continue:
        return Flow::Continue;
    case ScriptNodeKind::Return:
        returned_ = node.children[0] ? eval(*node.children[0]) : ScriptValue();
        return Flow::Return;
    case ScriptNodeKind::Try: {
        ScriptValue caught;
        try {
            return exec(*node.children[0]);
        } catch (const ScriptError& error) {
            if (error.fatal())
                throw;
            if (error.thrown())
                caught = *error.thrown();
            else
                caught = ScriptCaughtError { error.description() };
        }
        ScopeGuard scope(locals_);
        if (node.symbol >= 0)
            locals_.push_back(Local { node.symbol, std::move(caught) });
        return exec(*node.children[1]);
    }
    case ScriptNodeKind::Throw: {
        ScriptValue value = eval(*node.children[0]);
        // The text of a thrown container is as long as its elements.
        std::string description = value.toString();
        chargeSteps(1 + description.size() / 16);
        ScriptError error(*file_, node.line, std::move(description));
        error.setThrown(std::make_shared<const ScriptValue>(std::move(value)));
        throw error;
    }
    default:
        fail(node.line, "not a statement");
    }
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
        globals_[at] = std::make_unique<ScriptValue>();
    *globals_[at] = std::move(value);
}

void ScriptInterpreter::defineFunction(const ScriptNode& node)
{
    const ScriptFunctionDef& def = *node.function;
    auto callable = std::make_shared<ScriptCallable>();
    for (const std::string& typeName : def.typeNames)
        callable->params.push_back(typeName.empty() ? ScriptParamType {} : typeFromName(typeName, node.line));
    callable->def = node.function;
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
        { "Vector", ScriptType::Vector },
        { "Map", ScriptType::Map },
        { "Function", ScriptType::Function },
    };
    if (const auto it = kBuiltIn.find(name); it != kBuiltIn.end())
        return ScriptParamType { false, it->second };
    for (std::size_t id = 0; id < objectTypeNames_.size(); ++id) {
        if (objectTypeNames_[id] == name)
            return ScriptParamType { false, ScriptType::Object, static_cast<int>(id), false };
    }
    fail(line, "unknown type '" + name + "'");
}

bool ScriptInterpreter::condition(const ScriptNode& node)
{
    ScriptValue temporary;
    const ScriptValue& value = evalRef(node, temporary);
    switch (value.type()) {
    case ScriptType::Bool:
        return value.as<bool>();
    case ScriptType::Int:
    case ScriptType::UInt:
    case ScriptType::Long:
    case ScriptType::ULong:
        return value.integerBits() != 0;
    case ScriptType::Double:
        return value.as<double>() != 0.0;
    default:
        fail(node.line, "condition is a " + typeName(value) + ", not a bool");
    }
}
