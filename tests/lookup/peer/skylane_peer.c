/*
 * An independent ENet peer for the channel tests: a stock ENet host on a
 * socket of its own, on loopback, sharing no code with the client.
 *
 *   skylane_peer listen [options]         wait for the transport to connect
 *   skylane_peer connect PORT [options]   connect to the transport's socket
 *
 * Options:
 *   drop N          drop every Nth datagram that arrives, as a lossy path
 *   bridge TCPPORT  relay to a stream server on 127.0.0.1:TCPPORT instead
 *                   of echoing: packets go to the stream as they are, and
 *                   the stream is cut into one packet per framed message
 *                   (an 8-byte prefix of two little-endian 32-bit sizes,
 *                   compressed and uncompressed, then the compressed size
 *                   of bytes, or the uncompressed size when that is 0)
 *
 * It prints "PORT p" (its own port), then "CONNECTED", and otherwise echoes
 * every packet back on channel 0, reliably and in order. Lines on standard
 * input: "disconnect" disconnects the peer gracefully; "dropped" prints
 * "DROPPED n", the datagrams dropped so far. It prints "DISCONNECTED" when
 * the peer has gone either way, and ends when its standard input closes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <enet/enet.h>

static unsigned dropEvery;
static unsigned datagramsSeen;

/* Drops every Nth raw datagram before ENet sees it: lost on the wire. */
static int ENET_CALLBACK dropSome(ENetHost* host, ENetEvent* event)
{
    (void)host;
    (void)event;
    ++datagramsSeen;
    return dropEvery != 0 && datagramsSeen % dropEvery == 0 ? 1 : 0;
}

static int connectStream(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return -1;
    return fd;
}

static int writeAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t moved = write(fd, data, length);
        if (moved <= 0)
            return -1;
        data += moved;
        length -= (size_t)moved;
    }
    return 0;
}

static uint32_t loadLittleEndian32(const unsigned char* in)
{
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

/* The stream's bytes not yet sent as a packet. */
static unsigned char* streamBytes;
static size_t streamLength;
static size_t streamCapacity;

/* Sends every whole framed message of the stream as one packet. */
static void sendWholeMessages(ENetHost* host, ENetPeer* peer)
{
    size_t start = 0;
    while (streamLength - start >= 8) {
        const uint32_t compressed = loadLittleEndian32(streamBytes + start);
        const uint32_t uncompressed = loadLittleEndian32(streamBytes + start + 4);
        const size_t total = 8 + (size_t)(compressed != 0 ? compressed : uncompressed);
        if (streamLength - start < total)
            break;
        ENetPacket* packet = enet_packet_create(streamBytes + start, total, ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, packet) < 0)
            enet_packet_destroy(packet);
        start += total;
    }
    memmove(streamBytes, streamBytes + start, streamLength - start);
    streamLength -= start;
    enet_host_flush(host);
}

int main(int argc, char** argv)
{
    if (argc < 2 || enet_initialize() != 0)
        return 2;
    int argi = 1;
    const int connectMode = strcmp(argv[argi], "connect") == 0;
    ++argi;
    unsigned short remotePort = 0;
    if (connectMode) {
        if (argc <= argi)
            return 2;
        remotePort = (unsigned short)atoi(argv[argi++]);
    }
    unsigned short bridgePort = 0;
    for (; argi + 1 < argc; argi += 2) {
        if (strcmp(argv[argi], "drop") == 0)
            dropEvery = (unsigned)atoi(argv[argi + 1]);
        else if (strcmp(argv[argi], "bridge") == 0)
            bridgePort = (unsigned short)atoi(argv[argi + 1]);
        else
            return 2;
    }

    ENetAddress address;
    memset(&address, 0, sizeof address);
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* host = enet_host_create(&address, 1, 1, 0, 0);
    if (!host)
        return 3;
    host->intercept = dropSome;
    ENetAddress bound;
    if (enet_socket_get_address(host->socket, &bound) < 0)
        return 3;
    printf("PORT %u\n", (unsigned)bound.port);
    fflush(stdout);

    ENetPeer* peer = NULL;
    if (connectMode) {
        ENetAddress remote;
        memset(&remote, 0, sizeof remote);
        enet_address_set_host_ip(&remote, "127.0.0.1");
        remote.port = remotePort;
        if (!enet_host_connect(host, &remote, 1, 0))
            return 3;
    }

    int stream = -1;
    char line[64];
    size_t lineLength = 0;
    for (;;) {
        struct pollfd waits[3] = {
            { .fd = 0, .events = POLLIN, .revents = 0 },
            { .fd = host->socket, .events = POLLIN, .revents = 0 },
            { .fd = stream, .events = POLLIN, .revents = 0 },
        };
        poll(waits, 3, 10);

        if (waits[0].revents != 0) {
            char c;
            if (read(0, &c, 1) <= 0)
                break;
            if (c == '\n') {
                line[lineLength] = '\0';
                lineLength = 0;
                if (strcmp(line, "disconnect") == 0 && peer)
                    enet_peer_disconnect(peer, 0);
                if (strcmp(line, "dropped") == 0) {
                    printf("DROPPED %u\n", dropEvery != 0 ? datagramsSeen / dropEvery : 0);
                    fflush(stdout);
                }
            } else if (lineLength + 1 < sizeof line) {
                line[lineLength++] = c;
            }
        }

        if (stream >= 0 && waits[2].revents != 0) {
            if (streamCapacity - streamLength < 65536) {
                streamCapacity = streamCapacity * 2 + 65536;
                streamBytes = realloc(streamBytes, streamCapacity);
            }
            const ssize_t got = read(stream, streamBytes + streamLength, streamCapacity - streamLength);
            if (got <= 0) {
                close(stream);
                stream = -1;
                if (peer)
                    enet_peer_disconnect(peer, 0);
            } else {
                streamLength += (size_t)got;
                if (peer)
                    sendWholeMessages(host, peer);
            }
        }

        ENetEvent event;
        int serviced;
        while ((serviced = enet_host_service(host, &event, 0)) > 0) {
            switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                peer = event.peer;
                if (bridgePort != 0 && (stream = connectStream(bridgePort)) < 0)
                    return 5;
                printf("CONNECTED\n");
                fflush(stdout);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                if (stream >= 0) {
                    if (writeAll(stream, event.packet->data, event.packet->dataLength) != 0)
                        return 5;
                    enet_packet_destroy(event.packet);
                } else if (!peer || enet_peer_send(peer, 0, event.packet) < 0) {
                    /* The same packet goes back: ENet counts its references. */
                    enet_packet_destroy(event.packet);
                }
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                peer = NULL;
                if (stream >= 0) {
                    close(stream);
                    stream = -1;
                }
                printf("DISCONNECTED\n");
                fflush(stdout);
                break;
            case ENET_EVENT_TYPE_NONE:
                break;
            }
        }
        if (serviced < 0)
            return 4;
    }
    enet_host_destroy(host);
    free(streamBytes);
    return 0;
}
