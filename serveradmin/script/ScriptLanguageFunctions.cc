#include "ScriptLanguageFunctions.h"

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptArithmetic.h"
#include "ScriptCallable.h"
#include "ScriptFunction.h"
#include "ScriptInstance.h"
#include "ScriptInterpreter.h"

namespace {

constexpr ScriptParamType kAny {};
constexpr ScriptParamType kFunction { false, ScriptType::Function };
constexpr ScriptParamType kString { false, ScriptType::String };
constexpr ScriptParamType kVector { false, ScriptType::Vector };

// bind and call_exists take up to this many arguments after the function.
constexpr std::size_t kMostArguments = 8;

void add(ScriptInterpreter& interpreter, const char* name, std::vector<ScriptParamType> params,
    ScriptNativeFunction function)
{
    auto callable = std::make_shared<ScriptCallable>();
    callable->params = std::move(params);
    callable->native = std::move(function);
    interpreter.addFunction(name, std::move(callable));
}

bool isPlaceholder(const ScriptValue& value)
{
    return value.type() == ScriptType::Instance
        && value.as<std::shared_ptr<ScriptInstance>>()->className == "_placeholder";
}

void addOperators(ScriptInterpreter& interpreter)
{
    static constexpr ScriptTokenKind kBinary[] = { ScriptTokenKind::Plus, ScriptTokenKind::Minus,
        ScriptTokenKind::Star, ScriptTokenKind::Slash, ScriptTokenKind::Percent, ScriptTokenKind::Amp,
        ScriptTokenKind::Pipe, ScriptTokenKind::Caret, ScriptTokenKind::Shl, ScriptTokenKind::Shr,
        ScriptTokenKind::Less, ScriptTokenKind::Greater, ScriptTokenKind::LessEq, ScriptTokenKind::GreaterEq,
        ScriptTokenKind::EqEq, ScriptTokenKind::NotEq };
    for (const ScriptTokenKind op : kBinary) {
        add(interpreter, ScriptArithmetic::spelling(op), { kAny, kAny },
            [op](ScriptInterpreter& engine, std::span<ScriptValue> args) {
                if (op == ScriptTokenKind::Plus && args[0].type() == ScriptType::String
                    && args[1].type() == ScriptType::String)
                    engine.chargeString(args[0].string().size() + args[1].string().size());
                ScriptWork work = engine.workLeft();
                try {
                    ScriptValue result = ScriptArithmetic::binary(op, args[0], args[1], &work);
                    engine.chargeSteps(1 + work.done);
                    return result;
                } catch (const ScriptWork::Exceeded&) {
                    engine.failStepLimit();
                }
            });
    }
    static constexpr ScriptTokenKind kUnary[]
        = { ScriptTokenKind::Minus, ScriptTokenKind::Bang, ScriptTokenKind::Tilde };
    for (const ScriptTokenKind op : kUnary) {
        add(interpreter, ScriptArithmetic::spelling(op), { kAny },
            [op](ScriptInterpreter&, std::span<ScriptValue> args) { return ScriptArithmetic::unary(op, args[0]); });
    }
}

// bind(f, a, _, c) is a function of one argument, which goes where _ is.
ScriptValue bind(ScriptInterpreter& engine, std::span<ScriptValue> args)
{
    auto bound = std::make_shared<ScriptCallable>();
    bound->name = "bound function";
    std::vector<ScriptValue> values;
    // Copied as a stored value is: a chain of binds nests no deeper than
    // containers may.
    values.push_back(engine.copyForStore(args[0]));
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (isPlaceholder(args[i]))
            bound->params.emplace_back();
        values.push_back(isPlaceholder(args[i]) ? args[i] : engine.copyForStore(args[i]));
    }
    for (const ScriptValue& value : values)
        bound->nesting = std::max(bound->nesting, ScriptInterpreter::nestingOf(value));
    // Kept once, as the captures, which the data budget counts; the C++
    // function reads them through the callable that owns it, which the
    // call holds while it runs.
    bound->captures = std::move(values);
    const ScriptCallable* self = bound.get();
    bound->native = [self](ScriptInterpreter& engine, std::span<ScriptValue> given) {
        const std::vector<ScriptValue>& values = self->captures;
        // Each call copies the kept values anew, each copy paid for.
        engine.chargeCopy(0, values.size() - 1);
        std::vector<ScriptValue> all;
        all.reserve(values.size() - 1);
        std::size_t next = 0;
        for (std::size_t i = 1; i < values.size(); ++i)
            all.push_back(engine.charged(isPlaceholder(values[i]) ? given[next++] : values[i]));
        return engine.callFunction(values[0], all);
    };
    return ScriptValue(std::make_shared<const ScriptFunction>(std::move(bound), "bound function"));
}

} // namespace

void ScriptLanguageFunctions::install(ScriptInterpreter& interpreter)
{
    addOperators(interpreter);

    // Loading files and running threads are the host's, not a server's.
    add(interpreter, "use", { kAny }, [](ScriptInterpreter&, std::span<ScriptValue>) -> ScriptValue {
        throw std::runtime_error("use is not available: a server's script cannot load files");
    });
    add(interpreter, "async", { kAny }, [](ScriptInterpreter&, std::span<ScriptValue>) -> ScriptValue {
        throw std::runtime_error("async is not available: a server's script cannot start threads");
    });

    add(interpreter, "get_arity", { kFunction }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return ScriptValue(std::int32_t { engine.arity(args[0]) });
    });
    add(interpreter, "call", { kFunction, kVector }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        // The arguments are copies, as a script call's are (the Vector's
        // containers shared): each paid for before it is made, so no copy
        // can pass the data budget.
        const ScriptVector& given = *args[1].as<std::shared_ptr<ScriptVector>>();
        engine.chargeCopy(0, given.size());
        std::vector<ScriptValue> callArgs;
        callArgs.reserve(given.size());
        for (const ScriptValue& arg : given)
            callArgs.push_back(engine.charged(arg));
        return engine.callFunction(args[0], callArgs);
    });
    for (std::size_t count = 0; count <= kMostArguments; ++count) {
        std::vector<ScriptParamType> params(count + 1, kAny);
        params[0] = kFunction;
        add(interpreter, "call_exists", params, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
            return ScriptValue(engine.callExists(args[0], args.subspan(1)));
        });
        if (count > 0)
            add(interpreter, "bind", params, bind);
    }
    add(interpreter, "eval", { kString }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return engine.evaluateNested(args[0].string());
    });

    add(interpreter, "type_name", { kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return ScriptValue(engine.typeName(args[0]));
    });
    add(interpreter, "is_type", { kAny, kString }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return ScriptValue(engine.typeName(args[0]) == args[1].string());
    });
    add(interpreter, "type_match", { kAny, kAny }, [](ScriptInterpreter& engine, std::span<ScriptValue> args) {
        return ScriptValue(engine.typeName(args[0]) == engine.typeName(args[1]));
    });
    add(interpreter, "new", { kAny },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) { return engine.newOf(args[0]); });
    add(interpreter, "clone", { kAny },
        [](ScriptInterpreter& engine, std::span<ScriptValue> args) { return engine.copyForStore(args[0]); });
}
