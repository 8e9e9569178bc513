#pragma once

#include <filesystem>
#include <string>

// The whole file as it is on disk, byte for byte; empty when it is missing
// or cannot be read, which a test's comparison then shows.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);
