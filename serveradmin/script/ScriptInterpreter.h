#pragma once

#include <algorithm> // for std::min
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ScriptArithmetic.h"
#include "ScriptCallable.h"
#include "ScriptLimits.h"
#include "ScriptMemoryMeter.h"
#include "ScriptRefusalPause.h"
#include "ScriptNode.h"
#include "ScriptParamType.h"
#include "ScriptSymbols.h"
#include "ScriptValue.h"

class ScriptError;

// The evaluator: walks the parser's trees over the engine's globals,
// functions and registered C++ types. Every error leaves as a
// ScriptError; nothing a script does can crash it or make it abort.
class ScriptInterpreter {
public:
    explicit ScriptInterpreter(const ScriptLimits& limits);
    ~ScriptInterpreter();
    // An interpreter made and freed outside every meter: its own meter
    // lives inside it, and no other engine's count should see it go.
    static std::shared_ptr<ScriptInterpreter> create(const ScriptLimits& limits);
    ScriptInterpreter(const ScriptInterpreter&) = delete;
    ScriptInterpreter& operator=(const ScriptInterpreter&) = delete;

    // The value of the text's last expression statement (null if none).
    ScriptValue evaluate(std::string_view text, const std::string& fileName);
    // Calls the overload of a name that fits the arguments.
    ScriptValue call(std::string_view name, std::span<ScriptValue> args);
    bool hasFunction(std::string_view name) const;
    // The name is a function that code evaluated under that file name
    // defined, every overload of it (or the function value a global
    // holds), and no C++ function shares the name.
    bool definedIn(std::string_view name, std::string_view file) const;

    void addFunction(std::string_view name, std::shared_ptr<ScriptCallable> callable);

    // Registered C++ types: an id per C++ type, a script name, and the
    // base-class pairs with the conversion of an address to the base.
    using BaseConversion = void* (*)(void*);
    int objectTypeId(std::type_index type);
    void nameObjectType(int id, std::string name);
    void addBase(int derived, int base, BaseConversion convert);
    std::string typeName(const ScriptValue& value) const;
    // The same, without a copy: good while the value is.
    std::string_view typeNameView(const ScriptValue& value) const;
    std::string paramTypeName(const ScriptParamType& type) const;

    // A copy fit to be stored in a variable or container: containers are
    // copied deep, at one step per element, and may nest no deeper than
    // the nesting limit.
    ScriptValue copyForStore(const ScriptValue& value);
    // The value's text as to_string gives it, within the string limit and
    // a bound on nesting: a value too long or too deep to write out ends
    // the evaluation with a script error.
    std::string textOf(const ScriptValue& value);
    // Charges the steps a new string of this size costs and enforces the
    // string limit.
    void chargeString(std::size_t bytes);
    void checkStringSize(std::size_t bytes);
    void checkContainerSize(std::size_t elements);
    // Work a C++ function does in proportion to its arguments' size.
    // For the tests of the two backstops: with charging off every step
    // costs one and the budget is checked nowhere, as if each charge had
    // been forgotten; the processor time and the meter's refusals are all
    // that still bound a run.
    void setChargingForTests(bool charging) { charging_ = charging; }
    void chargeSteps(std::uint64_t steps);
    // A copy about to be made of this many bytes (strings and keys) and
    // elements: its steps are charged and the budget checked for its data
    // before any of it is taken. Every copy the engine makes of a value's
    // parts passes here or through charged().
    void chargeCopy(std::size_t bytes, std::size_t elements);
    // The value, its copy paid for: a long string costs as one built.
    const ScriptValue& charged(const ScriptValue& value);
    // A comparison's work may take the steps left to the run and no more;
    // what it did is charged after, and one that passed the limit ends
    // the run with the step limit's error.
    ScriptWork workLeft() const { return ScriptWork { .done = 0, .limit = stepLimit_ - std::min(steps_, stepLimit_) }; }
    void chargeWork(const ScriptWork& work)
    {
        if (work.done > 1)
            chargeSteps(work.done);
    }
    [[noreturn]] void failStepLimit();
    // Finding a key among a Map's keys compares it with up to the
    // logarithm of the Map's size of them, each up to the key's length.
    void chargeKey(const std::string& key, std::size_t mapSize);

    // Where print and puts write, a line a call; nowhere until set.
    void setOutput(std::function<void(const std::string&)> output) { output_ = std::move(output); }
    // The engine's user's code (the log) runs with refusal off, as the
    // functions it registered do.
    void output(const std::string& line) const
    {
        if (output_) {
            const ScriptRefusalPause pause;
            output_(line);
        }
    }

