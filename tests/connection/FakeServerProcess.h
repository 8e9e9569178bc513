#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

// The stand-in server of the connection tests (peer/fake_server.py in
// server mode), run with the system's Python: it answers hellos and pings
// on a loopback port, plain or TLS, records every message a client sends,
// and does what the test tells it on its control lines (send a server ping,
// fall silent, break or drop the stream, play a USB device). Written apart from the client's
// headers, so a layout mistake in the client is not mirrored here.
class FakeServerProcess {
public:
    static constexpr auto kDefaultLimit = std::chrono::seconds { 10 };

    struct Options {
        // "key=value" settings of the hello reply (see fake_server.py).
        std::vector<std::string> hello {};
        bool answerHello = true;
        // Set both for TLS.
        std::filesystem::path certificate {};
        std::filesystem::path key {};
        // Further command-line options as they are, such as
        // "--quiet-transfers" for a benchmark that pushes many transfers.
        std::vector<std::string> extraArguments {};
    };

    // One message a client sent, as the server decoded it.
    struct Frame {
        int type = -1;
        std::uint64_t requestTag = 0;
        std::uint32_t deviceAddress = 0;
        std::uint32_t payloadLength = 0;
        std::uint32_t compressedSize = 0;
        int session = 0;
        std::vector<std::uint8_t> header; // the 33 bytes as they arrived
        std::vector<std::uint8_t> payload;
    };

    FakeServerProcess();
    explicit FakeServerProcess(const Options& options);

    // 0 when the server did not come up.
    [[nodiscard]] std::int32_t port() const { return port_; }

    // Sends one control line and waits until the server has carried it out;
    // false when it refused it or did not answer in time.
    bool command(const std::string& line, std::chrono::milliseconds limit = kDefaultLimit);

    // Every message received so far, in order.
    [[nodiscard]] std::vector<Frame> frames() const;
    // The index-th message of this type (counted from 0 over the whole run)
    // if it has come. Tests wait for it while running the event loop, since
    // what the client sends often needs the main thread first.
    [[nodiscard]] std::optional<Frame> findFrame(int type, std::size_t index = 0) const;
    // Waits until a whole line of the output starts with text; only for
    // lines that need nothing more of the client's main thread.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = kDefaultLimit);
    // Waits until the check holds, testing it again whenever the server
    // writes more (each message it receives is a line), or the limit
    // passes; whether it held. For a client in another process, whose main
    // thread runs by itself; the same caution as for waitForLine applies.
    bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds limit = kDefaultLimit);

    [[nodiscard]] std::string output() const { return process_->output(); }

private:
    std::unique_ptr<ChildProcess> process_;
    std::int32_t port_ = 0;
};
