#pragma once

#include "ScriptMemoryMeter.h"

// Makes a meter current on this thread for the scope's life and puts
// back the one that was: engines nest (a C++ function one script calls
// may run another engine), each counting its own. A scope of no meter
// leaves what runs inside it uncounted: a nested event loop runs the
// rest of the program, whose memory is not the script's, and an engine
// being torn down counts for no one.
class ScriptMeterScope {
public:
    explicit ScriptMeterScope(ScriptMemoryMeter* meter)
        : previous_(ScriptMemoryMeter::exchangeCurrent(meter))
    {
    }
    ~ScriptMeterScope() { ScriptMemoryMeter::exchangeCurrent(previous_); }
    ScriptMeterScope(const ScriptMeterScope&) = delete;
    ScriptMeterScope& operator=(const ScriptMeterScope&) = delete;
    ScriptMeterScope(ScriptMeterScope&&) = delete;
    ScriptMeterScope& operator=(ScriptMeterScope&&) = delete;

private:
    ScriptMemoryMeter* previous_;
};
