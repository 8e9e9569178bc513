#pragma once

#include <filesystem>
#include <string>

// The leak check's options for a program that a windowed test starts (the
// client itself): writes the suppressions of the windowed test programs to
// file and returns the value of LSAN_OPTIONS that applies them. Needs
// GuiLeakSuppressions.cc in the test program.
std::string leakCheckOptionsWith(const std::filesystem::path& file);
