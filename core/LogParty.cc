#include "LogParty.h"

#include <utility> // for std::move

namespace {

thread_local const LogParty* current = nullptr;

} // namespace

LogParty::LogParty(std::string name)
    : name_(std::move(name))
    , outer_(current)
{
    current = this;
}

LogParty::~LogParty()
{
    current = outer_;
}

std::string LogParty::sourceFor(std::string_view work)
{
    std::string source(work);
    if (current != nullptr)
        source.append(" of ").append(current->name_);
    return source;
}
