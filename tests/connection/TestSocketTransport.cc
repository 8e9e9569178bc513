#include "TestSocketTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm> // for std::min
#include <cerrno>

TestSocketTransport::TestSocketTransport(Application& application, int fd, bool secure)
    : Transport(&application, "localhost", 0, secure)
    , fd_(fd)
{
}

TestSocketTransport::~TestSocketTransport()
{
    ::close(fd_);
}

void TestSocketTransport::close()
{
    ::shutdown(fd_, SHUT_RDWR);
}

std::int32_t TestSocketTransport::recv(void* buffer, std::uint32_t length)
{
    return read(buffer, length);
}

std::int32_t TestSocketTransport::sslRead(void* buffer, std::uint32_t length)
{
    return read(buffer, length);
}

std::int32_t TestSocketTransport::send(const void* buffer, std::uint32_t length, bool moreFollows)
{
    return write(buffer, length, moreFollows, false);
}

std::int32_t TestSocketTransport::sslWrite(const void* buffer, std::uint32_t length)
{
    return write(buffer, length, false, true);
}

std::int32_t TestSocketTransport::getPeerName(sockaddr* address, socklen_t* length)
{
    return ::getpeername(fd_, address, length);
}

std::int32_t TestSocketTransport::read(void* buffer, std::uint32_t length)
{
    const std::size_t call = readCalls++;
    if (readFault && readFault->call == call) {
        errno = readFault->error;
        return readFault->result;
    }
    if (eagainBeforeEachRead && eagainDue_) {
        eagainDue_ = false;
        ++eagainsGiven;
        if (onEagain)
            onEagain();
        errno = EAGAIN;
        return -1;
    }
    eagainDue_ = true;
    return static_cast<std::int32_t>(::recv(fd_, buffer, std::min(length, maxReadChunk), 0));
}

std::int32_t TestSocketTransport::write(const void* buffer, std::uint32_t length, bool moreFollows, bool tls)
{
    const std::size_t call = writes.size();
    WriteCall record { .asked = length, .moved = 0, .moreFollows = moreFollows, .tls = tls };
    if (writeFault && writeFault->call == call) {
        record.moved = writeFault->result;
        writes.push_back(record);
        errno = writeFault->error;
        return writeFault->result;
    }
    const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
    record.moved = static_cast<std::int32_t>(::send(fd_, buffer, std::min(length, maxWriteChunk), flags));
    const int error = errno;
    writes.push_back(record);
    errno = error;
    return record.moved;
}
