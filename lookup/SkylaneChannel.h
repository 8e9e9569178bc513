#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef> // for std::size_t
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
    // The most the received queue holds, in packets and in bytes. Beyond it
    // the service thread stops taking datagrams from the socket until the
    // reader has made room, so ENet acknowledges nothing more and the
    // server is held back; nothing is dropped.
    static constexpr std::size_t kReceivedPackets = 4096;
    static constexpr std::size_t kReceivedBytes = std::size_t { 16 } << 20;
    // The most that may wait in ENet's hands to be sent or acknowledged. A
    // server that takes nothing would otherwise let it grow without end;
    // a write that would pass it fails, and the connection closes.
    static constexpr std::size_t kOutgoingBytes = std::size_t { 64 } << 20;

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
    // The bounds above; tests make them small.
    std::size_t receivedPacketLimit = kReceivedPackets;
    std::size_t receivedByteLimit = kReceivedBytes;
    std::size_t outgoingByteLimit = kOutgoingBytes;

    Mutex hostMutex;
    ENetHost* host QV_GUARDED_BY(hostMutex) = nullptr;
    // The connected peer; null before the connection and after the peer
    // has gone.
    ENetPeer* peer QV_GUARDED_BY(hostMutex) = nullptr;

    // Ends the service thread; wakeFd makes its wait return at once.
    std::atomic<bool> closed { false };
    int wakeFd = -1;
    // Sets closed and wakes the service thread, in its poll or in its wait
    // for room.
    void close();

    // Bytes of the packets handed to ENet that it has not yet freed (sent
    // and acknowledged, or dropped with the peer). Each such packet gives
    // its bytes back through its free callback.
    std::atomic<std::size_t> outgoingBytes { 0 };
    // Marks a packet as counted in outgoingBytes; from now on freeing it
    // gives its bytes back.
    void countOutgoing(ENetPacket* packet);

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
    // The service thread's wait while the received queue is full; returns
    // at once when there is room, and on a close.
    void waitForRoom();
    // What the received queue has room for now, in packets and in bytes;
    // only the service thread adds to it, so the room only grows meanwhile.
    struct Room {
        std::size_t packets;
        std::size_t bytes;
    };
    [[nodiscard]] Room receivedRoom();
    // Packets and bytes received and not yet taken by the reader.
    [[nodiscard]] std::size_t receivedCount();
    [[nodiscard]] std::size_t receivedBytes();

    // Reader-only: the packet of which a first part has been read.
    ENetPacket* pendingPacket = nullptr;
    std::uint32_t pendingOffset = 0;

private:
    static void giveBackOutgoing(ENetPacket* packet);
    // Takes the front packet out of the queue (not the end marker).
    void popFront() QV_REQUIRES(receivedMutex_);

    Mutex receivedMutex_;
    std::condition_variable receivedNotEmpty_;
    std::condition_variable roomMade_; // received_, receivedBytes_, closed
    std::deque<ENetPacket*> received_ QV_GUARDED_BY(receivedMutex_);
    std::size_t receivedBytes_ QV_GUARDED_BY(receivedMutex_) = 0;
};
