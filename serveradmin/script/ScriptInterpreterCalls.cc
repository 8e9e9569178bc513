// The evaluator's calls: finding the overload that fits, converting the
// arguments, and running script and C++ functions.

#include "ScriptInterpreter.h"

#include <algorithm> // for std::any_of, std::copy
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptArithmetic.h"
#include "ScriptError.h"
#include "ScriptFunction.h"
#include "ScriptFunctionDef.h"
#include "ScriptInstance.h"
#include "ScriptInterpreterGuards.h"
#include "ScriptRefusalPause.h"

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

// Arguments of a call live here unless there are more.
constexpr std::size_t kInlineArguments = 4;

} // namespace

ScriptValue ScriptInterpreter::callNode(const ScriptNode& node)
{
    const bool byValue = node.kind == ScriptNodeKind::CallValue;
    const std::size_t first = byValue ? 1 : 0;
    const std::size_t count = node.children.size() - first;
    ScriptValue inlineArgs[kInlineArguments];
    std::vector<ScriptValue> heapArgs;
    ScriptValue* args = inlineArgs;
    if (count > kInlineArguments) {
        // Past the few a call usually has, each argument is work of its
        // own: evaluated here, scored and bound below.
        chargeSteps(count);
        heapArgs.resize(count);
        args = heapArgs.data();
    }
    for (std::size_t i = 0; i < count; ++i)
        args[i] = eval(*node.children[first + i]);
    const std::span<ScriptValue> span(args, count);
    // obj.name is the object's attribute when it has one of that name.
    if (node.flag && count == 1) {
        if (const ScriptValue* attribute = readAttribute(args[0], node.symbol))
            return charged(*attribute);
    }
    if (byValue)
        return callFunctionValue(eval(*node.children[0]), span, node.line);
    // A variable holding a function comes before a function of that name;
    // the frame's variables are searched for it as a name is.
    const auto frameStart = locals_.begin() + static_cast<std::ptrdiff_t>(frameBase_);
    std::size_t searched = 0;
    for (auto it = locals_.end(); it != frameStart;) {
        --it;
        if (++searched % kLocalsPerStep == 0)
            step();
        if (it->symbol == node.symbol && slotOf(*it).type() == ScriptType::Function) {
            const ScriptValue function = slotOf(*it);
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

ScriptValue ScriptInterpreter::callFunction(const ScriptValue& function, std::span<ScriptValue> args)
{
    return callFunctionValue(function, args, line_);
}

std::span<const std::shared_ptr<const ScriptCallable>> ScriptInterpreter::overloadsOf(
    const ScriptValue& function) const
{
    const auto& value = function.as<std::shared_ptr<const ScriptFunction>>();
    if (value->callable())
        return std::span(&value->callable(), 1);
    const auto at = static_cast<std::size_t>(value->symbol());
    if (at >= functions_.size())
        return {};
    return functions_[at];
}

bool ScriptInterpreter::callExists(const ScriptValue& function, std::span<ScriptValue> args)
{
    const auto overloads = overloadsOf(function);
    return chooseOverload(overloads, function.as<std::shared_ptr<const ScriptFunction>>()->name(), args, line_, true)
        != nullptr;
}

int ScriptInterpreter::arity(const ScriptValue& function) const
{
    int found = -1;
    for (const auto& callable : overloadsOf(function)) {
        const int count = static_cast<int>(callable->params.size());
        if (found >= 0 && found != count)
            return -1;
        found = count;
    }
    return found;
}

ScriptValue ScriptInterpreter::dispatch(
    int symbol, std::string_view name, std::span<ScriptValue> args, int line)
{
    const auto at = static_cast<std::size_t>(symbol);
    if (at >= functions_.size() || functions_[at].empty())
        fail(line, "unknown function '" + std::string(name) + "'");
    return dispatchAmong(functions_[at], name, args, line);
}

ScriptValue ScriptInterpreter::dispatchAmong(std::span<const std::shared_ptr<const ScriptCallable>> overloads,
    std::string_view name, std::span<ScriptValue> args, int line)
{
    // Held for the call: the function may define its name anew meanwhile.
    const std::shared_ptr<const ScriptCallable> chosen = chooseOverload(overloads, name, args, line, false);
    return invoke(*chosen, args, line);
}

// The overload whose every argument fits at least as closely as in any
// other, and one of them more closely; none or several such is an error.
// Among overloads that fit equally, one whose guard holds comes before
// one without a guard, and the first defined before later ones.
std::shared_ptr<const ScriptCallable> ScriptInterpreter::chooseOverload(
    std::span<const std::shared_ptr<const ScriptCallable>> overloads, std::string_view name,
    std::span<ScriptValue> args, int line, bool quiet)
{
    chargeOverloads(overloads.size());
    // A guard is script code: it may define this name again, which grows
    // or replaces the very list being walked, and intern new names, which
    // moves the text name may point into. With a guard to run, the walk
    // goes over a copy that keeps every candidate alive, so the choice is
    // among the overloads there were when the call began.
    std::vector<std::shared_ptr<const ScriptCallable>> snapshot;
    std::string nameKept;
    const bool runsGuards = std::any_of(overloads.begin(), overloads.end(), [&args](const auto& candidate) {
        return candidate->def && candidate->def->guard && candidate->params.size() == args.size();
    });
    if (runsGuards) {
        snapshot.assign(overloads.begin(), overloads.end());
        overloads = snapshot;
        nameKept = name;
        name = nameKept;
    }
    const std::shared_ptr<const ScriptCallable>* best = nullptr;
    bool bestGuarded = false;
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
    bool guardFailed = false;
    for (const auto& candidate : overloads) {
        if (candidate->params.size() != args.size())
            continue;
        if (args.size() > kInlineArguments)
            chargeSteps(args.size());
        bool fits = true;
        for (std::size_t i = 0; i < args.size() && fits; ++i) {
            scores[i] = matchScore(candidate->params[i], args[i], candidate->native != nullptr);
            fits = scores[i] != kNoMatch;
        }
        if (!fits)
            continue;
        const bool guarded = candidate->def && candidate->def->guard;
        if (guarded && !guardHolds(*candidate, args, line)) {
            guardFailed = true;
            continue;
        }
        if (!best) {
            best = &candidate;
            bestGuarded = guarded;
            std::copy(scores, scores + args.size(), winning);
            continue;
        }
        bool better = false;
        bool worse = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            better = better || scores[i] < winning[i];
            worse = worse || scores[i] > winning[i];
        }
        if (!better && !worse) {
            // Equally close: a guard that held decides, else the first.
            if (guarded && !bestGuarded) {
                best = &candidate;
                bestGuarded = true;
                ambiguous = false;
            } else if (!guarded && !bestGuarded) {
                ambiguous = true;
            }
        } else if (better && !worse) {
            best = &candidate;
            bestGuarded = guarded;
            std::copy(scores, scores + args.size(), winning);
            ambiguous = false;
        } else if (better == worse) {
            ambiguous = true;
        }
    }
    if (quiet)
        return ambiguous || !best ? nullptr : *best;
    if (!best && guardFailed)
        fail(line, "no guard of '" + std::string(name) + "' holds for (" + argumentTypes(args) + ")");
    if (!best)
        fail(line, "no overload of '" + std::string(name) + "' takes (" + argumentTypes(args) + ")");
    if (ambiguous)
        fail(line, "the call of '" + std::string(name) + "' with (" + argumentTypes(args) + ") is ambiguous");
    return *best;
}

// The guard runs as the function's body would, its parameters bound to
// copies of the arguments, which it cannot change for the call. A guard
// whose value is not a bool does not hold.
bool ScriptInterpreter::guardHolds(const ScriptCallable& callable, std::span<ScriptValue> args, int line)
{
    // A guard is a call: it pays a call's step, whatever its overloads'
    // choice comes to.
    step();
    const DepthGuard depth(*this, line);
    const ScriptFunctionDef& def = *callable.def;
    FrameGuard frame(*this, def.file);
    bindArguments(callable, args, false);
    ScriptValue temporary;
    const ScriptValue& value = evalRef(*def.guard, temporary);
    return value.type() == ScriptType::Bool && value.as<bool>();
}

int ScriptInterpreter::matchScore(const ScriptParamType& param, const ScriptValue& value, bool native) const
{
    if (param.any)
        return kUntyped;
    const ScriptType type = value.type();
    if (param.type == ScriptType::Instance) {
        return type == ScriptType::Instance
                && value.as<std::shared_ptr<ScriptInstance>>()->classId == param.objectType
            ? kExact
            : kNoMatch;
    }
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
    // An error's text: no longer than a string may be (fail() cuts it to
    // the limit), however many arguments there are; what is past the limit
    // is never built. A class name made through eval may be as long as a
    // string: each is cut to a length a reader can take in, so the text
    // costs its arguments' count and not their names' lengths.
    static constexpr std::size_t kQuotedName = 128;
    static constexpr std::string_view kCut = "...";
    std::string text;
    for (const ScriptValue& arg : args) {
        if (text.size() > limits_.maxStringBytes)
            break;
        if (!text.empty())
            text += ", ";
        const std::string_view name = typeNameView(arg);
        const std::string_view shown = name.size() > kQuotedName
            ? name.substr(0, kQuotedName - kCut.size())
            : name;
        text.append(shown.substr(0, limits_.maxStringBytes + 1 - std::min(text.size(), limits_.maxStringBytes)));
        if (shown.size() < name.size())
            text += kCut;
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
    // C++ functions count as script ones do: one that calls back into the
    // engine (for_each, bind, call, a sort's comparison) is a level of
    // recursion like any other.
    const DepthGuard depth(*this, line);
    if (callable.def)
        return invokeScript(callable, args, line);
    for (std::size_t i = 0; i < args.size(); ++i)
        convertArgument(callable, i, args[i], line);
    try {
        if (callable.outside) {
            const ScriptRefusalPause pause;
            return callable.native(*this, args);
        }
        return callable.native(*this, args);
    } catch (const ScriptError&) {
        throw;
    } catch (const std::bad_alloc& error) {
        // The meter's refusal is the budget's limit, which no script
        // catches; a shortage of the process's is a C++ failure as any.
        if (meter_.refused())
            failRefused();
        fail(line, error.what());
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
    const ScriptFunctionDef& def = *callable.def;
    FrameGuard frame(*this, def.file);
    bindArguments(callable, args, true);
    if (def.constructor) {
        // The object the constructor fills in, as this, is its result
        // whatever its body returns.
        const ScriptValue object = newInstance(classId(def.className));
        locals_.push_back(Local { symbols_.intern("this"), object });
        runStatements(def.body->children);
        return object;
    }
    return runStatements(def.body->children);
}

void ScriptInterpreter::checkCallDepth(int line)
{
    if (callDepth_ >= limits_.maxCallDepth)
        failFatal(line, "calls nested deeper than the limit of " + std::to_string(limits_.maxCallDepth));
    checkStack();
}

// The parameters, then a lambda's captured variables (their cells), as
// the frame's first locals;
// moved in for a call, copied for a guard, which must leave them as they
// are for the call after it.
void ScriptInterpreter::bindArguments(const ScriptCallable& callable, std::span<ScriptValue> args, bool move)
{
    const ScriptFunctionDef& def = *callable.def;
    // Each parameter is pushed here and popped with the frame.
    if (args.size() > kInlineArguments)
        chargeSteps(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        locals_.push_back(Local { def.params[i], move ? std::move(args[i]) : charged(args[i]) });
    for (std::size_t i = 0; i < callable.cells.size(); ++i)
        locals_.push_back(Local { def.captures[i], callable.cells[i] });
}

// A body's or a text's statements: the value of its return, else of its
// last expression statement.
ScriptValue ScriptInterpreter::runStatements(const std::vector<std::unique_ptr<ScriptNode>>& statements)
{
    completion_ = ScriptValue();
    for (const auto& statement : statements) {
        const Flow flow = exec(*statement);
        if (flow == Flow::Return)
            return std::move(returned_);
        if (flow != Flow::Normal)
            fail(statement->line, "break or continue outside a loop");
    }
    return std::move(completion_);
}
