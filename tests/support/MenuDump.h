#pragma once

#include <string>

class wxMenu;

// A menu as text, one item a line, submenus indented by two blanks: the
// label as shown (mnemonics and accelerators included), its kind where not
// a plain command ("check", "radio", "submenu"), "ticked" for a checked
// item, "disabled" for one that cannot be chosen; separators are "---".
// For example:
//
//     _Use
//     Auto-Use Device check ticked
//     ---
//     Send to submenu disabled
//       (none) disabled
[[nodiscard]] std::string dumpMenu(const wxMenu& menu);
