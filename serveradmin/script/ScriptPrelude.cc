/*
 * Registers the script language's built-in functions for output, comparison, folding and work on
 * sequences with a library builder. A call reaches a lambda or body function here, which pulls
 * elements one by one from a ScriptSequence, runs the script's function on them through call, and
 * gives results to a Built or to a sink. Script-level operators go through ScriptArithmetic, so
 * built-ins compare and add as script code does. The interpreter passed into a call is the shared
 * state: element and string limits, step and work charges and the copying of stored values go
 * through it.
 */
#include "ScriptPrelude.h"

#include <algorithm> // for std::reverse
#include <cmath> // for std::floor, std::isinf, std::isnan
#include <cstdint>
#include <cstddef> // for SIZE_MAX
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility> // for std::move
#include <vector>

#include "ScriptArithmetic.h"
#include "ScriptFunction.h"
#include "ScriptInterpreter.h"
#include "ScriptLibraryBuilder.h"
#include "ScriptRange.h"
#include "ScriptSequence.h"

namespace {

constexpr ScriptParamType kAny = ScriptLibraryBuilder::kAny;

// A Vector the function builds, element by element, within the element
// limit; each element is stored as a copy, as push_back stores one.
class Built {
public:
    // Starts with an empty Vector of its own, so a source that yields nothing gives an empty
    // Vector, not an empty value.
    explicit Built(ScriptInterpreter& engine)
        : engine_(engine)
        , elements_(std::make_shared<ScriptVector>())
    {
    }
    void add(const ScriptValue& value)
    {
        // Checked with the size the Vector would have after the push, so a refused element is
        // neither copied nor stored.
        engine_.checkContainerSize(elements_->size() + 1);
        elements_->push_back(engine_.copyForStore(value));
    }
    // A value made here and referred to by nothing else: stored as it is.
    void adopt(ScriptValue value)
    {
        engine_.checkContainerSize(elements_->size() + 1);
        elements_->push_back(std::move(value));
    }
    // For rearranging in place, as reverse does. Growth through this reference would bypass the
    // size check in add and adopt.
    ScriptVector& elements() { return *elements_; }
    // Moves the Vector out and leaves elements_ null, so this has to be the last call on a Built.
    ScriptValue take() { return ScriptValue(std::move(elements_)); }

private:
    // A reference, so a Built must not outlive the call that was given this engine.
    ScriptInterpreter& engine_;
    std::shared_ptr<ScriptVector> elements_;
};

// Runs a script function on one argument. The argument is taken by value and gets a slot in a
// local array, because callFunction wants a mutable span. Callers that still need the element pass
// a copy, as filter does; the others move it in, as map does.
ScriptValue call(ScriptInterpreter& engine, const ScriptValue& function, ScriptValue argument)
{
    ScriptValue args[] = { std::move(argument) };
    return engine.callFunction(function, args);
}

// The two-argument form, for folding steps and zip_with. Order matters: foldl and reduce pass the
// accumulated value first and the element second.
ScriptValue call(ScriptInterpreter& engine, const ScriptValue& function, ScriptValue first, ScriptValue second)
{
    ScriptValue args[] = { std::move(first), std::move(second) };
    return engine.callFunction(function, args);
}

// A predicate's answer: a bool, as a condition wants one.
bool holds(const char* function, const ScriptValue& answer)
{
    // No conversion is made: a predicate that answers with the integer 1 is refused, and the
    // built-in's name goes into the message so the script can tell which call it was.
    if (answer.type() != ScriptType::Bool)
        throw std::invalid_argument(std::string(function) + ": the function gave a "
            + std::string(scriptTypeName(answer.type())) + ", not a bool");
    return answer.as<bool>();
}

// Applies a script operator without a work budget, for small operands such as counts, range ends
// and remainders; charged is the form that passes a budget along.
ScriptValue binary(ScriptTokenKind op, const ScriptValue& left, const ScriptValue& right)
{
    return ScriptArithmetic::binary(op, left, right);
}

// An operator whose work grows with its operands (two long texts
// compared), charged to the script as it goes.
ScriptValue charged(ScriptInterpreter& engine, ScriptTokenKind op, const ScriptValue& left, const ScriptValue& right)
{
    // The operator draws on this local budget while it runs, and chargeWork then settles it with
    // the engine. The charge comes before the return, so a result is handed out only once its work
    // is accounted for.
    ScriptWork work = engine.workLeft();
    try {
        ScriptValue result = ScriptArithmetic::binary(op, left, right, &work);
        engine.chargeWork(work);
        return result;
    } catch (const ScriptWork::Exceeded&) {
        // Turns running out of budget inside the operator into the engine's own step limit
        // failure. Control must not come back from this call, since no value is returned on this
        // path.
        engine.failStepLimit();
    }
}

// How many elements take and drop count: an integer no smaller than 0.
std::uint64_t countOf(const char* function, const ScriptValue& count)
{
    // The type is tested first, so a double such as 2.0 is refused instead of being rounded to a
    // count.
    if (!count.isInteger())
        throw std::invalid_argument(
            std::string(function) + ": the count is a " + std::string(scriptTypeName(count.type())));
    // The sign has to be tested while the value still has its script type; the unsigned bits
    // returned below no longer show it.
    if (binary(ScriptTokenKind::Less, count, ScriptValue(std::int32_t { 0 })).as<bool>())
        throw std::out_of_range(std::string(function) + ": the count " + count.toString() + " is negative");
    return count.integerBits();
}

// The elements of [from, to], counted before anything is made: a range
// beyond the element limit is refused at once instead of being built up
// to it. Integers count exactly in 64 bits; a double range counts whole
// steps of one.
std::uint64_t rangeLength(ScriptInterpreter& engine, const ScriptValue& from, const ScriptValue& to)
{
    // Bool is ruled out by name, so a range from false to true is an error and not two elements.
    if (!from.isArithmetic() || !to.isArithmetic() || from.type() == ScriptType::Bool
        || to.type() == ScriptType::Bool)
        throw std::invalid_argument("generate_range: the ends are a " + std::string(scriptTypeName(from.type()))
            + " and a " + std::string(scriptTypeName(to.type())) + ", not numbers");
    // A NaN or infinite end leaves no count of steps (NaN converted to an
    // integer below would be undefined), whichever way the range goes;
    // the script may catch the refusal, as it may a conversion's.
    if (std::isnan(from.toDouble()) || std::isnan(to.toDouble()))
        throw std::invalid_argument("generate_range: an end is not a number");
    if (std::isinf(from.toDouble()) || std::isinf(to.toDouble()))
        throw std::invalid_argument(
            "generate_range: no count of steps from " + from.toString() + " to " + to.toString());
    // A range that runs backwards is empty, not an error: 5 to 1 has no elements. Past this point
    // from is not above to, so the spans below do not go negative. Equal ends go on and count as
    // one element.
    if (binary(ScriptTokenKind::Greater, from, to).as<bool>())
        return 0;
    double length = 0;
    if (from.isInteger() && to.isInteger()) {
        // Both ends are taken as unsigned 64-bit values, so a span too wide for a signed type
        // still fits. From 3 to 7 the span is 4, and the 1 added below counts the starting element
        // too, which makes 5.
        const ScriptValue span = binary(ScriptTokenKind::Minus, ScriptArithmetic::convert(to, ScriptType::ULong),
            ScriptArithmetic::convert(from, ScriptType::ULong));
        length = static_cast<double>(span.as<std::uint64_t>()) + 1;
    } else {
        // From 0.5 to 3.2 the difference is 2.7, floored to 2, plus 1 gives 3 elements: 0.5, 1.5
        // and 2.5. The upper end is itself an element only if whole steps land on it.
        length = std::floor(to.toDouble() - from.toDouble()) + 1;
    }
    // Past the element limit is past it however far: the count is cut to
    // what the error can name.
    constexpr double kLargest = 18446744073709551615.0;
    // Compared as doubles, before any conversion: converting a double too large for the integer
    // type is undefined, so such a length is replaced by SIZE_MAX.
    if (length > static_cast<double>(engine.limits().maxContainerElements))
        engine.checkContainerSize(length >= kLargest ? SIZE_MAX : static_cast<std::size_t>(length));
    // Reached only with no element limit at all; the count must still fit.
    if (length >= kLargest)
        throw std::length_error("generate_range: more elements than a count can hold");
    return static_cast<std::uint64_t>(length);
}

// Every element of [from, to] in steps of one, each of the type ++ gives
// the start; given to out, one at a time.
template <typename Out>
void generate(ScriptInterpreter& engine, const ScriptValue& from, const ScriptValue& to, Out&& out)
{
    // The count is settled before the first element is given out, so a refused range leaves a sink
    // untouched.
    const std::uint64_t length = rangeLength(engine, from, to);
    ScriptValue value = from;
    // Runs by count and not by comparing value with to. A double so large that adding one no
    // longer changes it would never pass the end, but the loop still stops after length rounds.
    for (std::uint64_t i = 0; i < length; ++i) {
        // Charged per element, because this loop runs natively and a long range has to cost the
        // script something even when out does little.
        engine.chargeSteps(1);
        out(value);
        ScriptArithmetic::increment(value, true);
    }
}

// A function value that push_backs what it is given into a Vector. It
// holds the Vector weakly: kept in that Vector, it would otherwise make a
// cycle that outlives the engine.
ScriptValue backInserter(const std::shared_ptr<ScriptVector>& vector)
{
    auto callable = std::make_shared<ScriptCallable>();
    callable->name = "back_inserter";
    callable->params = { kAny };
    callable->native = [target = std::weak_ptr<ScriptVector>(vector)](
                           ScriptInterpreter& engine, std::span<ScriptValue> args) {
        // Locking keeps the Vector alive until this call returns. If the script has already let go
        // of it, the lock gives null and the call fails instead of dropping the value silently.
        const auto elements = target.lock();
        if (!elements)
            throw std::logic_error("back_inserter: its Vector no longer exists");
        engine.checkContainerSize(elements->size() + 1);
        ScriptValue copy = engine.copyForStore(args[0]);
        elements->push_back(std::move(copy));
        return ScriptValue();
    };
    return ScriptValue(std::make_shared<const ScriptFunction>(std::move(callable), "back_inserter"));
}

// The functions that build a Vector also give their elements to a
// function instead (back_inserter's, say), given as a last argument.
using Sink = std::function<void(const ScriptValue&)>;

// Registers one body under the same name twice. With the listed parameters the results are
// collected and returned as a Vector; with one more Function parameter at the end, each result
// goes to that function and the call returns an empty value. The body writes only to out and
// cannot tell the forms apart, and what it returns is ignored.
void addWithSink(ScriptLibraryBuilder& library, const char* name, std::vector<ScriptParamType> params,
    ScriptValue (*body)(ScriptInterpreter&, std::span<ScriptValue>, const Sink&))
{
    library.add(name, params, [body](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        Built built(engine);
        body(engine, args, [&built](const ScriptValue& value) { built.add(value); });
        return built.take();
    });
    // Has to follow the first registration, which must see the list without the extra Function.
    params.push_back(ScriptLibraryBuilder::typed(ScriptType::Function));
    library.add(name, std::move(params), [body](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        // The sink is cut off the end of the span below, so the body finds its own arguments at
        // the same positions in both forms. What the sink function returns is ignored.
        const ScriptValue sink = args.back();
        body(engine, args.first(args.size() - 1),
            [&engine, &sink](const ScriptValue& value) { call(engine, sink, value); });
        return ScriptValue();
    });
}

// Each result reaches out before the next element is fetched, so a function that fails halfway
// leaves a sink with the earlier results.
ScriptValue mapBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    ScriptSequence elements(engine, args[0], "map");
    for (ScriptValue element; elements.next(element);)
        out(call(engine, args[1], std::move(element)));
    return ScriptValue();
}

