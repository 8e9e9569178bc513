#include "ScriptInterpreter.h"

#include <algorithm> // for std::all_of, std::max
#include <atomic>
#include <bit> // for std::bit_width
#include <memory>
#include <stdexcept> // for std::length_error
#include <string>
#include <unordered_set>
#include <utility> // for std::move
#include <variant> // for std::visit

#include "ScriptArithmetic.h"
#include "ScriptBuildMeter.h"
#include "ScriptError.h"
#include "ScriptFunction.h"
#include "ScriptFunctionDef.h"
#include "ScriptInstance.h"
#include "ScriptInterpreterGuards.h"
#include "ScriptLanguageFunctions.h"
#include "ScriptLexer.h"
#include "ScriptPair.h"
#include "ScriptParser.h"
#include "ScriptRange.h"
#include "ScriptStandardLibrary.h"

namespace {

// A Map's entry beside its key and value: the tree node's links and
// colour, as the standard library lays it out.
constexpr std::size_t kMapEntryBytes = sizeof(ScriptValue) + 32;
// A cell shared by a variable and lambdas: its value, its control block
// and the engine's note of it.
constexpr std::size_t kCellBytes = sizeof(ScriptValue) + 16 + sizeof(std::shared_ptr<ScriptValue>);
// The least new data worth counting the live data again for.
constexpr std::size_t kCountInterval = std::size_t { 1 } << 20;

// One count of the live data: the values it has visited, the most it may
// visit (the steps left to the run, 16 values a step), and the
// functions already counted, each of which is counted once however many
// values hold it.
struct CountWalk {
    std::size_t visited = 0;
    std::size_t maxVisits = SIZE_MAX;
    std::unordered_set<const ScriptCallable*> functions;
};

std::size_t mapBytes(const ScriptMap& map, CountWalk& walk, int depthLeft);

bool isEmptyShare(const ScriptValue& value)
{
    return std::visit(
        [](const auto& held) {
            if constexpr (requires { held.get(); })
                return held.get() == nullptr;
            else
                return false;
        },
        value.storage());
}

// The count walks values as deep as they nest; past the bound it gives
// up rather than run the stack out.
void enterCount(int depthLeft)
{
    if (depthLeft <= 0)
        throw std::length_error("values nested too deeply to count their data");
}

std::size_t bytesOf(const ScriptValue& value, CountWalk& walk, int depthLeft)
{
    // Checked as it goes: the walk is the script's work, and stops when
    // the steps it has left are used, not after the whole of it.
    if (++walk.visited > walk.maxVisits)
        throw ScriptWork::Exceeded();
    // The arguments held for a call may have been moved on to the
    // callee's frame, leaving their type with no value behind it.
    if (isEmptyShare(value))
        return 0;
    switch (value.type()) {
    case ScriptType::String:
        return value.string().size();
    case ScriptType::Vector: {
        enterCount(depthLeft);
        const ScriptVector& vector = *value.as<std::shared_ptr<ScriptVector>>();
        std::size_t total = vector.capacity() * sizeof(ScriptValue);
        for (const ScriptValue& element : vector)
            total += bytesOf(element, walk, depthLeft - 1);
        return total;
    }
    case ScriptType::Map:
        enterCount(depthLeft);
        return mapBytes(*value.as<std::shared_ptr<ScriptMap>>(), walk, depthLeft - 1);
    case ScriptType::Instance:
        enterCount(depthLeft);
        return mapBytes(value.as<std::shared_ptr<ScriptInstance>>()->attributes, walk, depthLeft - 1);
    case ScriptType::Function: {
        enterCount(depthLeft);
        const auto& callable = value.as<std::shared_ptr<const ScriptFunction>>()->callable();
        // A function value names one overload or holds its own; one held
        // by many values (a bound function bound again, twice over) is
        // the same memory each time.
        if (!callable || !walk.functions.insert(callable.get()).second)
            return sizeof(ScriptFunction);
        std::size_t total = ScriptInterpreter::functionBytes(*callable);
        for (const ScriptValue& capture : callable->captures)
            total += sizeof(ScriptValue) + bytesOf(capture, walk, depthLeft - 1);
        return total;
    }
    case ScriptType::Error:
        return value.as<ScriptCaughtError>().what.size();
    case ScriptType::Range:
        enterCount(depthLeft);
        return bytesOf(value.as<std::shared_ptr<ScriptRange>>()->keptAlive(), walk, depthLeft - 1);
    case ScriptType::Pair: {
        enterCount(depthLeft);
        const ScriptPair& pair = *value.as<std::shared_ptr<const ScriptPair>>();
        return sizeof(ScriptPair) + bytesOf(pair.first, walk, depthLeft - 1)
            + bytesOf(pair.second, walk, depthLeft - 1);
    }
    default:
        return 0;
    }
}

std::size_t mapBytes(const ScriptMap& map, CountWalk& walk, int depthLeft)
{
    std::size_t total = 0;
    for (const auto& [key, element] : map)
        total += kMapEntryBytes + key.size() + bytesOf(element, walk, depthLeft);
    return total;
}

} // namespace

