/*
 * An independent ENet peer for the channel tests: a stock ENet host on a
 * socket of its own, on loopback, speaking nothing but ENet.
 *
 *   skylane_peer listen            wait for the transport to connect
 *   skylane_peer connect PORT      connect to the transport's socket
 *   ... [drop N]                   drop every Nth datagram that arrives
 *
 * It prints "PORT p" (its own port), then "CONNECTED", and echoes every
 * packet back on channel 0, reliably and in order. A line "disconnect" on
 * standard input makes it disconnect the peer gracefully; it prints
 * "DISCONNECTED" when the peer has gone either way, and ends when its
 * standard input closes. A line "dropped" makes it print "DROPPED n", the
 * datagrams it has dropped so far.
 */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
    if (argc > argi + 1 && strcmp(argv[argi], "drop") == 0)
        dropEvery = (unsigned)atoi(argv[argi + 1]);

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

    char line[64];
    size_t lineLength = 0;
    for (;;) {
        struct pollfd in = { .fd = 0, .events = POLLIN, .revents = 0 };
        if (poll(&in, 1, 0) > 0) {
            char c;
            const ssize_t got = read(0, &c, 1);
            if (got <= 0)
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

        ENetEvent event;
        const int serviced = enet_host_service(host, &event, 10);
        if (serviced < 0)
            return 4;
        if (serviced == 0)
            continue;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            peer = event.peer;
            printf("CONNECTED\n");
            fflush(stdout);
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            ENetPacket* echo = enet_packet_create(event.packet->data, event.packet->dataLength, ENET_PACKET_FLAG_RELIABLE);
            enet_packet_destroy(event.packet);
            if (!peer || enet_peer_send(peer, 0, echo) < 0)
                enet_packet_destroy(echo);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            peer = NULL;
            printf("DISCONNECTED\n");
            fflush(stdout);
            break;
        case ENET_EVENT_TYPE_NONE:
            break;
        }
    }
    enet_host_destroy(host);
    return 0;
}
