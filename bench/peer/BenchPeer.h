#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "BareEchoSession.h"
#include "EchoUsbDevice.h"
#include "Mutex.h"
#include "PeerSession.h"
#include "ThreadAnnotations.h"

// The benchmark's native peer: the server's side of the protocol for the
// transfers a benchmark drives (hello, pings, one echo device), on one
// loopback port, and the bare baseline's echo on another. Each accepted
// client gets a thread of its own that reads in one loop; the main thread
// only accepts and watches the control stream, whose end ends the peer.
class BenchPeer {
public:
    // deviceAddress: the server address of the echo device; 0 for none.
    explicit BenchPeer(std::uint32_t deviceAddress);
    // Ends every client's stream and joins its thread.
    ~BenchPeer();

    BenchPeer(const BenchPeer&) = delete;
    BenchPeer& operator=(const BenchPeer&) = delete;
    BenchPeer(BenchPeer&&) = delete;
    BenchPeer& operator=(BenchPeer&&) = delete;

    // Opens both listeners on loopback; false, with a line on standard
    // error, when it cannot.
    [[nodiscard]] bool listen();
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int echoPort() const { return echoPort_; }

    // Serves until controlFd reaches its end or fails.
    void run(int controlFd);

    // One line on standard output, whole, from any thread.
    void say(const std::string& line) QV_EXCLUDES(outputMutex_);

private:
    void acceptServerClient();
    void acceptEchoClient();

    std::unique_ptr<EchoUsbDevice> device_;
    int listener_ = -1;
    int echoListener_ = -1;
    int port_ = 0;
    int echoPort_ = 0;
    int sessionCount_ = 0;
    // Touched by the main thread only; each session's thread reads only
    // its own object.
    std::list<std::unique_ptr<PeerSession>> sessions_;
    std::list<std::unique_ptr<BareEchoSession>> echoSessions_;
    Mutex outputMutex_;
};