ScriptInterpreter::ScriptInterpreter(const ScriptLimits& limits)
    : limits_(limits)
    , file_(std::make_shared<const std::string>("__EVAL__"))
    , stepLimit_(limits.maxSteps)
{
    ScriptStandardLibrary::install(*this);
    ScriptLanguageFunctions::install(*this);
    // bind's placeholder: bind(f, _, 2).
    classes_.push_back(Class { "_placeholder", {} });
    declare(symbols_.intern("_"), newInstance(static_cast<int>(classes_.size()) - 1), true);
}

ScriptInterpreter::~ScriptInterpreter()
{
    // A lambda kept in a variable it captured holds its own cell: emptying
    // every cell breaks each such cycle, so nothing a script made outlives
    // the engine.
    for (const auto& cell : cells_)
        *cell = ScriptValue();
    for (const auto& global : globals_) {
        if (global)
            *global = ScriptValue();
    }
}

ScriptValue ScriptInterpreter::evaluate(std::string_view text, const std::string& fileName)
{
    EntryGuard entry(*this);
    file_ = std::make_shared<const std::string>(fileName);
    // The tree stays for the functions it defines, which count it from
    // then on; what C++ hands the engine to evaluate is the caller's.
    ScriptBuildMeter meter([this](std::size_t bytes) { chargeReading(bytes); },
        [this](std::size_t bytes) { readingBytes_ -= bytes; });
    ScriptLexer lexer(text, *file_, 1, &meter);
    ScriptParser parser(lexer.tokenize(), symbols_, file_, limits_.maxNesting, &meter);
    auto program = parser.parseProgram();
    const ScriptNode& block = *program;
    // Functions the text defines refer to their own parts of the tree;
    // keeping every tree keeps whatever else might.
    programs_.push_back(std::move(program));
    return runStatements(block.children);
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

ScriptValue ScriptInterpreter::evaluateNested(std::string_view text)
{
    checkCallDepth(0);
    // Reading the text is work in proportion to its length, and its tokens
    // and tree are data the script made, many times the text's size.
    chargeSteps(1 + text.size() / 16);
    const auto file = std::make_shared<const std::string>("__EVAL__");
    ScriptBuildMeter meter([this](std::size_t bytes) { chargeReading(bytes); },
        [this](std::size_t bytes) { readingBytes_ -= bytes; });
    ScriptLexer lexer(text, *file, 1, &meter);
    ScriptParser parser(lexer.tokenize(), symbols_, file, limits_.maxNesting, &meter);
    // The tree goes with this call: functions it defines own their parts.
    const auto program = parser.parseProgram();
    FrameGuard frame(*this, file);
    // The value the running statement has so far stays its own.
    ScriptValue outer = std::move(completion_);
    ScriptValue result = runStatements(program->children);
    completion_ = std::move(outer);
    return result;
}

ScriptValue ScriptInterpreter::newOf(const ScriptValue& value)
{
    switch (value.type()) {
    case ScriptType::Instance: {
        const std::string& name = value.as<std::shared_ptr<ScriptInstance>>()->className;
        return dispatch(symbols_.intern(name), name, {}, 0);
    }
    case ScriptType::Vector:
        return ScriptValue(std::make_shared<ScriptVector>());
    case ScriptType::Map:
        return ScriptValue(std::make_shared<ScriptMap>());
    case ScriptType::String:
        return ScriptValue(std::string());
    case ScriptType::Char:
        return ScriptValue(ScriptChar {});
    default:
        if (value.isArithmetic())
            return ScriptArithmetic::convert(ScriptValue(std::int32_t { 0 }), value.type());
        fail(0, "cannot make a new " + typeName(value));
    }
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

std::uint64_t ScriptInterpreter::nextRun()
{
    // Engines may run on several threads (the tests' fuzzers do), so the
    // numbers of runs are drawn from one counter for all.
    static std::atomic<std::uint64_t> runs { 0 };
    return ++runs;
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
    // Guarded ones are kept side by side: each guard picks its own cases.
    const auto guarded = [](const ScriptCallable& c) { return c.def && c.def->guard; };
    for (auto& existing : overloads) {
        if (existing->params == callable->params && !guarded(*existing) && !guarded(*callable)) {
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
    if (value.type() == ScriptType::Instance)
        return value.as<std::shared_ptr<ScriptInstance>>()->className;
    return std::string(scriptTypeName(value.type()));
}

std::string ScriptInterpreter::paramTypeName(const ScriptParamType& type) const
{
    if (type.any)
        return "any";
    if (type.type == ScriptType::Object)
        return objectTypeNames_[static_cast<std::size_t>(type.objectType)] + (type.pointer ? "*" : "&");
    if (type.type == ScriptType::Instance)
        return classes_[static_cast<std::size_t>(type.objectType)].name;
    return std::string(scriptTypeName(type.type));
}

ScriptValue ScriptInterpreter::copyForStore(const ScriptValue& value)
{
    const ScriptType type = value.type();
    // A long string copied costs as one built: a loop storing copies of
    // one would otherwise fill memory in few steps.
    charged(value);
    if (type != ScriptType::Vector && type != ScriptType::Map && type != ScriptType::Function
        && type != ScriptType::Instance && type != ScriptType::Range && type != ScriptType::Pair)
        return value;
    return copyForStoreAt(value, limits_.maxNesting);
}

ScriptValue ScriptInterpreter::copyForStoreAt(const ScriptValue& value, int depthLeft)
{
    switch (value.type()) {
    case ScriptType::String:
        return charged(value);
    case ScriptType::Range:
        // A copy walks on by itself, as a copied Range does; the view is
        // small, what it looks at is not copied.
        return ScriptValue(std::make_shared<ScriptRange>(*value.as<std::shared_ptr<ScriptRange>>()));
    case ScriptType::Vector: {
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptVector& source = *value.as<std::shared_ptr<ScriptVector>>();
        auto copy = std::make_shared<ScriptVector>();
        copy->reserve(source.size());
        for (const ScriptValue& element : source) {
            chargeSteps(kStepsPerElementCopied);
            noteAllocation(sizeof(ScriptValue));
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
            noteAllocation(kMapEntryBytes + key.size());
            copy->emplace_hint(copy->end(), key, copyForStoreAt(element, depthLeft - 1));
        }
        return ScriptValue(std::move(copy));
    }
    case ScriptType::Instance: {
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptInstance& source = *value.as<std::shared_ptr<ScriptInstance>>();
        auto copy = std::make_shared<ScriptInstance>();
        copy->classId = source.classId;
        copy->className = source.className;
        for (const auto& [key, element] : source.attributes) {
            chargeSteps(kStepsPerElementCopied);
            noteAllocation(kMapEntryBytes + key.size());
            copy->attributes.emplace_hint(copy->attributes.end(), key, copyForStoreAt(element, depthLeft - 1));
        }
        return ScriptValue(std::move(copy));
    }
    case ScriptType::Pair: {
        // A pair a loop over a Map gives holds the Map's own element; one
        // stored as it is would let the Map come to hold itself, and many
        // copies of it would all point at one large value.
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptPair& source = *value.as<std::shared_ptr<const ScriptPair>>();
        chargeSteps(kStepsPerElementCopied);
        return ScriptValue(std::make_shared<const ScriptPair>(
            ScriptPair { copyForStoreAt(source.first, depthLeft - 1), copyForStoreAt(source.second, depthLeft - 1) }));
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

std::string ScriptInterpreter::textOf(const ScriptValue& value)
{
    // Writing a text out costs a step per 16 bytes, as building one
    // does: the text may grow only as far as the steps left pay for, so
    // a value that holds much (or one element many times) stops at the
    // step limit while it is being written, not after.
    const std::uint64_t stepsLeft = stepLimit_ - std::min(steps_, stepLimit_);
    const std::size_t affordable = stepsLeft > SIZE_MAX / 16 ? SIZE_MAX : stepsLeft * 16 + 15;
    const bool stepsBound = affordable < limits_.maxStringBytes;
    std::string text;
    try {
        text = value.toString(stepsBound ? affordable : limits_.maxStringBytes, walkDepth());
    } catch (const std::length_error& error) {
        if (stepsBound)
            failStepLimit();
        failFatal(0, error.what());
    }
    // The callers charge the text they keep, as any string made.
    return text;
}

void ScriptInterpreter::chargeString(std::size_t bytes)
{
    checkStringSize(bytes);
    steps_ += bytes / 16;
    noteAllocation(bytes);
}

void ScriptInterpreter::chargeReading(std::size_t bytes)
{
    // Counted first: the meter gives these bytes back even when a limit
    // ends the reading here.
    readingBytes_ += bytes;
    chargeSteps(1 + bytes / 16);
    noteAllocation(bytes);
}

void ScriptInterpreter::noteAllocation(std::size_t bytes)
{
    allocatedSinceCount_ += bytes;
    // Counting walks every live value, so it waits until a sixteenth of
    // the budget is new, which keeps its cost in proportion to the data
    // made; or until what was live at the last count and all made since
    // could pass the budget, so the budget is never passed unseen.
    if (allocatedSinceCount_ < std::max(kCountInterval, limits_.maxLiveBytes / 16)
        && liveAtCount_ + allocatedSinceCount_ <= limits_.maxLiveBytes)
        return;
    // Cells no lambda or variable holds any more are not the script's.
    pruneCells();
    std::size_t visited = 0;
    std::size_t live = 0;
    try {
        const std::uint64_t stepsLeft = stepLimit_ - std::min(steps_, stepLimit_);
        live = countLive(&visited, stepsLeft > SIZE_MAX / 16 ? SIZE_MAX : stepsLeft * 16) + bytes;
    } catch (const ScriptWork::Exceeded&) {
        failStepLimit();
    } catch (const std::length_error& error) {
        failFatal(0, error.what());
    }
    liveAtCount_ = live;
    allocatedSinceCount_ = 0;
    if (live > limits_.maxLiveBytes) {
        failFatal(0,
            "script data of " + std::to_string(live) + " bytes exceeds the budget of "
                + std::to_string(limits_.maxLiveBytes));
    }
    // Near the budget every new piece of data is counted: that work is
    // the script's, in steps like any other.
    chargeSteps(1 + visited / 16);
}

std::size_t ScriptInterpreter::functionBytes(const ScriptCallable& callable)
{
    std::size_t total = sizeof(ScriptFunction) + sizeof(ScriptCallable) + callable.name.capacity();
    // A cell's value is counted once, with the engine's cells.
    total += callable.cells.capacity() * sizeof(std::shared_ptr<ScriptValue>);
    total += callable.params.capacity() * sizeof(ScriptParamType);
    // A lambda keeps its tree after the text it came from is gone.
    if (callable.def)
        total += callable.def->treeBytes;
    return total;
}

std::size_t ScriptInterpreter::liveBytes(std::size_t* visited) const
{
    return countLive(visited, SIZE_MAX);
}

std::size_t ScriptInterpreter::countLive(std::size_t* visited, std::size_t maxVisits) const
{
    CountWalk walk;
    walk.maxVisits = maxVisits;
    std::size_t total = 0;
    const int depth = walkDepth();
    for (const auto& global : globals_) {
        if (global)
            total += bytesOf(*global, walk, depth);
    }
    // Every variable's slot, as well as what it holds: a call of many
    // parameters takes that many slots in every frame of a recursion.
    total += locals_.size() * sizeof(Local);
    for (const Local& local : locals_) {
        // A loop's element, as the copy it once was; a captured variable's
        // value is in its cell, counted below.
        if (local.bound()) {
            if (local.element < local.owner().size())
                total += bytesOf(local.owner()[local.element], walk, depth);
        } else {
            total += bytesOf(local.value, walk, depth);
        }
    }
    // Values the evaluator holds on its own stack while it works (the
    // arguments of calls being made, the pairs of loops over Maps): held
    // across a recursion they are as much the script's as its variables.
    for (const std::span<const ScriptValue>& held : held_) {
        total += held.size() * sizeof(ScriptValue);
        for (const ScriptValue& value : held)
            total += bytesOf(value, walk, depth);
    }
    // Cells, reachable or not: a lambda that holds its own cell is still
    // the script's data until the engine goes.
    total += cells_.size() * kCellBytes;
    for (const auto& cell : cells_)
        total += bytesOf(*cell, walk, depth);
    total += bytesOf(completion_, walk, depth) + bytesOf(returned_, walk, depth)
        + bytesOf(attributeHolder_, walk, depth);
    // Definitions outlive the texts that made them.
    for (const auto& overloads : functions_) {
        for (const auto& callable : overloads) {
            if (callable->def)
                total += callable->def->treeBytes;
        }
    }
    total += readingBytes_ + symbols_.bytes();
    if (visited)
        *visited = walk.visited;
    return total;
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
    noteAllocation(sizeof(ScriptValue));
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
    if (value.type() == ScriptType::String && value.string().size() >= 16) {
        chargeSteps(value.string().size() / 16);
        noteAllocation(value.string().size());
    }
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

void ScriptInterpreter::chargeKey(const std::string& key, std::size_t mapSize)
{
    const auto comparisons = static_cast<std::uint64_t>(std::bit_width(mapSize));
    if (key.size() >= 16 || comparisons > 16)
        chargeSteps(1 + comparisons * (1 + key.size() / 16));
}

void ScriptInterpreter::failStepLimit()
{
    steps_ = stepLimit_;
    step();
    // step() has thrown: past the limit is past it.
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
