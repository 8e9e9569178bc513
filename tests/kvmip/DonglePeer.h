#pragma once

#include <cstddef> // for std::size_t
#include <memory>
#include <string>
#include <vector>

class ChildProcess;

// The fake dongle: peer/min_peer.py, a MIN peer in Python with its own
// codec, on the master end of a pty it makes. The test gives it steps
// (send a frame, fall silent, reset its transport) and reads what it saw
// as JSON lines. The slave's path is the port a dongle opens.
class DonglePeer {
public:
    // Starts the peer and waits until it listens; throws when it does not.
    DonglePeer();
    ~DonglePeer();

    DonglePeer(const DonglePeer&) = delete;
    DonglePeer& operator=(const DonglePeer&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

    // Hands the peer one step; it runs it when the steps before it are done.
    void step(const std::string& line);

    // The application frames the peer took from the line, in order, as
    // "id:payload in hex".
    [[nodiscard]] std::vector<std::string> frames() const;
    [[nodiscard]] std::size_t framesWithId(int id) const;
    // The peer's events of one kind ("frame", "expect", "sent"), whole.
    [[nodiscard]] std::vector<std::string> events(const std::string& kind) const;
    // How many "sent" events of that kind ("frame", "ack", "reset").
    [[nodiscard]] std::size_t sent(const std::string& kind) const;
    // One field of an event line, without a string's quotes.
    [[nodiscard]] static std::string field(const std::string& line, const std::string& key);

    // Everything the peer wrote, for a failure's message.
    [[nodiscard]] std::string output() const;

private:
    std::unique_ptr<ChildProcess> process_;
    std::string path_;
};
