#include "ScriptInterpreter.h"

#include <time.h> // for clock_gettime

#include <algorithm> // for std::all_of, std::any_of, std::copy, std::min
#include <array>
#include <atomic>
#include <bit> // for std::bit_width, std::has_single_bit
#include <memory>
#include <new> // for std::bad_alloc
#include <optional>
#include <stdexcept> // for std::length_error
#include <string>
#include <string_view>
#include <utility> // for std::move

#include "ScriptArithmetic.h"
#include "ScriptBuildMeter.h"
#include "ScriptCaughtError.h"
#include "ScriptError.h"
#include "ScriptFunction.h"
#include "ScriptFunctionDef.h"
#include "ScriptInstance.h"
#include "ScriptInterpreterGuards.h"
#include "ScriptLanguageFunctions.h"
#include "ScriptLexer.h"
#include "ScriptMeterScope.h"
#include "ScriptPair.h"
#include "ScriptParser.h"
#include "ScriptRange.h"
#include "ScriptStandardLibrary.h"

namespace {

// A value whose copy would allocate or share a block: a string longer
// than fits inside it, an error's text, anything held by pointer.
bool holdsBlocks(const ScriptValue& value)
{
    switch (value.type()) {
    case ScriptType::String:
        return value.string().capacity() > std::string().capacity();
    case ScriptType::Vector:
    case ScriptType::Map:
    case ScriptType::Function:
    case ScriptType::Error:
    case ScriptType::Instance:
    case ScriptType::Range:
    case ScriptType::Pair:
        return true;
    default:
        return false;
    }
}

} // namespace

