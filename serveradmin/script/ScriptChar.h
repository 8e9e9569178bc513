#pragma once

// A character literal's value ('a'): a type of its own, so that it is
// never taken for a one-letter string nor for a small integer.
struct ScriptChar {
    char value = 0;

    bool operator==(const ScriptChar&) const = default;
    auto operator<=>(const ScriptChar&) const = default;
};
