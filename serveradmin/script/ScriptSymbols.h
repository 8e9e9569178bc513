#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Names interned to small numbers, so that the evaluator compares and
// indexes numbers where the script wrote names.
class ScriptSymbols {
public:
    int intern(std::string_view name);
    // -1 when the name was never interned.
    int find(std::string_view name) const;
    const std::string& name(int symbol) const { return names_[static_cast<std::size_t>(symbol)]; }
    std::size_t size() const { return names_.size(); }

private:
    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> names_;
};