    // For the language's own functions (call, bind, eval and the like).
    // A function value called with arguments, as a script call would.
    ScriptValue callFunction(const ScriptValue& function, std::span<ScriptValue> args);
    // Whether such a call would find an overload that takes the arguments.
    bool callExists(const ScriptValue& function, std::span<ScriptValue> args);
    // Parameters of a function value; -1 where its overloads differ.
    int arity(const ScriptValue& function) const;
    // A text evaluated within the running evaluation: the same globals,
    // steps and limits, one call deeper.
    ScriptValue evaluateNested(std::string_view text);
    // A fresh value of the type of the one given: a class's object made by
    // its constructor without arguments, a container empty, a number 0.
    ScriptValue newOf(const ScriptValue& value);
    // Raises the step limit of the running top-level evaluation or call
    // from C++: a C++ function that hands the script a large amount of
    // data, fetched for it by the user's choice, lets it go through that
    // data as well.
    void grantSteps(std::uint64_t steps);
    // Names the running top-level evaluation or call from C++, with the
    // entries nested in it; no other run of any engine has the same
    // number. A grant meant for once a run is keyed by it.
    std::uint64_t run() const { return run_; }
    const ScriptLimits& limits() const { return limits_; }
    // Steps charged over the engine's life, all its runs together: what
    // the tools that bound the time a step may take divide by.
    std::uint64_t stepsCharged() const { return stepsBefore_ + steps_; }
    // Bytes of heap the engine holds: everything allocated while it ran,
    // for the script or for the C++ the script called, and not yet freed.
    std::size_t liveBytes() const { return meter_.bytes(); }
    // The most it held at once.
    std::size_t peakBytes() const { return meter_.peakBytes(); }
    // The meter that counts them: current while the engine runs, and
    // while C++ registers what the engine keeps.
    ScriptMemoryMeter* meter() { return &meter_; }
    // How deep containers, pairs (and captures of functions) nest in a
    // value that has been through copyForStore, which bounded it.
    static int nestingOf(const ScriptValue& value);
    // Ends the script when values nest deeper than the nesting limit.
    void checkNesting(int nesting);
    // How deep a walk over a value (writing it out)
    // goes before it gives up: values stored are no deeper than the
    // nesting limit, and a temporary wraps them in at most as many
    // levels of literals.
    int walkDepth() const { return 2 * limits_.maxNesting + 2; }

private:
    // Copying an element allocates where a statement seldom does: it
    // costs more steps.
    static constexpr std::uint64_t kStepsPerElementCopied = 8;
    // Variables a lookup may pass over for one step: the few of a
    // usual frame cost nothing beyond the statement's step.
    static constexpr std::size_t kLocalsPerStep = 16;
    // Cells a pass of pruning may look at for one step.
    static constexpr std::size_t kCellsPerStep = 16;
    // Overloads a call's choice or a definition may look at for one step:
    // the few of a usual name cost nothing beyond the call's step.
    static constexpr std::size_t kOverloadsPerStep = 16;

    enum class Flow { Normal, Break, Continue, Return };
    struct Class {
        std::string name;
        std::vector<std::string> attributes;
    };
    // A variable of a block or frame. Its value is its own, or in a cell
    // once a lambda has captured it, or, for a loop over a Vector, the
    // element at an index of the Vector it holds (looked up on every use:
    // the loop's body may grow or shrink the Vector).
    struct Local {
        Local(int symbol, ScriptValue value)
            : symbol(symbol)
            , value(std::move(value))
        {
        }
        Local(int symbol, std::shared_ptr<ScriptValue> cell)
            : symbol(symbol)
            , cell(std::move(cell))
        {
        }
        Local(int symbol, std::shared_ptr<ScriptVector> owner, std::uint32_t element)
            : symbol(symbol)
            , element(element)
            , value(std::move(owner))
        {
        }
        static constexpr std::uint32_t kNoElement = UINT32_MAX;
        bool bound() const { return element != kNoElement; }
        ScriptVector& owner() const { return *value.as<std::shared_ptr<ScriptVector>>(); }
        int symbol;
        // Packed beside the symbol: a call pushes a local per parameter.
        std::uint32_t element = kNoElement;
        ScriptValue value; // the Vector of a loop's element
        std::shared_ptr<ScriptValue> cell;
    };
    struct Base {
        int base;
        BaseConversion convert;
    };
    class PlaceGuard;
    class EntryGuard;
    class ScopeGuard;
    class DepthGuard;
    class FrameGuard;

