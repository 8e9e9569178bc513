#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility> // for std::exchange

#include "ScriptInterpreter.h"
#include "ScriptMeterScope.h"

// The guards the evaluator's parts share: each puts back what it changed
// when the code it guards ends, by return or by error.

inline const char* currentStackAddress()
{
    return static_cast<const char*>(__builtin_frame_address(0));
}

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
// Every entry makes the engine's meter current, and puts back the one of
// the code that entered (another engine, or none).
class ScriptInterpreter::EntryGuard {
public:
    explicit EntryGuard(ScriptInterpreter& interpreter)
        : meter_(&interpreter.meter_)
        , interpreter_(interpreter)
        , place_(interpreter, interpreter.file_, 0)
        , completion_(std::move(interpreter.completion_))
    {
        if (interpreter_.entries_++ == 0) {
            if (!interpreter_.handedOut_.isNull())
                interpreter_.handedOut_ = ScriptValue();
            if (interpreter_.thrownOut_)
                interpreter_.thrownOut_.reset();
            interpreter_.stepsBefore_ += interpreter_.steps_;
            interpreter_.steps_ = 0;
            interpreter_.stepLimit_ = interpreter_.limits_.maxSteps;
            interpreter_.run_ = nextRun();
            interpreter_.stackBase_ = currentStackAddress();
            interpreter_.startRunClock();
            interpreter_.meter_.setLimit(interpreter_.refusalLimit());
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
    // First, so that it is current while the rest is made and freed.
    ScriptMeterScope meter_;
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

// One level of the engine's recursion: every way into evaluation (a
// script or C++ function called, a guard, an eval, a callback from C++)
// passes here, so one count and one stack check bound them all, however
// they alternate. Past the limit the script ends, and nothing is left
// changed.
class ScriptInterpreter::DepthGuard {
public:
    DepthGuard(ScriptInterpreter& interpreter, int line)
        : interpreter_(interpreter)
    {
        interpreter.checkCallDepth(line);
        ++interpreter_.callDepth_;
    }
    ~DepthGuard() { --interpreter_.callDepth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    ScriptInterpreter& interpreter_;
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
    }
    ~FrameGuard() { interpreter_.frameBase_ = frameBase_; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    ScriptInterpreter& interpreter_;
    PlaceGuard place_;
    ScopeGuard scope_;
    std::size_t frameBase_;
};
