#pragma once

#include <cstddef> // for std::size_t
#include <string>
#include <vector>

// Reading what the Python MIN peer reports: one JSON object a line, each
// beginning {"event":"<kind>".

// The peer's events of one kind, whole, in order.
inline std::vector<std::string> peerEvents(const std::string& output, const std::string& kind)
{
    const std::string prefix = R"({"event":")" + kind + R"(")";
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            break;
        if (output.compare(start, prefix.size(), prefix) == 0)
            lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One field of an event line, without a string's quotes; "(none)" when the
// line has no such field.
inline std::string peerField(const std::string& line, const std::string& key)
{
    const std::string name = "\"" + key + "\":";
    std::size_t at = line.find(name);
    if (at == std::string::npos)
        return "(none)";
    at += name.size();
    if (line[at] == '"')
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}
