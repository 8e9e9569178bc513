#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Transport.h"

class Application;

// A transport over one connected socket descriptor, for tests: the byte
// operations are plain send and recv, with the faults a real stream shows
// injected on request (short writes and reads, EAGAIN, errors). With the
// secure flag the TLS operations carry the bytes instead, unencrypted, and
// getLastError reports tlsError.
//
// Set the injections before the connection's threads start. The records are
// written by the thread that reads or writes; look at them after it ended,
// which waitForThreadEnd waits for.
class TestSocketTransport : public Transport {
public:
    // A call with this index (counted from 0, reads and writes apart)
    // returns `result` with errno set to `error` instead of moving bytes.
    struct Fault {
        std::size_t call = 0;
        std::int32_t result = -1;
        int error = 0;
    };

    struct WriteCall {
        std::uint32_t asked = 0;
        std::int32_t moved = 0;
        bool moreFollows = false;
        bool tls = false;
    };

    // Takes the descriptor over and closes it when destroyed.
    TestSocketTransport(Application& application, int fd, bool secure = false);
    ~TestSocketTransport() override;

    [[nodiscard]] int fd() const { return fd_; }

    wxString getName() override { return "test socket"; }
    bool isClosed() override { return false; }
    wxString connect() override { return {}; }
    // Shuts the socket down both ways, which makes a blocked read or write
    // return; the descriptor stays open until destruction.
    void close() override;
    wxString getPeerCertificateDetails() override { return {}; }
    void freeSSL() override { }
    std::int32_t getLastError(std::int32_t result) override { return tlsError; }
    std::int32_t recv(void* buffer, std::uint32_t length) override;
    std::int32_t sslRead(void* buffer, std::uint32_t length) override;
    std::int32_t send(const void* buffer, std::uint32_t length, bool moreFollows) override;
    std::int32_t sslWrite(const void* buffer, std::uint32_t length) override;
    std::int32_t getPeerName(sockaddr* address, socklen_t* length) override;
    [[nodiscard]] bool readsAhead() const override { return readAhead; }

    // Injections.
    std::uint32_t maxWriteChunk = UINT32_MAX; // each write moves at most this much
    std::uint32_t maxReadChunk = UINT32_MAX; // each read moves at most this much
    bool eagainBeforeEachRead = false; // every read fails once with EAGAIN first
    std::function<void()> onEagain; // runs as each injected EAGAIN is returned
    std::optional<Fault> writeFault;
    std::optional<Fault> readFault;
    std::int32_t tlsError = -0x7880;
    // The framing reads ahead into its own buffer (reads return what has
    // arrived, as they do anyway here).
    bool readAhead = false;

    // Records.
    std::vector<WriteCall> writes;
    std::size_t readCalls = 0;
    std::size_t eagainsGiven = 0;

    // Waits until the check holds, testing it again each time a thread that
    // read or wrote through this transport ends, or the limit passes;
    // whether it held. Meant for what a connection's send or receive thread
    // sets on its way out: both reach the transport, while a thread that
    // never did is not seen ending.
    [[nodiscard]] bool waitForThreadEnd(const std::function<bool()>& check, std::chrono::milliseconds limit);

    // Shared with the threads that used the transport, which report their
    // end here even if they outlive it.
    struct ThreadEnds {
        std::mutex mutex;
        std::condition_variable ended;
    };

private:
    std::int32_t read(void* buffer, std::uint32_t length);
    std::int32_t write(const void* buffer, std::uint32_t length, bool moreFollows, bool tls);

    std::shared_ptr<ThreadEnds> threadEnds_ = std::make_shared<ThreadEnds>();

    int fd_;
    bool eagainDue_ = true;
};