ScriptValue filterBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    ScriptSequence elements(engine, args[0], "filter");
    for (ScriptValue element; elements.next(element);) {
        // The predicate gets a copy, since the element itself is still needed for out.
        if (holds("filter", call(engine, args[1], element)))
            out(element);
    }
    return ScriptValue();
}

ScriptValue takeBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    std::uint64_t left = countOf("take", args[1]);
    ScriptSequence elements(engine, args[0], "take");
    // The count is tested before next, so nothing is fetched beyond what is wanted. Taking 2 of 7,
    // 8, 9 brings left from 2 to 0 and stops without reading 9; taking 0 reads nothing.
    for (ScriptValue element; left > 0 && elements.next(element); --left)
        out(element);
    return ScriptValue();
}

ScriptValue takeWhileBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    ScriptSequence elements(engine, args[0], "take_while");
    for (ScriptValue element; elements.next(element);) {
        // The first element refused ends the walk. It has been fetched but is not given out, and
        // later elements are not looked at even if they would pass.
        if (!holds("take_while", call(engine, args[1], element)))
            break;
        out(element);
    }
    return ScriptValue();
}

ScriptValue dropBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    std::uint64_t skip = countOf("drop", args[1]);
    ScriptSequence elements(engine, args[0], "drop");
    // Skipped elements are still fetched one by one. Dropping 2 of 5, 6, 7 gives 7, and a count
    // beyond the end gives nothing without an error.
    for (ScriptValue element; elements.next(element);) {
        if (skip > 0)
            --skip;
        else
            out(element);
    }
    return ScriptValue();
}

