#pragma once

#include <string>

class wxTreeCtrl;

// The tree as text, one item a line, children indented by two blanks under
// their parent: the label, then "[image N]", "bold", "text=#RRGGBB" and
// "back=#RRGGBB" where set. Hidden roots are shown too, so a test reads the
// whole model. For example:
//
//     USB Servers [image 14]
//       server.example [image 2] bold
[[nodiscard]] std::string dumpTree(const wxTreeCtrl& tree);
