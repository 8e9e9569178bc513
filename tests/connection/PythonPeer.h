#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A test peer written in Python, run as a child process with Debian's
// /usr/bin/python3 (whose python3-lz4 the peers need). Its standard output
// comes back line by line; its standard error is the test's, where an
// uncaught exception's traceback shows as a fault of the test.
//
// However the peer ends, its end is judged: a signal the test did not send
// is named in the test's output (ChildEndingLine.h), whether the test waited
// for the peer or let the object go. A peer still running when the object
// goes is asked to end (SIGTERM) and given a bounded grace; only one that
// does not end then is killed, and named.
class PythonPeer {
public:
    static constexpr auto kDefaultLimit = std::chrono::seconds { 10 };

    PythonPeer(const std::string& script, const std::vector<std::string>& arguments);
    // Ends the peer if it still runs, reaps it and judges its end.
    ~PythonPeer();

    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }

    // The next line of the peer's output without its line feed; nothing when
    // the output ends or the limit passes first.
    [[nodiscard]] std::optional<std::string> readLine(std::chrono::milliseconds limit = kDefaultLimit);

    // The peer's exit status once it has ended; nothing when it is still
    // running at the limit or was ended by a signal, each of which is also
    // written into the test's output (ChildEndingLine.h).
    [[nodiscard]] std::optional<int> waitExit(std::chrono::milliseconds limit = kDefaultLimit);

private:
    // Waits up to limit for the peer to end; true once it has.
    bool waitForEnd(std::chrono::milliseconds limit) const;
    // Reaps the ended peer and names an end that was not its own: its exit
    // status, or nothing when a signal ended it.
    std::optional<int> reap();

    std::string script_;
    // A signal sent by the object, which the peer may end by.
    int signalSent_ = 0;
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_; // read but not yet returned
};
