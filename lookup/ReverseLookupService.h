#pragma once

#include <sys/socket.h> // for sockaddr, socklen_t

#include <cstddef> // for std::size_t
#include <cstdint>
#include <list>
#include <thread>

#include <wx/log.h> // for wxLogLevel
#include <wx/string.h>

#include "LookupService.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

// Lets servers that cannot be reached connect to the client instead: a
// listener thread accepts TCP connections on "/General/ReverseLookupPort"
// (7573) and hands each one, wrapped in a TCPTransport, to the connection
// manager, where it is handled like a connection the client opened itself.
//
// SSLReverseLookupService is the same listener with TLS on the accepted
// stream. The server that connected in is still the TLS server, as on every
// stream to a server (it holds the certificate that chains to
// "/General/SSLCAFile"); this side is the TLS client. A handshake waits for
// the peer, so each runs on a thread of its own and a silent peer never
// holds up the next accept. Only a connection whose handshake succeeded is
// handed on.
//
// Threads: start, stop and refresh run on the main thread. One listener
// thread per running service; with TLS, one handshake thread per accepted
// socket, at most maxPendingHandshakes at once.
class ReverseLookupService : public LookupService {
public:
    // The texts and settings by which the plain and the TLS listener differ.
    struct Flavour {
        const char* name; // addresses the service in lookup control events
        const char* description;
        const char* portKey;
        std::int32_t defaultPort;
        bool secure;
        // The class and source file that the log records name.
        const char* className;
        const char* logFile;
        const char* addressLookupFailure; // %s: the resolver's text
        const char* selectFailure;
        const char* acceptFailure; // %d: errno
        const char* peerAddressFailure; // %s: the resolver's text
        const char* noDelayFailure; // %d, %s: errno and its text
    };

    // Handshakes that may wait for their peers at once; a socket accepted
    // beyond them is closed. Each silent peer holds one for up to the
    // transport's handshake read time-out (5 s).
    static constexpr std::size_t kMaxPendingHandshakes = 16;

    // preferIPv6: the "-p" switch; the listener then takes the first IPv6
    // address, which also serves IPv4 peers.
    ReverseLookupService(Application* owner, bool preferIPv6);
    // Stops the listener, shuts the sockets of pending handshakes down and
    // joins every thread. A handshake waiting for the answer to a key
    // password question is joined once the main thread has answered it.
    ~ReverseLookupService() override;

    ReverseLookupService(const ReverseLookupService&) = delete;
    ReverseLookupService& operator=(const ReverseLookupService&) = delete;
    ReverseLookupService(ReverseLookupService&&) = delete;
    ReverseLookupService& operator=(ReverseLookupService&&) = delete;

    // Starts the listener thread unless the service runs. A listener that
    // ended by itself (its port taken, say) has set the service back to
    // stopped, so a start after it tries again.
    void start() override;
    // Ends the listener within about a second and shuts down the sockets of
    // pending handshakes. Never waits for a handshake: one may be waiting
    // for the main thread to answer a key password question. A handshake
    // that ends after the stop closes its transport instead of handing it
    // on.
    void stop() override;
    // Nothing: servers come by themselves.
    void refresh() override;

    // The peer's numeric address as connections report it: upper case, and
    // an IPv4 peer on the dual-stack socket by its plain dotted address
    // ("::ffff:10.0.0.1" gives "10.0.0.1").
    [[nodiscard]] static wxString hostText(const char* numericHost);

    [[nodiscard]] bool isRunning();
    // Handshakes started and not yet ended.
    [[nodiscard]] std::size_t pendingHandshakeCount();

protected:
    ReverseLookupService(
        Application* owner, bool preferIPv6, const Flavour& flavour, std::size_t maxPendingHandshakes);

private:
    // One handshake thread with the socket it works on; fd is -1 once the
    // handshake has ended and the transport owns the socket.
    struct Handshake {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    void lookupThreadRoutine();
    // The listening socket, or -1 when none could be set up (logged).
    int setupTCPServer();
    // Accepts until a stop request, or a poll or accept failure; true when
    // a failure ended it.
    // generation: the stops counted when the listener started.
    bool serveSockets(int listener, std::uint64_t generation);
    // Names the peer, sets TCP_NODELAY and hands the socket on, or closes it
    // (logged).
    void acceptOne(int fd, const sockaddr* address, socklen_t length, std::uint64_t generation);
    // A handshake thread for the socket, or the socket closed when too many
    // wait already (logged).
    void startHandshake(int fd, const wxString& host, std::int32_t port, std::uint64_t generation)
        QV_EXCLUDES(handshakeMutex_);
    void handshakeThreadRoutine(
        std::list<Handshake>::iterator self, wxString host, std::int32_t port, std::uint64_t generation)
        QV_EXCLUDES(handshakeMutex_);
    // Joins the handshake threads that have ended.
    void reapHandshakes() QV_EXCLUDES(handshakeMutex_);

    // A line of the listener, or with peer given, one that the peer at
    // that address caused, which counts against its own rate.
    void log(wxLogLevel level, int line, const char* function, const wxString& text,
        const wxString& peer = wxString()) const;

    const Flavour& flavour_;
    const bool preferIPv6_;
    const std::size_t maxPendingHandshakes_;

    // lock order: mutex_ (the base's, start and stop) and handshakeMutex_
    // are never held together.
    Mutex handshakeMutex_;
    std::list<Handshake> handshakes_ QV_GUARDED_BY(handshakeMutex_);
    // Counts the stops: a handshake begun before the latest stop closes its
    // transport instead of handing it on.
    std::uint64_t generation_ QV_GUARDED_BY(handshakeMutex_) = 0;
};
