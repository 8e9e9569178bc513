#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include <enet/enet.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The reliable channel under one rendezvous connection and its state: the
// UDP socket the rendezvous punched, the ENet host that runs on it, the one
// peer, and the packets received and not yet read.
//
// The lookup service fills in the socket, the two addresses, the server's
// identifier and the mode, and hands the channel to its transport, which
// owns it from then on. The socket belongs to the channel: the host closes
// it when it is destroyed, and the channel's destructor closes it when no
// host was ever made.
//
// Two locks, never held together: hostMutex guards every use of the ENet
// host and peer (ENet is not thread-safe, and the service thread, the
// writer and the close all reach it); receivedMutex guards the queue of
// received packets between the service thread and the reader.
class SkylaneChannel {
public:
    SkylaneChannel();
    // Destroys a host that is still there, frees every packet that was
    // received and not read, and closes the socket.
    ~SkylaneChannel();

    SkylaneChannel(const SkylaneChannel&) = delete;
    SkylaneChannel& operator=(const SkylaneChannel&) = delete;
    SkylaneChannel(SkylaneChannel&&) = delete;
    SkylaneChannel& operator=(SkylaneChannel&&) = delete;

    // Set by the lookup service before the transport connects.
    sockaddr_storage localAddress {};
    sockaddr_storage peerAddress {};
    int socket = -1;
    std::array<std::uint8_t, 16> peerId {};
    // True: wait for the server to open the ENet connection; false: open it.
    bool clientMode = false;

    Mutex hostMutex;
    ENetHost* host QV_GUARDED_BY(hostMutex) = nullptr;
    // The connected peer; null before the connection and after the peer
    // has gone.
    ENetPeer* peer QV_GUARDED_BY(hostMutex) = nullptr;

    // Ends the service thread; wakeFd makes its wait return at once.
    std::atomic<bool> closed { false };
    int wakeFd = -1;

    // Queues a received packet (the channel owns it until it is read), or
    // the end marker (null), behind what is queued.
    void pushReceived(ENetPacket* packet);
    // Waits for the next entry and takes it; the end marker stays at the
    // front, so every later read sees the end too.
    [[nodiscard]] ENetPacket* takeReceived();
    // Takes the next entry without waiting: false when nothing is queued,
    // else true with the packet or the end marker (which stays queued).
    [[nodiscard]] bool pollReceived(ENetPacket*& packet);
    // Waits until an entry is queued or the time has passed; true when one
    // is queued.
    [[nodiscard]] bool waitForReceived(std::chrono::milliseconds limit);

    // Reader-only: the packet of which a first part has been read.
    ENetPacket* pendingPacket = nullptr;
    std::uint32_t pendingOffset = 0;

private:
    Mutex receivedMutex_;
    std::condition_variable receivedNotEmpty_;
    std::deque<ENetPacket*> received_ QV_GUARDED_BY(receivedMutex_);
};
