#pragma once

#include <ostream>
#include <string>

// The ways a user closes a dialog: its button, the Escape key or the
// window manager's close box; one row each of a test run for all three.
enum class Closing { Button, Escape, CloseBox };

struct CloseRow {
    std::string name;
    Closing how;
};

inline void PrintTo(const CloseRow& row, std::ostream* out)
{
    *out << row.name;
}