ScriptValue dropWhileBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    ScriptSequence elements(engine, args[0], "drop_while");
    bool dropping = true;
    for (ScriptValue element; elements.next(element);) {
        // Once dropping is false the && no longer calls the predicate, so later elements pass
        // untested. Dropping while below 3 from 1, 2, 5, 1 gives 5, 1.
        dropping = dropping && holds("drop_while", call(engine, args[1], element));
        if (!dropping)
            out(element);
    }
    return ScriptValue();
}

ScriptValue generateBody(ScriptInterpreter& engine, std::span<ScriptValue> args, const Sink& out)
{
    // The element limit holds for the sink form too, because rangeLength applies it whether or not
    // a Vector is being built.
    generate(engine, args[0], args[1], out);
    return ScriptValue();
}

// Folds from the left: each step takes the accumulated value and one element, and its result
// replaces the accumulated value. The step is not run for an empty source, which gives the initial
// value back.
ScriptValue fold(ScriptInterpreter& engine, const ScriptValue& source, const char* function, ScriptValue initial,
    const std::function<ScriptValue(ScriptValue, ScriptValue)>& step)
{
    ScriptSequence elements(engine, source, function);
    ScriptValue accumulated = std::move(initial);
    for (ScriptValue element; elements.next(element);)
        accumulated = step(std::move(accumulated), std::move(element));
    return accumulated;
}

} // namespace

