#pragma once

#include <cstddef> // for std::size_t

// Where the fields of the client driver's requests lie, as offsets from the
// start of the message, as the tests and the scripted server read them.
inline constexpr std::size_t kPayloadLength = 29; // the header's payload length
// A control transfer: its 8-byte setup packet, then the data it sends.
inline constexpr std::size_t kCtrlSetup = 41;
inline constexpr std::size_t kCtrlData = 49;
// A bulk or interrupt transfer: the endpoint, the transfer's kind, its
// length, then the data it sends.
inline constexpr std::size_t kBulkEndpoint = 33;
inline constexpr std::size_t kBulkKind = 38;
inline constexpr std::size_t kBulkLength = 42;
inline constexpr std::size_t kBulkData = 46;
