// What hostile administration scripts cost under the limits a session
// really gives its engine (ScriptFileFunctions::engineLimits): each row
// runs one script in a child process of its own, from the engine's
// creation to its teardown, and reports the child's peak resident memory
// (peak_MiB) and its time to the end (seconds). The row "Baseline" runs
// a script of one number: its peak is the process's fixed overhead, to
// be read beside the others. ended is 1 when the child ended by itself
// (with the script's value or its limit's error), 0 when it crashed
// (then signal names the signal), was stopped at kChildTimeLimit, or, in
// a sanitized build, left memory behind its engine.
//
// One iteration per row: the figure is the child's, not a mean.

#include <chrono>
#include <csignal> // for SIGKILL
#include <cstdint>
#include <string>
#include <thread> // for std::this_thread::sleep_for

#include <sys/resource.h> // for rusage
#include <sys/wait.h> // for wait4
#include <unistd.h> // for fork, _exit

#include <benchmark/benchmark.h>

#include "ScriptEngine.h"
#include "ScriptFileFunctions.h"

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
[[noreturn]] void runChild(const std::string& script)
{
    {
        ScriptEngine engine { ScriptFileFunctions::engineLimits() };
        try {
            benchmark::DoNotOptimize(engine.evaluate(script));
        } catch (const ScriptError&) {
        }
    }
    if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0)
        _exit(2);
    _exit(0);
}

void BM_HostileScript(benchmark::State& state, const std::string& script)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child < 0) {
            state.SkipWithError("fork failed");
            return;
        }
        if (child == 0)
            runChild(script);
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
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
        state.counters["seconds"] = took.count();
        state.counters["ended"] = !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        state.counters["signal"] = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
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
        benchmark::RegisterBenchmark(name, BM_HostileScript, script)->Iterations(1)->Unit(benchmark::kMillisecond);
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
    row("BindSharingHalves",
        "var f = fun(a, b) { 1 }\nvar g = f\nfor (var i = 0; i < 60; ++i) { g = bind(f, g, g) }\n"
        "var v = []\nwhile (true) { v.push_back(\"0123456789abcdef0123456789abcdef\") }");
}

const bool kRegistered = (registerRows(), true);

} // namespace
