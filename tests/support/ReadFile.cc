/*
 * Copies the stream's raw bytes; a failed open yields an empty string.
 */
#include "ReadFile.h"

#include <fstream>
#include <iterator> // for std::istreambuf_iterator

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}
