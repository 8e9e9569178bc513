#pragma once

#include <cstdint>

// Byte 0 of every rendezvous datagram. The key offer and its answer travel
// in the clear; every later type is enciphered whole under its receiver's
// key.
enum RendezvousType : std::uint8_t {
    RDV_KEY_OFFER = 1, // client to service
    RDV_KEY_ANSWER = 2, // service to client
    RDV_REGISTER = 3, // client to service
    RDV_REGISTER_ANSWER = 4, // service to client
    RDV_KEEP_ALIVE = 5, // client to service
    RDV_CONNECT_REQUEST = 6, // client to service
    RDV_PEER_ENDPOINTS = 7, // service to client
    RDV_PUNCH = 8, // between the peers
    RDV_PUNCH_ANSWER = 9, // between the peers
    RDV_KEEP_ALIVE_ANSWER = 10, // service to client
    RDV_PUNCH_CONFIRM = 11, // between the peers
    RDV_WRONG_PIN = 12, // service to client
};
