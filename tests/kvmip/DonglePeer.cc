/*
 * Runs a Python script as a child process and turns what it prints into answers for a test. The
 * constructor returns only after the script has printed its pty's path and then its ready event.
 * Steps go to the child's input one line at a time, and each query reads the whole output again,
 * so its answer can grow as the peer prints more.
 */
#include "DonglePeer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "ChildProcess.h"
#include "PeerEventLines.h"

namespace {

constexpr auto kPeerScript = QV_KVMIP_PEER_DIR "/min_peer.py";
constexpr auto kPeerStartLimit = std::chrono::seconds { 10 };

} // namespace

DonglePeer::DonglePeer()
    : process_(std::make_unique<ChildProcess>(
        std::vector<std::string> { "/usr/bin/python3", kPeerScript, "--create-pty" }))
{
    path_ = process_->waitForLine("PTY ", kPeerStartLimit);
    // Each wait has its own limit, so a failing start can take up to twenty seconds before it
    // throws.
    if (path_.empty() || !process_->waitForOutput(R"({"event":"ready")", kPeerStartLimit))
        throw std::runtime_error("the dongle peer did not start: " + process_->output());
}

// Defined here because unique_ptr needs the complete ChildProcess to delete it, and the header
// only declares that class.
DonglePeer::~DonglePeer() = default;

void DonglePeer::step(const std::string& line)
{
    process_->writeInput(line + "\n");
}

std::vector<std::string> DonglePeer::events(const std::string& kind) const
{
    return peerEvents(process_->output(), kind);
}

std::size_t DonglePeer::sent(const std::string& kind) const
{
    std::size_t count = 0;
    for (const std::string& line : events("sent"))
        count += field(line, "kind") == kind ? 1 : 0;
    return count;
}

std::string DonglePeer::field(const std::string& line, const std::string& key)
{
    return peerField(line, key);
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
