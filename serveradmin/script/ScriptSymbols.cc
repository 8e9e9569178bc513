#include "ScriptSymbols.h"

namespace {

// A hash table entry beside its key and value: the link, the hash and a
// bucket's pointer.
constexpr std::size_t kEntryBytes = 3 * sizeof(void*);

} // namespace

int ScriptSymbols::intern(std::string_view name)
{
    const auto [it, inserted] = ids_.try_emplace(std::string(name), static_cast<int>(names_.size()));
    if (inserted) {
        names_.emplace_back(name);
        // The name twice, as the key and as the entry of the list; a
        // short one fits inside its string.
        const std::size_t text = name.size() > std::string().capacity() ? name.size() + 1 : 0;
        bytes_ += 2 * (sizeof(std::string) + text) + kEntryBytes + sizeof(int);
    }
    return it->second;
}

int ScriptSymbols::find(std::string_view name) const
{
    const auto it = ids_.find(std::string(name));
    return it == ids_.end() ? -1 : it->second;
}
