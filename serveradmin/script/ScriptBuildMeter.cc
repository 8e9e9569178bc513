#include "ScriptBuildMeter.h"

#include <utility> // for std::move

const std::size_t ScriptBuildMeter::kInlineCapacity = std::string().capacity();

ScriptBuildMeter::ScriptBuildMeter(Charge charge, Charge reserve)
    : charge_(std::move(charge))
    , reserve_(std::move(reserve))
{
}

void ScriptBuildMeter::flush()
{
    const std::size_t bytes = pending_;
    pending_ = 0;
    if (bytes == 0)
        return;
    if (charge_)
        charge_(bytes);
}
