#pragma once

#include <netinet/in.h> // for in_addr

#include <functional>
#include <vector>

// Where the rendezvous engine learns the machine's IPv4 addresses; a test
// gives its own list.
using LocalAddressSource = std::function<std::vector<in_addr>()>;

// The IPv4 addresses of the local interfaces that are up, in the order the
// system lists them, loopback included; empty when the list cannot be
// read.
[[nodiscard]] std::vector<in_addr> listLocalIPv4Addresses();
