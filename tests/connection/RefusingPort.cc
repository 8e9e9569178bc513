/*
 * Reserves a loopback port by binding a socket without ever calling listen, so connection attempts
 * are refused.
 */
#include "RefusingPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

RefusingPort::RefusingPort()
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose; getsockname reads the choice back.
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0
        && ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}
