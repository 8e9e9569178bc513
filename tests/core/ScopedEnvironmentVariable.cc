/*
 * Saves one environment variable's value before setting or removing it, as a copy because setenv
 * can invalidate getenv's pointer; an unset variable stays without a value, so the destructor
 * unsets it again.
 */
#include "ScopedEnvironmentVariable.h"

#include <cstdlib>
#include <utility> // for std::move

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name))
{
    if (const char* current = std::getenv(name_.c_str()))
        previous_ = current;
    apply(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    apply(name_, previous_);
}

void ScopedEnvironmentVariable::apply(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}