    Flow exec(const ScriptNode& node);
    Flow execTry(const ScriptNode& node);
    Flow execSwitch(const ScriptNode& node);
    Flow execRangeFor(const ScriptNode& node);
    Flow execRangeProtocol(const ScriptNode& node, ScriptValue range);
    bool catches(const ScriptNode& handler, const ScriptValue& caught);
    Flow execLoopBody(const ScriptNode& body);
    ScriptValue eval(const ScriptNode& node);
    void evalDiscarding(const ScriptNode& node);
    const ScriptValue& evalRef(const ScriptNode& node, ScriptValue& temporary);
    ScriptValue& lvalue(const ScriptNode& node);
    ScriptValue assign(const ScriptNode& node, bool wantResult);
    ScriptValue incrementOf(const ScriptNode& node, bool wantResult);
    ScriptValue index(const ScriptNode& node);
    ScriptValue interpolate(const ScriptNode& node);
    ScriptValue makeLambda(const ScriptNode& node);
    ScriptValue shareAssign(const ScriptNode& node);
    ScriptValue operatorCall(const ScriptNode& node, const ScriptValue& left, const ScriptValue& right);

    // The result or error of an entry, as its caller receives it: from
    // the outermost one, made outside the meter.
    ScriptValue handOut(ScriptValue result);
    [[noreturn]] void handOutError(const ScriptError& error);
    // In a catch of std::bad_alloc at an entry: a refusal of the meter
    // leaves as the budget's error, anything else as it came.
    [[noreturn]] void handOutRefusal();

    void declareClass(const ScriptNode& node);
    void declareAttribute(const std::string& className, const std::string& name, int line);
    int classId(const std::string& name) const; // -1 if none
    ScriptValue newInstance(int classId);
    ScriptValue& attribute(const ScriptNode& node);
    ScriptValue* readAttribute(const ScriptValue& object, int symbol);
    void defineFunction(const ScriptNode& node);
    bool condition(const ScriptNode& node);
    void declare(int symbol, ScriptValue value, bool global);

    ScriptValue callNode(const ScriptNode& node);
    ScriptValue callFunctionValue(const ScriptValue& function, std::span<ScriptValue> args, int line);
    ScriptValue dispatch(int symbol, std::string_view name, std::span<ScriptValue> args, int line);
    ScriptValue dispatchAmong(std::span<const std::shared_ptr<const ScriptCallable>> overloads,
        std::string_view name, std::span<ScriptValue> args, int line);
    // The overload a call would run; null if none takes the arguments,
    // and when quiet, also if the call is ambiguous. Held by the caller: a
    // guard may have replaced it among the function's overloads meanwhile.
    std::shared_ptr<const ScriptCallable> chooseOverload(
        std::span<const std::shared_ptr<const ScriptCallable>> overloads, std::string_view name,
        std::span<ScriptValue> args, int line, bool quiet);
    std::span<const std::shared_ptr<const ScriptCallable>> overloadsOf(const ScriptValue& function) const;
    bool guardHolds(const ScriptCallable& callable, std::span<ScriptValue> args, int line);
    void chargeOverloads(std::size_t overloads)
    {
        if (overloads >= kOverloadsPerStep)
            chargeSteps(overloads / kOverloadsPerStep);
    }
    void checkCallDepth(int line);
    void bindArguments(const ScriptCallable& callable, std::span<ScriptValue> args, bool move);
    ScriptValue runStatements(const std::vector<std::unique_ptr<ScriptNode>>& statements);
    ScriptValue invoke(const ScriptCallable& callable, std::span<ScriptValue> args, int line);
    ScriptValue invokeScript(const ScriptCallable& callable, std::span<ScriptValue> args, int line);
    int matchScore(const ScriptParamType& param, const ScriptValue& value, bool native) const;
    void convertArgument(const ScriptCallable& callable, std::size_t index, ScriptValue& value, int line);
    std::string argumentTypes(std::span<ScriptValue> args) const;
    int baseDistance(int from, int to) const;
    void* toBase(int from, int to, void* address) const;
    ScriptParamType typeFromName(const std::string& name, int line);

