#include "ScriptSymbols.h"

int ScriptSymbols::intern(std::string_view name)
{
    const auto [it, inserted] = ids_.try_emplace(std::string(name), static_cast<int>(names_.size()));
    if (inserted)
        names_.emplace_back(name);
    return it->second;
}

int ScriptSymbols::find(std::string_view name) const
{
    const auto it = ids_.find(std::string(name));
    return it == ids_.end() ? -1 : it->second;
}
