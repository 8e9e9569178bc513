/*
 * Runs a short Python script over the CSV file in a child process and rebuilds the rows from what
 * it prints: each ROW line is a row, each hexadecimal word a field, and END shows that the script
 * got through the file.
 */
#include "CsvReadBack.h"

#include <sstream>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

// Each row of the file, each field in hexadecimal, so that commas, quotes
// and line breaks come through the pipe unharmed.
const char* const kCsvReader = R"(
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        print("ROW " + " ".join(field.encode("utf-8").hex() or "-" for field in row))
print("END")
)";

std::string csvFieldFromHex(const std::string& hex)
{
    // A dash stands for an empty field, which would otherwise vanish when the line is split at
    // spaces.
    if (hex == "-")
        return {};
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    return bytes;
}

} // namespace

std::vector<std::vector<std::string>> readCsvRows(const std::filesystem::path& file)
{
    ChildProcess python({ "/usr/bin/python3", "-c", kCsvReader, file.string() });
    EXPECT_EQ(python.wait(), 0);
    std::vector<std::vector<std::string>> rows;
    std::istringstream output(python.output());
    // Without END the rows may be incomplete, so the caller's test fails and shows the output.
    bool ended = false;
    for (std::string line; std::getline(output, line);) {
        if (line == "END") {
            ended = true;
            continue;
        }
        if (line.rfind("ROW ", 0) != 0)
            continue;
        std::vector<std::string> fields;
        std::istringstream words(line.substr(4));
        for (std::string word; words >> word;)
            fields.push_back(csvFieldFromHex(word));
        rows.push_back(fields);
    }
    EXPECT_TRUE(ended) << python.output();
    return rows;
}
