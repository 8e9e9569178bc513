#pragma once

#include "ScriptMemoryMeter.h"

// Lets every block be made for the scope's life, still counted, on the
// meter current on this thread: for calls into code that cannot take a
// refused allocation (the toolkit's, which may run C callbacks an
// exception must not cross). The engine charges such a call before it
// and checks its budget after it.
class ScriptRefusalPause {
public:
    ScriptRefusalPause()
        : meter_(ScriptMemoryMeter::current())
        , was_(meter_ != nullptr && meter_->exchangeRefusing(false))
    {
    }
    ~ScriptRefusalPause()
    {
        if (meter_ != nullptr)
            meter_->exchangeRefusing(was_);
    }
    ScriptRefusalPause(const ScriptRefusalPause&) = delete;
    ScriptRefusalPause& operator=(const ScriptRefusalPause&) = delete;
    ScriptRefusalPause(ScriptRefusalPause&&) = delete;
    ScriptRefusalPause& operator=(ScriptRefusalPause&&) = delete;

private:
    ScriptMemoryMeter* const meter_;
    const bool was_;
};
