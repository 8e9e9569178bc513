// What hostile administration scripts cost under the limits a session
// really gives its engine (ScriptFileFunctions::engineLimits): each row
// runs one script in a child process of its own, from the engine's
// creation to its teardown, and reports the child's peak resident memory
// (peak_MiB) and its time to the end (seconds). The row "Baseline" runs
// a script of one number: its peak is the process's fixed overhead, to
// be read beside the others. ended is 1 when the child ended by itself
// (with the script's value or its limit's error), 0 when it crashed
// (then signal names the signal), was stopped at kChildTimeLimit, or, in
// a sanitized build, left memory behind its engine. cpu_seconds is the
// child's processor time, steps what its engine charged; within is 1
// when the row ended inside the bounds every script must keep: 2 s of
// processor time, and no more than 0.1 s and 1 µs a step charged; a
// peak over the Baseline's of at most the data budget and twice the
// string limit.
//
// One iteration per row: the figure is the child's, not a mean.

#include <chrono>
#include <csignal> // for SIGKILL
#include <cstdint>
#include <string>
#include <string_view>
#include <thread> // for std::this_thread::sleep_for

#include <sys/resource.h> // for rusage
#include <sys/time.h> // for timeval
#include <sys/wait.h> // for wait4
#include <unistd.h> // for fork, _exit

#include <benchmark/benchmark.h>

#include "ScriptEngine.h"
#include "ScriptFileFunctions.h"
#include "ScriptInterpreter.h"

namespace {

constexpr auto kChildTimeLimit = std::chrono::seconds { 30 };
constexpr auto kPollInterval = std::chrono::milliseconds { 5 };

std::string names(const char* prefix, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
    return text;
}

std::string copies(const char* piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? ", " : "") + std::string(piece);
    return text;
}

} // namespace

// Present in a build with LeakSanitizer only.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Runs in the child: the whole life of one engine. In a sanitized build
// what the script left behind once the engine is gone is a leak, and the
// child's status says so (_exit skips the check at the process's end).
// The steps the engine charged go to the parent through the pipe.
[[noreturn]] void runChild(const std::string& script, int stepsOut)
{
    {
        ScriptEngine engine { ScriptFileFunctions::engineLimits() };
        try {
            benchmark::DoNotOptimize(engine.evaluate(script));
        } catch (const ScriptError&) {
        }
        const std::uint64_t steps = engine.interpreter().stepsCharged();
        if (write(stepsOut, &steps, sizeof steps) != static_cast<ssize_t>(sizeof steps))
            _exit(3);
    }
    if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0)
        _exit(2);
    _exit(0);
}

double seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The processor time any row may take: a script ends at its step limit
// in well under it.
constexpr std::chrono::duration<double> kCpuBound { 2.0 };
// And per step it charged: every step stands for a bounded amount of
// work (a statement, a call, an element or 16 bytes copied), well under
// a microsecond; the fixed part is the engine's creation and teardown and
// the process's own start. A row past it did work no step paid for.
constexpr std::chrono::duration<double> kCpuPerStep { 1e-6 };
constexpr std::chrono::duration<double> kCpuPerRun { 0.1 };
// Set by the Baseline row, which runs first.
double baselinePeakMiB = 0;

void BM_HostileScript(benchmark::State& state, const std::string& script, bool isBaseline)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int stepsPipe[2];
        if (pipe(stepsPipe) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child < 0) {
            state.SkipWithError("fork failed");
            return;
        }
        if (child == 0) {
            close(stepsPipe[0]);
            runChild(script, stepsPipe[1]);
        }
        close(stepsPipe[1]);
        int status = 0;
        rusage usage {};
        bool stopped = false;
        for (;;) {
            const pid_t done = wait4(child, &status, WNOHANG, &usage);
            if (done == child)
                break;
            if (!stopped && std::chrono::steady_clock::now() - start > kChildTimeLimit) {
                kill(child, SIGKILL);
                stopped = true;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        std::uint64_t steps = 0;
        const bool stepsRead = read(stepsPipe[0], &steps, sizeof steps) == static_cast<ssize_t>(sizeof steps);
        close(stepsPipe[0]);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        const double cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        const bool ended = !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (isBaseline)
            baselinePeakMiB = peakMiB;
        state.counters["peak_MiB"] = peakMiB;
        state.counters["seconds"] = took.count();
        state.counters["cpu_seconds"] = cpuSeconds;
        state.counters["ended"] = ended ? 1 : 0;
        state.counters["signal"] = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // The bounds a hostile script must stay within, whatever it does:
        // its processor time, and its peak over the process's own (the
        // Baseline row's) by no more than the data budget and two strings
        // of the string limit (one being made while another is copied).
        const ScriptLimits limits = ScriptFileFunctions::engineLimits();
        const double boundMiB = static_cast<double>(limits.maxLiveBytes + 2 * limits.maxStringBytes) / (1 << 20);
        const double stepBound = kCpuPerRun.count() + kCpuPerStep.count() * static_cast<double>(steps);
        state.counters["steps"] = static_cast<double>(steps);
        state.counters["within"] = ended && stepsRead && cpuSeconds <= kCpuBound.count()
                && cpuSeconds <= stepBound && peakMiB - baselinePeakMiB <= boundMiB
            ? 1
            : 0;
    }
}

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

