// The evaluator's classes: declaring a class and its attributes, making
// its objects, and reading and assigning their attributes.

#include "ScriptInterpreter.h"

#include <algorithm> // for std::find

#include "ScriptFunctionDef.h"
#include "ScriptInstance.h"

void ScriptInterpreter::declareClass(const ScriptNode& node)
{
    const std::string& name = symbols_.name(node.symbol);
    if (classId(name) < 0) {
        classes_.push_back(Class { name, {} });
        // The constructor without arguments, which a def of the class's
        // name without parameters replaces.
        const int id = static_cast<int>(classes_.size()) - 1;
        auto callable = std::make_shared<ScriptCallable>();
        callable->native = [id](ScriptInterpreter& interpreter, std::span<ScriptValue>) {
            return interpreter.newInstance(id);
        };
        addFunction(name, std::move(callable));
    }
    for (const auto& member : node.children) {
        line_ = member->line;
        if (member->kind == ScriptNodeKind::Attr)
            declareAttribute(name, symbols_.name(member->symbol), member->line);
        else
            defineFunction(*member);
    }
}

void ScriptInterpreter::declareAttribute(const std::string& className, const std::string& name, int line)
{
    const int id = classId(className);
    if (id < 0)
        fail(line, "unknown class '" + className + "'");
    auto& attributes = classes_[static_cast<std::size_t>(id)].attributes;
    if (std::find(attributes.begin(), attributes.end(), name) != attributes.end())
        return;
    checkContainerSize(attributes.size() + 1);
    attributes.push_back(name);
}

int ScriptInterpreter::classId(const std::string& name) const
{
    for (std::size_t id = 0; id < classes_.size(); ++id) {
        if (classes_[id].name == name)
            return static_cast<int>(id);
    }
    return -1;
}

ScriptValue ScriptInterpreter::newInstance(int id)
{
    const Class& type = classes_[static_cast<std::size_t>(id)];
    // The object holds its class's name: a copy, paid for as a string.
    chargeCopy(type.name.size(), 1);
    auto object = std::make_shared<ScriptInstance>();
    object->classId = id;
    object->className = type.name;
    for (const std::string& name : type.attributes) {
        chargeCopy(name.size(), 1);
        object->attributes.emplace(name, ScriptValue());
    }
    return ScriptValue(std::move(object));
}

// obj.name as a value: the attribute if the object has one of that name.
ScriptValue* ScriptInterpreter::readAttribute(const ScriptValue& object, int symbol)
{
    if (object.type() != ScriptType::Instance)
        return nullptr;
    ScriptMap& attributes = object.as<std::shared_ptr<ScriptInstance>>()->attributes;
    const auto it = attributes.find(symbols_.name(symbol));
    return it == attributes.end() ? nullptr : &it->second;
}

// obj.name as the target of an assignment. An attribute the class did not
// declare is added, as the language allows; it counts against the
// container limit like a Map's key.
ScriptValue& ScriptInterpreter::attribute(const ScriptNode& node)
{
    const ScriptNode& objectNode = *node.children[0];
    ScriptValue* object = nullptr;
    if (objectNode.kind == ScriptNodeKind::Identifier || objectNode.kind == ScriptNodeKind::Index
        || (objectNode.kind == ScriptNodeKind::CallName && objectNode.flag))
        object = &lvalue(objectNode);
    else {
        attributeHolder_ = eval(objectNode);
        object = &attributeHolder_;
    }
    if (object->type() != ScriptType::Instance)
        fail(node.line, "a " + typeName(*object) + " has no attribute '" + symbols_.name(node.symbol) + "'");
    ScriptMap& attributes = object->as<std::shared_ptr<ScriptInstance>>()->attributes;
    const std::string& name = symbols_.name(node.symbol);
    const auto it = attributes.find(name);
    if (it != attributes.end())
        return it->second;
    checkContainerSize(attributes.size() + 1);
    return attributes[name];
}
