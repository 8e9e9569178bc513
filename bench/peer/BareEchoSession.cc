/*
 * Answers sized requests on one socket: a thread reads three sizes, then the rest of the request,
 * and writes the reply out of the same buffer. The loop ends on end of stream, a socket error or a
 * head size below 12. The destructor shuts the socket down first, so that a blocked read returns
 * and the join can finish, and closes the descriptor only after that.
 */
#include "BareEchoSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm> // for std::max
#include <array>
#include <cerrno>
#include <cstddef> // for std::size_t

#include "LittleEndian.h"

namespace {

constexpr std::size_t kSizesLength = 12;

bool readAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

BareEchoSession::BareEchoSession(int fd)
    : fd_(fd)
{
}

BareEchoSession::~BareEchoSession()
{
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
}

void BareEchoSession::start()
{
    thread_ = std::thread([this] { echoThreadRoutine(); });
}

void BareEchoSession::echoThreadRoutine()
{
    for (;;) {
        std::array<std::uint8_t, kSizesLength> sizes {};
        if (!readAll(fd_, sizes.data(), sizes.size()))
            break;
        const auto head = loadLittleEndian<std::uint32_t>(sizes.data());
        const auto out = loadLittleEndian<std::uint32_t>(sizes.data() + 4);
        const auto back = loadLittleEndian<std::uint32_t>(sizes.data() + 8);
        if (head < kSizesLength)
            break;
        // The head size counts the 12 bytes already read: head 48 and out 512 leave 36 + 512 = 548
        // bytes.
        const std::size_t rest = std::size_t { head } - kSizesLength + out;
        // The buffer only grows; the reply is its first bytes, whatever they hold.
        if (buffer_.size() < std::max<std::size_t>(rest, back))
            buffer_.resize(std::max<std::size_t>(rest, back));
        if (!readAll(fd_, buffer_.data(), rest) || !writeAll(fd_, buffer_.data(), back))
            break;
    }
    ::shutdown(fd_, SHUT_RDWR);
}
