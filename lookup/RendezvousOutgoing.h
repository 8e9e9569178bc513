#pragma once

#include <netinet/in.h> // for sockaddr_storage

#include "RendezvousDatagram.h"

// One datagram waiting to be sent: still plain; the sending thread
// enciphers it for its receiver on the way out.
struct RendezvousOutgoing {
    RendezvousDatagram::Bytes datagram {};
    sockaddr_storage destination {};
    RendezvousDatagram::Key key {}; // the receiver's key
};
