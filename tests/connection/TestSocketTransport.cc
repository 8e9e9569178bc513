#include "TestSocketTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm> // for std::min
#include <cerrno>
#include <utility> // for std::pair

namespace {

using ThreadEnds = TestSocketTransport::ThreadEnds;
using EndedFlag = bool ThreadEnds::*;

// Marks, when the calling thread ends, that a reader or writer of the
// transport has ended. A thread_local's destructor runs after the thread's
// function has returned, so whatever the thread stored on its way out
// (a connection's "ended" flag) is visible to the test once it is woken.
void markAtThreadEnd(const std::shared_ptr<ThreadEnds>& ends, EndedFlag ended)
{
    struct Marks {
        std::vector<std::pair<std::shared_ptr<ThreadEnds>, EndedFlag>> entries;

        ~Marks()
        {
            for (const auto& [ends, ended] : entries) {
                std::lock_guard lock(ends->mutex);
                (*ends).*ended = true;
                ends->changed.notify_all();
            }
        }
    };
    thread_local Marks marks;
    for (const auto& entry : marks.entries) {
        if (entry.first == ends && entry.second == ended)
            return;
    }
    marks.entries.emplace_back(ends, ended);
}

} // namespace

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

bool TestSocketTransport::waitForReaderEnd(std::chrono::milliseconds limit)
{
    return waitForEnd(&ThreadEnds::readerEnded, limit);
}

bool TestSocketTransport::waitForWriterEnd(std::chrono::milliseconds limit)
{
    return waitForEnd(&ThreadEnds::writerEnded, limit);
}

bool TestSocketTransport::waitForEnd(EndedFlag ended, std::chrono::milliseconds limit)
{
    ThreadEnds& ends = *threadEnds_;
    std::unique_lock lock(ends.mutex);
    return ends.changed.wait_for(lock, limit, [&] { return ends.*ended; });
}

std::int32_t TestSocketTransport::read(void* buffer, std::uint32_t length)
{
    markAtThreadEnd(threadEnds_, &ThreadEnds::readerEnded);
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
    markAtThreadEnd(threadEnds_, &ThreadEnds::writerEnded);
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