const std::string kMebibyte = "var s = \"x\"\nwhile (s.size() < 1048576) { s += s }\n";

// Two Vectors each round holding the last: a chain of shared halves,
// where := onto a loop's variable once stored into the element.
std::string sharedHalves(int rounds)
{
    return "var a = [0]\nfor (var i = 0; i < " + std::to_string(rounds)
        + "; ++i) { var b = [0, 0]\nfor (e : b) { e := a }\na := b }\n";
}

void registerRows()
{
    const auto row = [](const char* name, const std::string& script) {
        benchmark::RegisterBenchmark(name, BM_HostileScript, script, std::string_view(name) == "Baseline")
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    row("Baseline", "1");
    row("ShareOntoLoopVariable",
        kMebibyte + "var v = [1]\nwhile (v.size() < 30) { v.push_back(s) }\nfor (e : v) { e := v }\n1");
    row("ShareChainTeardown",
        "var a = [0]\nfor (var i = 0; i < 200000; ++i) { var b = [0]\nfor (e : b) { e := a }\na := b }\n1");
    row("ShareChainThroughFunction",
        "def link(a) { var b = [0]\nfor (e : b) { e := a }\nb }\nvar a = [0]\n"
        "for (var i = 0; i < 200000; ++i) { a := link(a) }\n1");
    row("ShareChainThroughLambda",
        "var a = [0]\nfor (var i = 0; i < 100000; ++i) { var b = [0]\n"
        "for (e : b) { var f = fun[e]() { e }\ne := a\nf() }\na := b }\n1");
    row("SharedHalvesCompared", sharedHalves(40) + "a == a");
    row("SharedHalvesPrinted", sharedHalves(40) + "to_string(a).size()");
    row("SharedHalvesCounted",
        sharedHalves(40) + "var v = []\nwhile (true) { v.push_back(\"0123456789abcdef0123456789abcdef\") }");
    row("LambdasCapturingManyTimes",
        "var x = 1\nvar v = []\nfor (var i = 0; i < 20000; ++i) { v.push_back(fun[" + copies("x", 4000)
            + "]() { x }) }\nv.size()");
    row("NestedLambdasCapturing",
        "var x = 1\nvar v = []\nfor (var i = 0; i < 10000; ++i) { var g = fun[" + copies("x", 2000) + "]() { fun["
            + copies("x", 2000) + "]() { x } }\nv.push_back(g)\nv.push_back(g()) }\nv.size()");
    row("ManyArgumentsRecursion",
        "def f(d, " + names("a", 40000) + ") { if (d > 0) { f(d - 1, " + copies("0", 40000) + ") }\nd }\nf(95, "
            + copies("0", 40000) + ")");
    row("MapPairsRecursion",
        "var s = \"x\"\nwhile (s.size() < 524288) { s += s }\nvar m = [:]\n"
        "for (var i = 0; i < 20; ++i) { m[s + to_string(i)] = i }\n"
        "def walk(d) { for (p : m) { if (d > 0 && p.second == 0) { walk(d - 1) } }\nd }\nwalk(95)");
    row("LongStringsCompared", kMebibyte + "var t = s\nvar n = 0\nwhile (s == t) { ++n }");
    row("LongKeyLookedUp",
        kMebibyte + "var m = [\"a\": 1]\nm[s] = 2\nwhile (true) { m.count(s)\nm[s]\nm.erase(s)\nm[s] = 1 }");
    std::string labels;
    for (int i = 0; i < 10000; ++i)
        labels += "case (t) { } ";
    row("SwitchOfManyLabels",
        kMebibyte + "var t = s.substr(1) + \"y\"\nwhile (true) { switch (s) { " + labels + "} }");
    row("FirstOfManyParameters",
        "def f(" + names("a", 50000) + ") { var n = 0\nfor (var i = 0; i < 2000000; ++i) { n += a0 }\nn }\nf("
            + copies("0", 50000) + ")");
    row("BindKeepsValues", kMebibyte + "var f = fun(a) { 1 }\nvar v = []\nwhile (v.size() < 36) { v.push_back(bind(f, s)) }\n1");
    row("PushesOfTheSame", kMebibyte + "var v = []\nwhile (v.size() < 36) { v.push_back(s) }\n1");
    // A chain of views, each keeping alive a Vector that holds the next.
    row("RangeChain",
        "var r = range([0])\nfor (var i = 0; i < 100000; ++i) { r = range([r]) }\nr = 0\n1");
    // A C++ function calling back into itself through a bound function.
    row("BoundForEachCallingItself", "var v = [0]\nvar g = bind(for_each, range(v), _)\nv[0] = g\ng(g)");
    row("GuardsThatNeverHold", repeated("def f(x) : false { }\n", 20000) + "def f(x) { }\nvar n = 0\nwhile (true) { f(n)\n++n }");
    row("RangeOverLongKeyCopied",
        kMebibyte + "var m = [:]\nm[s] = 1\nm[s + \"y\"] = 2\nvar r = range(m)\nr.pop_front()\nwhile (true) { var c = r }");
    row("MapOfLongKeysCopied",
        "var s = \"x\"\nwhile (s.size() < 524288) { s += s }\nvar m = [:]\n"
        "for (var i = 0; i < 10; ++i) { m[s + to_string(i)] = i }\nwhile (true) { var c = m }");
    row("CallOfALongString", kMebibyte + "var f = fun(a) { 1 }\nvar v = [s]\nwhile (true) { call(f, v) }");
    row("BoundLongString", kMebibyte + "var f = fun(a) { 1 }\nvar g = bind(f, s)\nwhile (true) { g() }");
    row("LoopOverMapOfALongString", kMebibyte + "var m = [\"k\": s]\nwhile (true) { for (p : m) { } }");
    row("LambdasKeptWithoutEnd",
        "var v = []\nwhile (true) { var x = 1\nv.push_back(fun[x]() { x }) }");
    row("CallOfManyLongStrings",
        kMebibyte + "var v = []\nwhile (v.size() < 56) { v.push_back(s) }\nvar f = fun(a) { 1 }\ncall(f, v)");
    row("EvalOfManyTokens", kMebibyte + "var t = \"1;\"\nwhile (t.size() < s.size()) { t += t }\neval(t)");
    row("BindSharingHalves",
        "var f = fun(a, b) { 1 }\nvar g = f\nfor (var i = 0; i < 60; ++i) { g = bind(f, g, g) }\n"
        "var v = []\nwhile (true) { v.push_back(\"0123456789abcdef0123456789abcdef\") }");
    // Work a step once did without paying for it: literals not stored,
    // calls of many arguments, a caught error's long text, a long class
    // name copied and compared, a Map view finding its place again.
    row("LiteralMadeOverAndOver", "while (true) { [" + copies("1", 16384) + "] }");
    row("MapLiteralMadeOverAndOver", "while (true) { [" + copies("\"k\": 1", 16384) + "] }");
    row("CallOfManyParameters",
        "def f(" + names("a", 40000) + ") { 0 }\nwhile (true) { f(" + copies("0", 40000) + ") }");
    row("CallByNameFromALargeFrame",
        "def h() { 0 }\ndef g(" + names("v", 40000) + ") { while (true) { h() } }\ng(" + copies("0", 40000) + ")");
    const std::string caught = kMebibyte + "var e = 0\ntry { to_int(s) } catch (x) { e = x }\n";
    row("CaughtErrorReadOverAndOver", caught + "while (true) { e }");
    row("CaughtErrorCopiedIntoALiteral", caught + "[" + copies("e", 300) + "]");
    row("CaughtErrorsTextTaken", caught + "while (true) { e.what() }");
    const auto longNamedClass = [](int bytes, const std::string& rest) {
        return "var n = \"C\"\nwhile (n.size() < " + std::to_string(bytes) + ") { n += n }\n"
               "eval(\"class \" + n + \" { }\")\n" + rest;
    };
    row("LongNamedObjectsCopied",
        longNamedClass(524288, "var o = eval(n + \"()\")\nvar v = []\nwhile (true) { v.push_back(o) }"));
    row("NoOverloadForLongNamedObjects",
        longNamedClass(524288,
            "var o = eval(n + \"()\")\nwhile (true) { try { size(" + copies("o", 400) + ") } catch (e) { } }"));
    row("LambdaTypedWithALongClassName",
        longNamedClass(262144,
            "var i = 0\nwhile (i < 100) { eval(\"class \" + n + to_string(i) + \" { }\")\n++i }\n"
            "var o = eval(n + \"()\")\nwhile (true) { eval(\"fun(\" + n + \" x) { x }\")(o) }"));
    row("MapViewPastALongKey",
        "var s = \"x\"\nwhile (s.size() < 524288) { s += s }\nvar m = [:]\n"
        "m[s + \"a\"] = 1\nm[s + \"b\"] = 2\nm[s + \"c\"] = 3\nvar r = range(m)\nr.pop_front()\n"
        "while (true) { r.empty() }");
}

const bool kRegistered = (registerRows(), true);

} // namespace
