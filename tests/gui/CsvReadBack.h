#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A CSV file as Python's csv module reads it (Debian's interpreter,
// /usr/bin/python3): each row's fields, exactly. A reader written apart
// from ours, so that a quoting fault cannot pass both.
[[nodiscard]] std::vector<std::vector<std::string>> readCsvRows(const std::filesystem::path& file);