void ScriptPrelude::install(ScriptLibraryBuilder& library)
{
    const ScriptParamType function = ScriptLibraryBuilder::typed(ScriptType::Function);
    const ScriptParamType string = ScriptLibraryBuilder::typed(ScriptType::String);

    // One line of the client's log each: the client has no console.
    for (const char* name : { "print", "puts" }) {
        library.add(name, { kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            std::string text = engine.textOf(args[0]);
            // Charged before the output, so a line the script cannot pay for is not written.
            engine.chargeString(text.size());
            engine.output(text);
            return ScriptValue();
        });
    }

    library.add("max", { kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        // The second argument is returned on a tie, here and in min. The comparison is complete
        // before either argument is moved from.
        return charged(engine, ScriptTokenKind::Greater, args[0], args[1]).as<bool>() ? std::move(args[0])
                                                                                    : std::move(args[1]);
    });
    library.add("min", { kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return charged(engine, ScriptTokenKind::Less, args[0], args[1]).as<bool>() ? std::move(args[0])
                                                                                 : std::move(args[1]);
    });
    library.add("even", { kAny }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        const ScriptValue rest = binary(ScriptTokenKind::Percent, args[0], ScriptValue(std::int32_t { 2 }));
        // Tested against 0, as odd does, and not against 1, because the remainder of a negative
        // odd number can be -1.
        return ScriptValue(rest.integerBits() == 0);
    });
    library.add("odd", { kAny }, [](ScriptInterpreter&, std::span<ScriptValue> args) {
        const ScriptValue rest = binary(ScriptTokenKind::Percent, args[0], ScriptValue(std::int32_t { 2 }));
        return ScriptValue(rest.integerBits() != 0);
    });

    library.add("for_each", { kAny, function }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptSequence elements(engine, args[0], "for_each");
        for (ScriptValue element; elements.next(element);)
            call(engine, args[1], std::move(element));
        return ScriptValue();
    });
    // Stops at the first element that passes, so the function may not see the rest. An empty
    // source gives false.
    library.add("any_of", { kAny, function }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptSequence elements(engine, args[0], "any_of");
        for (ScriptValue element; elements.next(element);) {
            if (holds("any_of", call(engine, args[1], std::move(element))))
                return ScriptValue(true);
        }
        return ScriptValue(false);
    });
    // The mirror of any_of: it stops at the first element that fails, and an empty source gives
    // true.
    library.add("all_of", { kAny, function }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptSequence elements(engine, args[0], "all_of");
        for (ScriptValue element; elements.next(element);) {
            if (!holds("all_of", call(engine, args[1], std::move(element))))
                return ScriptValue(false);
        }
        return ScriptValue(true);
    });
    library.add("back_inserter", { ScriptLibraryBuilder::typed(ScriptType::Vector) },
        [](ScriptInterpreter&, std::span<ScriptValue> args) {
            // Hands over the pointer to the script's own Vector, so what is inserted shows up in
            // that Vector and not in a copy. The typed parameter is what lets as be used without a
            // check.
            return backInserter(args[0].as<std::shared_ptr<ScriptVector>>());
        });

    addWithSink(library, "map", { kAny, function }, mapBody);
    addWithSink(library, "filter", { kAny, function }, filterBody);
    addWithSink(library, "take", { kAny, kAny }, takeBody);
    addWithSink(library, "take_while", { kAny, function }, takeWhileBody);
    addWithSink(library, "drop", { kAny, kAny }, dropBody);
    addWithSink(library, "drop_while", { kAny, function }, dropWhileBody);
    addWithSink(library, "generate_range", { kAny, kAny }, generateBody);

    library.add("foldl", { kAny, function, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        const ScriptValue step = args[1];
        // The starting value goes through copyForStore, so folding begins from a copy of the
        // caller's argument. The step lambda may hold references to locals because fold is done
        // with it before returning.
        return fold(engine, args[0], "foldl", engine.copyForStore(args[2]),
            [&engine, &step](ScriptValue accumulated, ScriptValue element) {
                return call(engine, step, std::move(accumulated), std::move(element));
            });
    });
    // Folded from a double, as the language's own definitions do: the sum
    // of integers is a double.
    library.add("sum", { kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        // The sum of 1, 2, 3 runs 0.0, 1.0, 3.0, 6.0, and an empty source gives 0.0.
        return fold(engine, args[0], "sum", ScriptValue(0.0), [](ScriptValue accumulated, ScriptValue element) {
            return binary(ScriptTokenKind::Plus, accumulated, element);
        });
    });
    library.add("product", { kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        // Starts at 1.0, which leaves the first factor unchanged; an empty source gives 1.0.
        return fold(engine, args[0], "product", ScriptValue(1.0), [](ScriptValue accumulated, ScriptValue element) {
            return binary(ScriptTokenKind::Star, accumulated, element);
        });
    });
    library.add("reduce", { kAny, function }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptSequence elements(engine, args[0], "reduce");
        ScriptValue accumulated;
        // The first element is the starting value, so a single element comes back without the
        // function being called. With no element there is nothing to start from, hence the error.
        if (!elements.next(accumulated))
            throw std::out_of_range("reduce: there is nothing to reduce");
        for (ScriptValue element; elements.next(element);)
            accumulated = call(engine, args[1], std::move(accumulated), std::move(element));
        return accumulated;
    });
    library.add("join", { kAny, string }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        ScriptSequence elements(engine, args[0], "join");
        const std::string& delimiter = args[1].string();
        std::string text;
        // A flag and not a test for empty text, because the first piece may itself be empty: an
        // empty piece and "a" joined with "," give ",a".
        bool first = true;
        for (ScriptValue element; elements.next(element); first = false) {
            const std::string piece
                = element.type() == ScriptType::String ? std::move(element.string()) : engine.textOf(element);
            // The new size is worked out, charged and checked before text grows. Joining "ab" and
            // "c" with ", " charges 2 for the first piece, then 5 - 2 = 3 for the delimiter and
            // the second.
            const std::size_t size = text.size() + (first ? 0 : delimiter.size()) + piece.size();
            engine.chargeString(size - text.size());
            engine.checkStringSize(size);
            if (!first)
                text += delimiter;
            text += piece;
        }
        return ScriptValue(std::move(text));
    });
    library.add("reverse", { kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        Built built(engine);
        ScriptSequence elements(engine, args[0], "reverse");
        for (ScriptValue element; elements.next(element);)
            built.add(element);
        // A sequence is read forwards only, so the elements are collected in order and then turned
        // round in the new Vector; the source keeps its order.
        std::reverse(built.elements().begin(), built.elements().end());
        return built.take();
    });
    library.add("concat", { kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        Built built(engine);
        // Both sources go into the same Built, so the element limit applies to their combined
        // length.
        for (const ScriptValue& source : args) {
            ScriptSequence elements(engine, source, "concat");
            for (ScriptValue element; elements.next(element);)
                built.add(element);
        }
        return built.take();
    });
    library.add("collate", { kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        Built built(engine);
        // The arguments are stored as they are, not walked: two Vectors give a Vector holding two
        // Vectors, where concat would join their elements.
        built.add(args[0]);
        built.add(args[1]);
        return built.take();
    });
    library.add("zip_with", { function, kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        Built built(engine);
        ScriptSequence left(engine, args[1], "zip_with");
        ScriptSequence right(engine, args[2], "zip_with");
        // Ends with the shorter source. The left side is fetched first, so for 1, 2, 3 and 4, 5
        // the 3 is read and then discarded when the right side has run out.
        for (ScriptValue a, b; left.next(a) && right.next(b);)
            built.add(call(engine, args[0], std::move(a), std::move(b)));
        return built.take();
    });
    library.add("zip", { kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        Built built(engine);
        ScriptSequence left(engine, args[0], "zip");
        ScriptSequence right(engine, args[1], "zip");
        for (ScriptValue a, b; left.next(a) && right.next(b);) {
            Built pair(engine);
            pair.add(a);
            pair.add(b);
            // The pair was made in this round and its elements were already copied by add, so
            // adopt stores it without copying it a second time.
            built.adopt(pair.take());
        }
        return built.take();
    });
}
