#include "ScriptInterpreter.h"

#include <algorithm> // for std::copy, std::max
#include <atomic>
#include <stdexcept>
#include <utility> // for std::exchange

#include "ScriptArithmetic.h"
#include "ScriptError.h"
#include "ScriptFunction.h"
#include "ScriptFunctionDef.h"
#include "ScriptLexer.h"
#include "ScriptParser.h"
#include "ScriptStandardLibrary.h"

namespace {

// Per-argument ranks of an overload, lower is closer: an untyped script
// parameter fits anything but less closely than an exact type, and a base
// conversion ranks after an arithmetic one, the nearer base first.
constexpr int kNoMatch = -1;
constexpr int kExact = 0;
constexpr int kUntyped = 1;
constexpr int kArithmetic = 2;
constexpr int kBase = 3;
// A null value for a C++ reference fits only so that the call can fail
// with a clear error, and never before any other overload.
constexpr int kNullForReference = 1000;

// Copying an element allocates where a statement seldom does: it costs
// more steps.
constexpr std::uint64_t kStepsPerElementCopied = 8;

// Arguments of a call live here unless there are more.
constexpr std::size_t kInlineArguments = 4;

// How deep containers (and captures of functions) nest in a value that
// has been through copyForStore, which bounded it.
int nestingOf(const ScriptValue& value)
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
    case ScriptType::Function: {
        const auto& callable = value.as<std::shared_ptr<const ScriptFunction>>()->callable();
        return callable ? callable->nesting + 1 : 0;
    }
    default:
        return 0;
    }
}

// Engines may run on several threads (the tests' fuzzers do), so the
// numbers of runs are drawn from one counter for all.
std::uint64_t nextRun()
{
    static std::atomic<std::uint64_t> runs { 0 };
    return ++runs;
}

const char* currentStackAddress()
{
    return static_cast<const char*>(__builtin_frame_address(0));
}

} // namespace

// The file and line of the code running, put back when the code that
// changed them ends, by return or by error.
class ScriptInterpreter::PlaceGuard {
public:
    PlaceGuard(ScriptInterpreter& interpreter, std::shared_ptr<const std::string> file, int line)
        : interpreter_(interpreter)
        , file_(std::exchange(interpreter.file_, std::move(file)))
        , line_(std::exchange(interpreter.line_, line))
    {
    }
    ~PlaceGuard()
    {
        interpreter_.file_ = std::move(file_);
        interpreter_.line_ = line_;
    }
    PlaceGuard(const PlaceGuard&) = delete;
    PlaceGuard& operator=(const PlaceGuard&) = delete;

private:
    ScriptInterpreter& interpreter_;
    std::shared_ptr<const std::string> file_;
    int line_;
};

// The outermost entry from C++ starts the step count and marks where the
// stack began; nested entries (C++ called back from the script) share both.
class ScriptInterpreter::EntryGuard {
public:
    explicit EntryGuard(ScriptInterpreter& interpreter)
        : interpreter_(interpreter)
        , place_(interpreter, interpreter.file_, 0)
        , completion_(std::move(interpreter.completion_))
    {
        if (interpreter_.entries_++ == 0) {
            interpreter_.steps_ = 0;
            interpreter_.stepLimit_ = interpreter_.limits_.maxSteps;
            interpreter_.run_ = nextRun();
            interpreter_.stackBase_ = currentStackAddress();
        }
    }
    ~EntryGuard()
    {
        --interpreter_.entries_;
        interpreter_.completion_ = std::move(completion_);
    }
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;

private:
    ScriptInterpreter& interpreter_;
    PlaceGuard place_;
    ScriptValue completion_;
};

