#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The sanitizers' builds run the same work several times slower; a bound
// on the work a run may do is scaled with them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kScriptWorkSlowdown = 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kScriptWorkSlowdown = 10;
#else
inline constexpr int kScriptWorkSlowdown = 1;
#endif
#else
inline constexpr int kScriptWorkSlowdown = 1;
#endif

// What one engine lets a script use before its evaluation ends with a
// script error. A server hands us the script, so none of these may be
// left to the script's good will: each bounds time, memory or the C++
// stack that the interpreter's recursion runs on.
struct ScriptLimits {
    // Nested calls, of script and C++ functions alike, with guards,
    // evals and C++ calling back into the script: each is one level.
    int maxCallDepth = 100;
    // Nesting of parentheses, unary operators, blocks and statements in
    // the parser, and the depth of any one tree it builds: the evaluator
    // recurses along the tree.
    int maxNesting = 128;
    // Statements, calls (a guard's among them) and elements copied (8
    // steps each) in one top-level evaluation or one call from C++; a
    // string or key of 16 bytes or more costs one step per 16 bytes each
    // time it is made, copied, compared or written out, and a Map key as
    // much for each key it may be compared with; a walk over values (comparing, counting the data)
    // a step per element it visits; a variable lookup a step per 16
    // variables it passes over. Each is charged before or while the work
    // is done, never after the whole of it. An administration script's setup or
    // event handler takes thousands; the limit ends a runaway one in well under a second.
    std::uint64_t maxSteps = 5'000'000;
    // Bytes of any one string.
    std::size_t maxStringBytes = std::size_t { 1 } << 20;
    // Elements of any one Vector or Map.
    std::size_t maxContainerElements = std::size_t { 1 } << 20;
    // Bytes of heap the engine holds, over all its evaluations and calls:
    // whatever it allocated while it ran, for the script or for the C++
    // the script called, and has not freed. The other limits are per
    // value or per call, and a script called again and again (on every
    // server reply) could otherwise keep adding to its globals. Checked
    // at every step charge; one step makes at most one string or one
    // Vector's array beyond a few small blocks, and a Vector's growth is
    // checked before it is taken.
    std::size_t maxLiveBytes = std::size_t { 64 } << 20;
    // A backstop beside the call depth: C++ stack used below the outermost
    // entry into the engine, checked at each call.
    std::size_t maxStackBytes = std::size_t { 2 } << 20;
    // A backstop beside the steps: the processor time one run (a top-level
    // evaluation or a call from C++) takes on the thread that runs it,
    // read every 20 ms or so of the run (a coarse clock looked at every 64
    // steps says when). A run the steps bound takes a small part of it;
    // work that some step does without paying for it still ends here.
    std::chrono::milliseconds maxCpuTime = std::chrono::milliseconds { 5000 } * kScriptWorkSlowdown;
};
