#pragma once

// The program's name and version as every window and message gives them.
// The name is never translated.
[[nodiscard]] const char* productName();
[[nodiscard]] const char* productVersion();