    // inContainer, when given, is set when the variable is a loop's
    // element: its address holds only until the Vector next changes.
    ScriptValue* findVariable(int symbol, bool* inContainer = nullptr);
    ScriptValue& slotOf(Local& local) { return local.cell ? *local.cell : local.bound() ? boundElement(local) : local.value; }
    ScriptValue& boundElement(Local& local);
    // The cell a lambda shares a variable through; a plain variable moves
    // into a new one, a loop's element lends a copy of itself.
    std::shared_ptr<ScriptValue> captureCell(int symbol, int line);
    std::shared_ptr<ScriptValue> newCell(ScriptValue value);
    // Frees the cells only the engine still holds.
    void pruneCells();
    // Tokens and nodes of a text being read: work in proportion to
    // their size, charged as they are made.
    void chargeReading(std::size_t bytes);
    // New data of this many bytes is about to be made: if the heap the
    // engine holds and that would pass the budget, the script ends
    // before it is taken.
    void checkBudget(std::size_t bytes);
    [[noreturn]] void failBudget(std::size_t bytes);
    [[noreturn]] void failRefused();
    // Where the meter refuses blocks during a run: the budget and a string's
    // worth more, so that the engine's own checks, which may let a step
    // pass the budget by what it makes, come first.
    [[nodiscard]] std::size_t refusalLimit() const;
    ScriptValue copyForStoreAt(const ScriptValue& value, int depthLeft);
    void step();
    void checkStack();
    [[noreturn]] void fail(int line, const std::string& description) const;
    [[noreturn]] void failFatal(int line, const std::string& description) const;

    // First, so it is the last to go: all the members below free into it.
    ScriptMemoryMeter meter_;
    ScriptLimits limits_;
    ScriptSymbols symbols_;
    std::deque<Local> locals_; // deque: pushing never moves a variable
    std::size_t frameBase_ = 0;
    // By symbol, null where none is declared; each variable stays where it
    // is while others are added.
    // Each is a cell of its own, which lambdas capturing it share.
    std::vector<std::shared_ptr<ScriptValue>> globals_;
    // Every cell of a local variable, held here until nothing else holds
    // it: freeing a value then stops at the cells it reaches, however long
    // a chain of lambdas holding lambdas through their cells grows, and
    // each value is counted once. A lambda stored in a variable it
    // captured holds itself: such a cell lives, counted, until the engine
    // goes, which empties every cell.
    std::vector<std::shared_ptr<ScriptValue>> cells_;
    std::size_t cellsPruneAt_ = 64;
    std::vector<std::vector<std::shared_ptr<const ScriptCallable>>> functions_; // by symbol
    std::vector<std::unique_ptr<ScriptNode>> programs_;
    std::vector<Class> classes_; // by id
    // An object whose attribute is being assigned, held until the next
    // such assignment: it may be a temporary (f().x = 1).
    ScriptValue attributeHolder_;
    std::shared_ptr<const std::string> file_; // of the code running
    ScriptValue completion_;
    ScriptValue returned_;
    // What the last outermost entry handed out, until the next one.
    ScriptValue handedOut_;
    std::shared_ptr<const ScriptValue> thrownOut_;
    std::function<void(const std::string&)> output_;
    std::uint64_t steps_ = 0;
    std::uint64_t stepsBefore_ = 0; // of the runs before this one
    // The processor time backstop. The thread's processor time costs a
    // system call to read, so it is read only where the run has gone on
    // for a while: every few dozen steps a coarse clock (read without
    // one) is looked at, and the processor time when that clock has moved
    // on far enough since the last reading. A short run, as most calls
    // from C++ are, never reads it. The run's processor time counts from
    // its first reading.
    std::optional<std::chrono::nanoseconds> runStartCpu_;
    std::optional<std::chrono::nanoseconds> lastCpuLook_; // on the coarse clock
    // The step count at which step() next looks further than its count:
    // at the step limit, or at the next look at the clocks, whichever
    // comes first; one comparison a step for both.
    bool charging_ = true;
    std::uint64_t nextCheck_ = 0;
    static constexpr std::uint64_t kStepsPerClockLook = 64;
    static constexpr std::chrono::milliseconds kCpuLookEvery { 20 };
    void startRunClock();
    void checkCpuTime();
    std::uint64_t stepLimit_; // the limit's steps and those granted since the outermost entry
    int callDepth_ = 0;
    int line_ = 0; // of the statement running
    int entries_ = 0;
    std::uint64_t run_ = 0;
    // The number of a new top-level run.
    static std::uint64_t nextRun();
    const char* stackBase_ = nullptr;

    std::unordered_map<std::type_index, int> objectTypes_;
    std::vector<std::string> objectTypeNames_;
    std::vector<std::vector<Base>> bases_; // by derived type id
};
