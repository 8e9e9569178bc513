#include "ScriptBuildMeter.h"

#include <utility> // for std::move

const std::size_t ScriptBuildMeter::kInlineCapacity = std::string().capacity();

ScriptBuildMeter::ScriptBuildMeter(Charge charge, Charge release)
    : charge_(std::move(charge))
    , release_(std::move(release))
{
}

ScriptBuildMeter::~ScriptBuildMeter()
{
    if (release_ && charged_ > 0)
        release_(charged_);
}

void ScriptBuildMeter::flush()
{
    const std::size_t bytes = pending_;
    pending_ = 0;
    if (bytes == 0)
        return;
    // Counted as charged before the charge: if it throws, what it saw is
    // given back all the same.
    charged_ += bytes;
    if (charge_)
        charge_(bytes);
}