// Variables declared in a block end with it, also when an error unwinds.
class ScriptInterpreter::ScopeGuard {
public:
    explicit ScopeGuard(std::deque<Local>& locals)
        : locals_(locals)
        , size_(locals.size())
    {
    }
    ~ScopeGuard()
    {
        while (locals_.size() > size_)
            locals_.pop_back();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::deque<Local>& locals_;
    std::size_t size_;
};

// A script function's frame: its variables are the only locals it sees.
class ScriptInterpreter::FrameGuard {
public:
    FrameGuard(ScriptInterpreter& interpreter, std::shared_ptr<const std::string> file)
        : interpreter_(interpreter)
        , place_(interpreter, std::move(file), interpreter.line_)
        , scope_(interpreter.locals_)
        , frameBase_(std::exchange(interpreter.frameBase_, interpreter.locals_.size()))
    {
        ++interpreter_.callDepth_;
    }
    ~FrameGuard()
    {
        --interpreter_.callDepth_;
        interpreter_.frameBase_ = frameBase_;
    }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    ScriptInterpreter& interpreter_;
    PlaceGuard place_;
    ScopeGuard scope_;
    std::size_t frameBase_;
};

ScriptInterpreter::ScriptInterpreter(const ScriptLimits& limits)
    : limits_(limits)
    , file_(std::make_shared<const std::string>("__EVAL__"))
    , stepLimit_(limits.maxSteps)
{
    ScriptStandardLibrary::install(*this);
}

ScriptInterpreter::~ScriptInterpreter() = default;

ScriptValue ScriptInterpreter::evaluate(std::string_view text, const std::string& fileName)
{
    EntryGuard entry(*this);
    file_ = std::make_shared<const std::string>(fileName);
    ScriptLexer lexer(text, *file_);
    ScriptParser parser(lexer.tokenize(), symbols_, file_, limits_.maxNesting);
    auto program = parser.parseProgram();
    const ScriptNode& block = *program;
    // Functions the text defines refer to their own parts of the tree;
    // keeping every tree keeps whatever else might.
    programs_.push_back(std::move(program));
    completion_ = ScriptValue();
    for (const auto& statement : block.children) {
        const Flow flow = exec(*statement);
        if (flow == Flow::Return)
            return std::move(returned_);
        if (flow != Flow::Normal)
            fail(statement->line, "break or continue outside a loop");
    }
    return std::move(completion_);
}

ScriptValue ScriptInterpreter::call(std::string_view name, std::span<ScriptValue> args)
{
    EntryGuard entry(*this);
    const int symbol = symbols_.find(name);
    const int line = 0;
    if (symbol >= 0) {
        const auto at = static_cast<std::size_t>(symbol);
        if (at < functions_.size() && !functions_[at].empty())
            return dispatch(symbol, name, args, line);
        if (at < globals_.size() && globals_[at] && globals_[at]->type() == ScriptType::Function)
            return callFunctionValue(ScriptValue(*globals_[at]), args, line);
    }
    fail(line, "unknown function '" + std::string(name) + "'");
}

bool ScriptInterpreter::hasFunction(std::string_view name) const
{
    const int symbol = symbols_.find(name);
    if (symbol < 0)
        return false;
    const auto at = static_cast<std::size_t>(symbol);
    if (at < functions_.size() && !functions_[at].empty())
        return true;
    return at < globals_.size() && globals_[at] && globals_[at]->type() == ScriptType::Function;
}

bool ScriptInterpreter::definedIn(std::string_view name, std::string_view file) const
{
    const auto fromFile = [&](const std::shared_ptr<const ScriptCallable>& callable) {
        return callable && !callable->native && callable->def && callable->def->file
            && *callable->def->file == file;
    };
    const int symbol = symbols_.find(name);
    if (symbol < 0)
        return false;
    const auto at = static_cast<std::size_t>(symbol);
    if (at < functions_.size() && !functions_[at].empty())
        return std::all_of(functions_[at].begin(), functions_[at].end(), fromFile);
    if (at >= globals_.size() || !globals_[at] || globals_[at]->type() != ScriptType::Function)
        return false;
    // A value that names overloads rather than holding one function may
    // name C++ ones: only a function made in the file counts.
    return fromFile(globals_[at]->as<std::shared_ptr<const ScriptFunction>>()->callable());
}

void ScriptInterpreter::addFunction(std::string_view name, std::shared_ptr<ScriptCallable> callable)
{
    const auto symbol = static_cast<std::size_t>(symbols_.intern(name));
    if (functions_.size() <= symbol)
        functions_.resize(symbol + 1);
    callable->name = std::string(name);
    auto& overloads = functions_[symbol];
    // The same parameters again replace the earlier definition, so a
    // script can be evaluated twice.
    for (auto& existing : overloads) {
        if (existing->params == callable->params) {
            existing = std::move(callable);
            return;
        }
    }
    overloads.push_back(std::move(callable));
}

int ScriptInterpreter::objectTypeId(std::type_index type)
{
    const auto [it, inserted] = objectTypes_.try_emplace(type, static_cast<int>(objectTypeNames_.size()));
    if (inserted) {
        objectTypeNames_.emplace_back(type.name());
        bases_.emplace_back();
    }
    return it->second;
}

void ScriptInterpreter::nameObjectType(int id, std::string name)
{
    objectTypeNames_[static_cast<std::size_t>(id)] = std::move(name);
}

void ScriptInterpreter::addBase(int derived, int base, BaseConversion convert)
{
    bases_[static_cast<std::size_t>(derived)].push_back(Base { base, convert });
}

std::string ScriptInterpreter::typeName(const ScriptValue& value) const
{
    if (value.type() == ScriptType::Object)
        return objectTypeNames_[static_cast<std::size_t>(value.as<ScriptObject>().typeId)];
    return std::string(scriptTypeName(value.type()));
}

std::string ScriptInterpreter::paramTypeName(const ScriptParamType& type) const
{
    if (type.any)
        return "any";
    if (type.type == ScriptType::Object)
        return objectTypeNames_[static_cast<std::size_t>(type.objectType)] + (type.pointer ? "*" : "&");
    return std::string(scriptTypeName(type.type));
}

ScriptValue ScriptInterpreter::copyForStore(const ScriptValue& value)
{
    const ScriptType type = value.type();
    // A long string copied costs as one built: a loop storing copies of
    // one would otherwise fill memory in few steps.
    charged(value);
    if (type != ScriptType::Vector && type != ScriptType::Map && type != ScriptType::Function)
        return value;
    return copyForStoreAt(value, limits_.maxNesting);
}

ScriptValue ScriptInterpreter::copyForStoreAt(const ScriptValue& value, int depthLeft)
{
    switch (value.type()) {
    case ScriptType::String:
        return charged(value);
    case ScriptType::Vector: {
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptVector& source = *value.as<std::shared_ptr<ScriptVector>>();
        auto copy = std::make_shared<ScriptVector>();
        copy->reserve(source.size());
        for (const ScriptValue& element : source) {
            chargeSteps(kStepsPerElementCopied);
            copy->push_back(copyForStoreAt(element, depthLeft - 1));
        }
        return ScriptValue(std::move(copy));
    }
    case ScriptType::Map: {
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptMap& source = *value.as<std::shared_ptr<ScriptMap>>();
        auto copy = std::make_shared<ScriptMap>();
        for (const auto& [key, element] : source) {
            chargeSteps(kStepsPerElementCopied);
            copy->emplace_hint(copy->end(), key, copyForStoreAt(element, depthLeft - 1));
        }
        return ScriptValue(std::move(copy));
    }
    case ScriptType::Function: {
        const auto& callable = value.as<std::shared_ptr<const ScriptFunction>>()->callable();
        if (callable && callable->nesting >= depthLeft)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        return value;
    }
    default:
        return value;
    }
}

void ScriptInterpreter::chargeString(std::size_t bytes)
{
    checkStringSize(bytes);
    steps_ += bytes / 16;
}

void ScriptInterpreter::checkStringSize(std::size_t bytes)
{
    if (bytes > limits_.maxStringBytes) {
        failFatal(0,
            "string of " + std::to_string(bytes) + " bytes exceeds the limit of "
                + std::to_string(limits_.maxStringBytes));
    }
}

void ScriptInterpreter::checkContainerSize(std::size_t elements)
{
    if (elements > limits_.maxContainerElements) {
        failFatal(0,
            "container of " + std::to_string(elements) + " elements exceeds the limit of "
                + std::to_string(limits_.maxContainerElements));
    }
}

// Copying a long string costs as building it; a loop that copied one
// every round would otherwise run far longer than its steps suggest.
const ScriptValue& ScriptInterpreter::charged(const ScriptValue& value)
{
    if (value.type() == ScriptType::String && value.string().size() >= 16)
        chargeSteps(value.string().size() / 16);
    return value;
}

void ScriptInterpreter::chargeSteps(std::uint64_t steps)
{
    steps_ += steps - 1;
    step();
}

void ScriptInterpreter::grantSteps(std::uint64_t steps)
{
    stepLimit_ += steps;
}

void ScriptInterpreter::step()
{
    if (++steps_ > stepLimit_)
        failFatal(0, "evaluation exceeded the limit of " + std::to_string(stepLimit_) + " steps");
}

void ScriptInterpreter::checkStack()
{
    const char* here = currentStackAddress();
    const auto used = static_cast<std::size_t>(stackBase_ > here ? stackBase_ - here : here - stackBase_);
    if (used > limits_.maxStackBytes)
        failFatal(0, "calls nested too deeply for the stack");
}

// Errors found below the statement level (a limit, a C++ call) name the
// line of the statement running.
void ScriptInterpreter::fail(int line, const std::string& description) const
{
    throw ScriptError(*file_, line > 0 ? line : line_, description);
}

void ScriptInterpreter::failFatal(int line, const std::string& description) const
{
    throw ScriptError(*file_, line > 0 ? line : line_, description, true);
}

// Statements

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

// Expressions

ScriptValue* ScriptInterpreter::findVariable(int symbol)
{
    const auto first = locals_.begin() + static_cast<std::ptrdiff_t>(frameBase_);
    for (auto it = locals_.end(); it != first;) {
        --it;
        if (it->symbol == symbol)
            return &it->value;
    }
    const auto at = static_cast<std::size_t>(symbol);
    if (at < globals_.size() && globals_[at])
        return globals_[at].get();
    return nullptr;
}

const ScriptValue& ScriptInterpreter::evalRef(const ScriptNode& node, ScriptValue& temporary)
{
    if (node.kind == ScriptNodeKind::Identifier) {
        if (const ScriptValue* variable = findVariable(node.symbol))
            return *variable;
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
        auto vector = std::make_shared<ScriptVector>();
        vector->reserve(node.children.size());
        for (const auto& child : node.children)
            vector->push_back(copyForStore(eval(*child)));
        return ScriptValue(std::move(vector));
    }
    case ScriptNodeKind::MapLiteral: {
        auto map = std::make_shared<ScriptMap>();
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
            ScriptValue key = eval(*node.children[i]);
            if (key.type() != ScriptType::String)
                fail(node.children[i]->line, "a Map's key is a string, not a " + typeName(key));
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
        if (node.op == ScriptTokenKind::Plus && left.type() == ScriptType::String
            && right.type() == ScriptType::String)
            chargeString(left.string().size() + right.string().size());
        try {
            // Comparing containers visits every element: charged after.
            std::uint64_t work = 0;
            ScriptValue result = ScriptArithmetic::binary(node.op, left, right, &work);
            if (work > 1)
                chargeSteps(work);
            return result;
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
        target = std::move(value);
        return wantResult ? charged(target) : ScriptValue();
    }
    ScriptValue& target = lvalue(*node.children[0]);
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
        return std::string(1, text[at]);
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
            const std::string piece = part.toString();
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
    for (const int symbol : def.captures) {
        const ScriptValue* variable = findVariable(symbol);
        if (!variable)
            fail(node.line, "unknown name '" + symbols_.name(symbol) + "' to capture");
        ScriptValue copy = copyForStoreAt(*variable, limits_.maxNesting - 1);
        const int nesting = nestingOf(copy);
        callable->nesting = std::max(callable->nesting, nesting);
        callable->captures.push_back(std::move(copy));
    }
    return ScriptValue(std::make_shared<const ScriptFunction>(std::move(callable), def.name));
}

// Calls

ScriptValue ScriptInterpreter::callNode(const ScriptNode& node)
{
    const bool byValue = node.kind == ScriptNodeKind::CallValue;
    const std::size_t first = byValue ? 1 : 0;
    const std::size_t count = node.children.size() - first;
    ScriptValue inlineArgs[kInlineArguments];
    std::vector<ScriptValue> heapArgs;
    ScriptValue* args = inlineArgs;
    if (count > kInlineArguments) {
        heapArgs.resize(count);
        args = heapArgs.data();
    }
    for (std::size_t i = 0; i < count; ++i)
        args[i] = eval(*node.children[first + i]);
    const std::span<ScriptValue> span(args, count);
    if (byValue)
        return callFunctionValue(eval(*node.children[0]), span, node.line);
    // A variable holding a function comes before a function of that name.
    const auto frameStart = locals_.begin() + static_cast<std::ptrdiff_t>(frameBase_);
    for (auto it = locals_.end(); it != frameStart;) {
        --it;
        if (it->symbol == node.symbol && it->value.type() == ScriptType::Function) {
            const ScriptValue function = it->value;
            return callFunctionValue(function, span, node.line);
        }
    }
    const auto at = static_cast<std::size_t>(node.symbol);
    if (at < functions_.size() && !functions_[at].empty())
        return dispatch(node.symbol, symbols_.name(node.symbol), span, node.line);
    if (at < globals_.size() && globals_[at]) {
        const ScriptValue function = *globals_[at];
        return callFunctionValue(function, span, node.line);
    }
    fail(node.line, "unknown function '" + symbols_.name(node.symbol) + "'");
}

ScriptValue ScriptInterpreter::callFunctionValue(
    const ScriptValue& function, std::span<ScriptValue> args, int line)
{
    if (function.type() != ScriptType::Function)
        fail(line, "a " + typeName(function) + " is not a function");
    const auto& value = function.as<std::shared_ptr<const ScriptFunction>>();
    if (value->callable()) {
        return dispatchAmong(std::span(&value->callable(), 1), value->name(), args, line);
    }
    return dispatch(value->symbol(), value->name(), args, line);
}

ScriptValue ScriptInterpreter::dispatch(
    int symbol, std::string_view name, std::span<ScriptValue> args, int line)
{
    const auto at = static_cast<std::size_t>(symbol);
    if (at >= functions_.size() || functions_[at].empty())
        fail(line, "unknown function '" + std::string(name) + "'");
    return dispatchAmong(functions_[at], name, args, line);
}

// The overload whose every argument fits at least as closely as in any
// other, and one of them more closely; none or several such is an error.
ScriptValue ScriptInterpreter::dispatchAmong(std::span<const std::shared_ptr<const ScriptCallable>> overloads,
    std::string_view name, std::span<ScriptValue> args, int line)
{
    const ScriptCallable* best = nullptr;
    // Ranks of the candidate and of the best so far, on the stack for the
    // usual few arguments.
    int inlineRanks[2 * kInlineArguments];
    std::vector<int> heapRanks;
    int* scores = inlineRanks;
    if (args.size() > kInlineArguments) {
        heapRanks.resize(2 * args.size());
        scores = heapRanks.data();
    }
    int* winning = scores + args.size();
    bool ambiguous = false;
    for (const auto& candidate : overloads) {
        if (candidate->params.size() != args.size())
            continue;
        bool fits = true;
        for (std::size_t i = 0; i < args.size() && fits; ++i) {
            scores[i] = matchScore(candidate->params[i], args[i], candidate->native != nullptr);
            fits = scores[i] != kNoMatch;
        }
        if (!fits)
            continue;
        if (!best) {
            best = candidate.get();
            std::copy(scores, scores + args.size(), winning);
            continue;
        }
        bool better = false;
        bool worse = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            better = better || scores[i] < winning[i];
            worse = worse || scores[i] > winning[i];
        }
        if (better && !worse) {
            best = candidate.get();
            std::copy(scores, scores + args.size(), winning);
            ambiguous = false;
        } else if (better == worse) {
            ambiguous = true;
        }
    }
    if (!best)
        fail(line, "no overload of '" + std::string(name) + "' takes (" + argumentTypes(args) + ")");
    if (ambiguous)
        fail(line, "the call of '" + std::string(name) + "' with (" + argumentTypes(args) + ") is ambiguous");
    // Held for the call: the function may define its name anew meanwhile.
    const std::shared_ptr<const ScriptCallable> chosen = best->shared_from_this();
    return invoke(*chosen, args, line);
}

int ScriptInterpreter::matchScore(const ScriptParamType& param, const ScriptValue& value, bool native) const
{
    if (param.any)
        return kUntyped;
    const ScriptType type = value.type();
    if (param.type == ScriptType::Object) {
        if (type == ScriptType::Null)
            return param.pointer || !native ? kExact : kNullForReference;
        if (type != ScriptType::Object)
            return kNoMatch;
        const int from = value.as<ScriptObject>().typeId;
        if (from == param.objectType)
            return kExact;
        const int distance = baseDistance(from, param.objectType);
        return distance > 0 ? kBase + distance : kNoMatch;
    }
    if (type == param.type)
        return kExact;
    if (native && value.isArithmetic() && param.type <= ScriptType::Double && param.type >= ScriptType::Bool)
        return kArithmetic;
    return kNoMatch;
}

void ScriptInterpreter::convertArgument(
    const ScriptCallable& callable, std::size_t index, ScriptValue& value, int line)
{
    const ScriptParamType& param = callable.params[index];
    if (param.any)
        return;
    if (param.type == ScriptType::Object) {
        if (value.type() != ScriptType::Object) {
            if (param.pointer)
                return; // null, as nullptr
            fail(line,
                "null where '" + callable.name + "' wants a " + paramTypeName(param) + " (argument "
                    + std::to_string(index + 1) + ")");
        }
        ScriptObject& object = value.as<ScriptObject>();
        if (object.typeId != param.objectType) {
            object.address = toBase(object.typeId, param.objectType, object.address);
            object.typeId = param.objectType;
        }
        return;
    }
    if (value.type() == param.type)
        return;
    try {
        value = ScriptArithmetic::convert(value, param.type);
    } catch (const std::domain_error& error) {
        fail(line, error.what());
    }
}

std::string ScriptInterpreter::argumentTypes(std::span<ScriptValue> args) const
{
    std::string text;
    for (const ScriptValue& arg : args) {
        if (!text.empty())
            text += ", ";
        text += typeName(arg);
    }
    return text;
}

// Shortest chain of registered base pairs from one type to another, in
// pairs; 0 when there is none.
int ScriptInterpreter::baseDistance(int from, int to) const
{
    std::vector<int> frontier { from };
    for (int distance = 1; !frontier.empty() && distance <= static_cast<int>(bases_.size()); ++distance) {
        std::vector<int> next;
        for (const int type : frontier) {
            for (const Base& base : bases_[static_cast<std::size_t>(type)]) {
                if (base.base == to)
                    return distance;
                next.push_back(base.base);
            }
        }
        frontier = std::move(next);
    }
    return 0;
}

void* ScriptInterpreter::toBase(int from, int to, void* address) const
{
    // Along a shortest chain, one registered conversion at a time.
    while (from != to) {
        const int distance = baseDistance(from, to);
        for (const Base& base : bases_[static_cast<std::size_t>(from)]) {
            if (base.base == to || (distance > 1 && baseDistance(base.base, to) == distance - 1)) {
                address = base.convert(address);
                from = base.base;
                break;
            }
        }
    }
    return address;
}

ScriptValue ScriptInterpreter::invoke(const ScriptCallable& callable, std::span<ScriptValue> args, int line)
{
    step();
    if (callable.def)
        return invokeScript(callable, args, line);
    for (std::size_t i = 0; i < args.size(); ++i)
        convertArgument(callable, i, args[i], line);
    try {
        return callable.native(*this, args);
    } catch (const ScriptError&) {
        throw;
    } catch (const std::exception& error) {
        // A C++ failure is the script's to catch, what() and all.
        fail(line, error.what());
    } catch (...) {
        fail(line, "a C++ function failed with an exception of unknown type");
    }
}

ScriptValue ScriptInterpreter::invokeScript(
    const ScriptCallable& callable, std::span<ScriptValue> args, int line)
{
    if (callDepth_ >= limits_.maxCallDepth)
        failFatal(line, "calls nested deeper than the limit of " + std::to_string(limits_.maxCallDepth));
    checkStack();
    const ScriptFunctionDef& def = *callable.def;
    FrameGuard frame(*this, def.file);
    for (std::size_t i = 0; i < args.size(); ++i)
        locals_.push_back(Local { def.params[i], std::move(args[i]) });
    for (std::size_t i = 0; i < callable.captures.size(); ++i)
        locals_.push_back(Local { def.captures[i], callable.captures[i] });
    completion_ = ScriptValue();
    for (const auto& statement : def.body->children) {
        const Flow flow = exec(*statement);
        if (flow == Flow::Return)
            return std::move(returned_);
        if (flow != Flow::Normal)
            fail(statement->line, "break or continue outside a loop");
    }
    return std::move(completion_);
}