ScriptInterpreter::ScriptInterpreter(const ScriptLimits& limits)
    : limits_(limits)
    , stepLimit_(limits.maxSteps)
{
    // What the engine keeps from the start is the script's to pay for as
    // well: a script may replace any of it.
    const ScriptMeterScope scope(&meter_);
    file_ = std::make_shared<const std::string>("__EVAL__");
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

std::shared_ptr<ScriptInterpreter> ScriptInterpreter::create(const ScriptLimits& limits)
{
    // Freed wherever the last holder lets go (the engine, or a call in
    // progress when the engine was deleted), perhaps inside another
    // engine's run: its blocks are no one's then, and the meter they
    // would count to is inside the memory being freed.
    const ScriptMeterScope outside(nullptr);
    return std::shared_ptr<ScriptInterpreter>(new ScriptInterpreter(limits), [](ScriptInterpreter* interpreter) {
        const ScriptMeterScope gone(nullptr);
        delete interpreter;
    });
}

ScriptValue ScriptInterpreter::evaluate(std::string_view text, const std::string& fileName)
{
    EntryGuard entry(*this);
    try {
        file_ = std::make_shared<const std::string>(fileName);
        // The tree stays for the functions it defines; what C++ hands the
        // engine to evaluate is the caller's.
        ScriptBuildMeter meter(
            [this](std::size_t bytes) { chargeReading(bytes); }, [this](std::size_t bytes) { checkBudget(bytes); });
        ScriptLexer lexer(text, *file_, 1, &meter);
        ScriptParser parser(lexer.tokenize(), symbols_, file_, limits_.maxNesting, &meter);
        auto program = parser.parseProgram();
        const ScriptNode& block = *program;
        // Functions the text defines refer to their own parts of the tree;
        // keeping every tree keeps whatever else might.
        programs_.push_back(std::move(program));
        return handOut(runStatements(block.children));
    } catch (const ScriptError& error) {
        handOutError(error);
    } catch (const std::bad_alloc&) {
        handOutRefusal();
    }
}

ScriptValue ScriptInterpreter::call(std::string_view name, std::span<ScriptValue> argsGiven)
{
    EntryGuard entry(*this);
    try {
        // The caller's values are copied, not moved into the call's frame,
        // where they hold blocks: those were made outside the meter, and
        // freeing them in here would lower the count by memory the script
        // never had. The controller's calls pass one or two.
        constexpr std::size_t kInlineCopies = 4;
        std::array<ScriptValue, kInlineCopies> inlineCopies;
        std::vector<ScriptValue> heapCopies;
        std::span<ScriptValue> args = argsGiven;
        if (std::any_of(argsGiven.begin(), argsGiven.end(), holdsBlocks)) {
            if (argsGiven.size() <= kInlineCopies) {
                std::copy(argsGiven.begin(), argsGiven.end(), inlineCopies.begin());
                args = std::span<ScriptValue>(inlineCopies.data(), argsGiven.size());
            } else {
                heapCopies.assign(argsGiven.begin(), argsGiven.end());
                args = heapCopies;
            }
        }
        const int symbol = symbols_.find(name);
        const int line = 0;
        if (symbol >= 0) {
            const auto at = static_cast<std::size_t>(symbol);
            if (at < functions_.size() && !functions_[at].empty())
                return handOut(dispatch(symbol, name, args, line));
            if (at < globals_.size() && globals_[at] && globals_[at]->type() == ScriptType::Function)
                return handOut(callFunctionValue(ScriptValue(*globals_[at]), args, line));
        }
        fail(line, "unknown function '" + std::string(name) + "'");
    } catch (const ScriptError& error) {
        handOutError(error);
    } catch (const std::bad_alloc&) {
        handOutRefusal();
    }
}

// What leaves the outermost entry is freed by its caller, where no meter
// is current: a text or error made in here would stay counted to the
// engine for good, and a handler called on every server reply would end
// at the budget for results its caller dropped long ago. The caller gets
// its own copy, made uncounted; the engine keeps what it made, shared
// parts included, until its next run frees it under the meter.
ScriptValue ScriptInterpreter::handOut(ScriptValue result)
{
    if (entries_ > 1 || !holdsBlocks(result))
        return result;
    ScriptValue copy;
    {
        const ScriptMeterScope outside(nullptr);
        copy = result;
    }
    handedOut_ = std::move(result);
    return copy;
}

void ScriptInterpreter::handOutError(const ScriptError& error)
{
    if (entries_ > 1)
        throw;
    std::optional<ScriptError> copy;
    {
        const ScriptMeterScope outside(nullptr);
        copy.emplace(error.file(), error.line(), error.description(), error.fatal());
    }
    copy->setThrown(error.thrown());
    thrownOut_ = error.thrown();
    throw std::move(*copy);
}

void ScriptInterpreter::handOutRefusal()
{
    // A shortage of the process's memory, not a refusal of the meter's, is
    // the caller's as it always was; so is anything inside a nested entry,
    // whose invoke turns it into the limit error.
    if (entries_ > 1 || !meter_.refused())
        throw;
    try {
        failRefused();
    } catch (const ScriptError& error) {
        handOutError(error);
    }
}

ScriptValue ScriptInterpreter::evaluateNested(std::string_view text)
{
    const DepthGuard depth(*this, 0);
    // Reading the text is work in proportion to its length, and its tokens
    // and tree are data the script made, many times the text's size.
    chargeSteps(1 + text.size() / 16);
    const auto file = std::make_shared<const std::string>("__EVAL__");
    ScriptBuildMeter meter(
        [this](std::size_t bytes) { chargeReading(bytes); }, [this](std::size_t bytes) { checkBudget(bytes); });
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
    return std::string(typeNameView(value));
}

std::string_view ScriptInterpreter::typeNameView(const ScriptValue& value) const
{
    if (value.type() == ScriptType::Object)
        return objectTypeNames_[static_cast<std::size_t>(value.as<ScriptObject>().typeId)];
    if (value.type() == ScriptType::Instance)
        return value.as<std::shared_ptr<ScriptInstance>>()->className;
    return scriptTypeName(value.type());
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
    case ScriptType::Range: {
        // A copy walks on by itself, as a copied Range does; what it looks
        // at is not copied, the keys it remembers are.
        const ScriptRange& source = *value.as<std::shared_ptr<ScriptRange>>();
        if (source.nesting() >= depthLeft)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        chargeCopy(source.keyBytes(), 1);
        return ScriptValue(std::make_shared<ScriptRange>(source));
    }
    case ScriptType::Vector: {
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptVector& source = *value.as<std::shared_ptr<ScriptVector>>();
        auto copy = std::make_shared<ScriptVector>();
        checkBudget(source.size() * sizeof(ScriptValue));
        copy->reserve(source.size());
        for (const ScriptValue& element : source) {
            chargeCopy(0, 1);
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
            chargeCopy(key.size(), 1);
            copy->emplace_hint(copy->end(), key, copyForStoreAt(element, depthLeft - 1));
        }
        return ScriptValue(std::move(copy));
    }
    case ScriptType::Instance: {
        if (depthLeft <= 0)
            failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
        const ScriptInstance& source = *value.as<std::shared_ptr<ScriptInstance>>();
        // Its class's name is copied with it, attributes or none.
        chargeCopy(source.className.size(), 1);
        auto copy = std::make_shared<ScriptInstance>();
        copy->classId = source.classId;
        copy->className = source.className;
        for (const auto& [key, element] : source.attributes) {
            chargeCopy(key.size(), 1);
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
        chargeCopy(0, 1);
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

void ScriptInterpreter::checkNesting(int nesting)
{
    if (nesting > limits_.maxNesting)
        failFatal(0, "containers nested deeper than the limit of " + std::to_string(limits_.maxNesting));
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
    if (!charging_)
        return;
    steps_ += bytes / 16;
    checkBudget(bytes);
}

void ScriptInterpreter::chargeReading(std::size_t bytes)
{
    chargeSteps(1 + bytes / 16);
}

void ScriptInterpreter::chargeCopy(std::size_t bytes, std::size_t elements)
{
    if (!charging_) {
        step();
        return;
    }
    const std::uint64_t steps = elements * kStepsPerElementCopied + bytes / 16;
    chargeSteps(steps > 0 ? steps : 1);
    checkBudget(bytes + elements * sizeof(ScriptValue));
}

void ScriptInterpreter::checkBudget(std::size_t bytes)
{
    // Whatever has been freed since, a refusal ends the run: the code that
    // took it was cut short somewhere inside.
    if (meter_.refused())
        failRefused();
    const auto fits = [&] { return bytes <= limits_.maxLiveBytes && meter_.bytes() <= limits_.maxLiveBytes - bytes; };
    if (fits() || !charging_)
        return;
    // Cells no lambda or variable holds any more are not the script's:
    // they go before the script is ended for them.
    pruneCells();
    if (!fits())
        failBudget(meter_.bytes() + std::min(bytes, limits_.maxLiveBytes));
}

std::size_t ScriptInterpreter::refusalLimit() const
{
    const std::size_t slack = limits_.maxStringBytes;
    return limits_.maxLiveBytes > ScriptMemoryMeter::kNoLimit - slack ? ScriptMemoryMeter::kNoLimit
                                                                         : limits_.maxLiveBytes + slack;
}

void ScriptInterpreter::failRefused()
{
    // A block past the budget and its slack was refused (or, where the
    // allocator cannot refuse, made): whatever forgot to pay for it, the
    // script's data would have passed the budget.
    failBudget(std::max(meter_.bytes(), limits_.maxLiveBytes + 1));
}

void ScriptInterpreter::failBudget(std::size_t bytes)
{
    failFatal(0,
        "script data of " + std::to_string(bytes) + " bytes exceeds the budget of "
            + std::to_string(limits_.maxLiveBytes));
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
    // A Vector growing to this many elements may move to an array of
    // twice its size: the largest single block a script's step makes,
    // so it must fit before it is taken. Other containers grow by a node.
    if (elements > 1 && std::has_single_bit(elements - 1))
        checkBudget(elements * 2 * sizeof(ScriptValue));
}

// Copying a long string costs as building it; a loop that copied one
// every round would otherwise run far longer than its steps suggest.
const ScriptValue& ScriptInterpreter::charged(const ScriptValue& value)
{
    // A caught error is its text, copied with it as a string is.
    const std::size_t bytes = value.type() == ScriptType::String ? value.string().size()
        : value.type() == ScriptType::Error                       ? value.as<ScriptCaughtError>().what.size()
                                                                  : 0;
    if (bytes >= 16) {
        chargeSteps(bytes / 16);
        checkBudget(bytes);
    }
    return value;
}

void ScriptInterpreter::chargeSteps(std::uint64_t steps)
{
    if (charging_)
        steps_ += steps - 1;
    step();
}

void ScriptInterpreter::grantSteps(std::uint64_t steps)
{
    stepLimit_ += steps;
}

void ScriptInterpreter::step()
{
    if (++steps_ > nextCheck_) {
        if (steps_ > stepLimit_)
            failFatal(0, "evaluation exceeded the limit of " + std::to_string(stepLimit_) + " steps");
        checkCpuTime();
    }
    // Every statement, call, element copied and walk step passes here:
    // the heap taken since the last one is at most what one step makes.
    if ((charging_ && meter_.exceeds(limits_.maxLiveBytes)) || meter_.refused())
        checkBudget(0);
}

namespace {

std::chrono::nanoseconds clockNow(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return std::chrono::seconds { now.tv_sec } + std::chrono::nanoseconds { now.tv_nsec };
}

} // namespace

void ScriptInterpreter::startRunClock()
{
    runStartCpu_.reset();
    lastCpuLook_.reset();
    nextCheck_ = std::min(stepLimit_, steps_ + kStepsPerClockLook);
}

void ScriptInterpreter::checkCpuTime()
{
    nextCheck_ = std::min(stepLimit_, steps_ + kStepsPerClockLook);
    const std::chrono::nanoseconds coarse = clockNow(CLOCK_MONOTONIC_COARSE);
    if (!lastCpuLook_) {
        lastCpuLook_ = coarse;
        return;
    }
    if (coarse - *lastCpuLook_ < kCpuLookEvery)
        return;
    lastCpuLook_ = coarse;
    const std::chrono::nanoseconds now = clockNow(CLOCK_THREAD_CPUTIME_ID);
    if (!runStartCpu_) {
        runStartCpu_ = now;
        return;
    }
    if (now - *runStartCpu_ > limits_.maxCpuTime) {
        failFatal(0,
            "evaluation exceeded the limit of " + std::to_string(limits_.maxCpuTime.count())
                + " ms of processor time");
    }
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
namespace {

// An error's text is a string the script may catch and keep: held to the
// string limit, however much of a script's value or names it quotes.
std::string heldToLimit(const std::string& description, std::size_t limit)
{
    static constexpr std::string_view kCut = "...";
    if (description.size() <= limit || limit < kCut.size())
        return description.substr(0, limit);
    return description.substr(0, limit - kCut.size()) + std::string(kCut);
}

} // namespace

void ScriptInterpreter::fail(int line, const std::string& description) const
{
    throw ScriptError(*file_, line > 0 ? line : line_, heldToLimit(description, limits_.maxStringBytes));
}

void ScriptInterpreter::failFatal(int line, const std::string& description) const
{
    throw ScriptError(*file_, line > 0 ? line : line_, heldToLimit(description, limits_.maxStringBytes), true);
}
