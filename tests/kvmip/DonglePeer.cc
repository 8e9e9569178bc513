#include "DonglePeer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "ChildProcess.h"

namespace {

constexpr auto kPeerScript = QV_KVMIP_PEER_DIR "/min_peer.py";
constexpr auto kPeerStartLimit = std::chrono::seconds { 10 };

} // namespace

DonglePeer::DonglePeer()
    : process_(std::make_unique<ChildProcess>(
        std::vector<std::string> { "/usr/bin/python3", kPeerScript, "--create-pty" }))
{
    path_ = process_->waitForLine("PTY ", kPeerStartLimit);
    if (path_.empty() || !process_->waitForOutput(R"({"event":"ready")", kPeerStartLimit))
        throw std::runtime_error("the dongle peer did not start: " + process_->output());
}

DonglePeer::~DonglePeer() = default;

void DonglePeer::step(const std::string& line)
{
    process_->writeInput(line + "\n");
}

std::vector<std::string> DonglePeer::events(const std::string& kind) const
{
    const std::string output = process_->output();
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

std::string DonglePeer::field(const std::string& line, const std::string& key)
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

std::vector<std::string> DonglePeer::frames() const
{
    std::vector<std::string> frames;
    for (const std::string& line : events("frame"))
        frames.push_back(field(line, "id") + ":" + field(line, "payload"));
    return frames;
}

std::size_t DonglePeer::framesWithId(int id) const
{
    const std::vector<std::string> all = events("frame");
    const std::string wanted = std::to_string(id);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& line) { return field(line, "id") == wanted; }));
}

std::string DonglePeer::output() const
{
    return process_->output();
}
