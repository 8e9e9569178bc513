/*
 * Carries a connection's bytes over a real socket while injecting the faults a test asked for. The
 * plain and the TLS operations meet in one private read and one private write, which first
 * register the calling thread, then apply an injected fault, and otherwise move a possibly
 * shortened chunk. Registered threads notify waitForThreadEnd as they end, through state that they
 * share with the transport.
 */
#include "TestSocketTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm> // for std::find, std::min
#include <cerrno>

namespace {

using ThreadEnds = TestSocketTransport::ThreadEnds;

// Has the calling thread wake the transport's waiters when it ends. A
// thread_local's destructor runs after the thread's function has returned,
// so whatever the thread stored on its way out (a connection's "ended"
// flag) is visible to the waiter it wakes. The notice is sent under the
// waiters' mutex, so it cannot fall between a waiter's check and its wait.
void noticeAtThreadEnd(const std::shared_ptr<ThreadEnds>& ends)
{
    struct Notices {
        std::vector<std::shared_ptr<ThreadEnds>> entries;

        ~Notices()
        {
            for (const auto& ends : entries) {
                std::lock_guard lock(ends->mutex);
                ends->ended.notify_all();
            }
        }
    };
    thread_local Notices notices;
    // A thread registers once per transport, however many calls it makes; a thread that uses
    // several transports gets an entry for each.
    if (std::find(notices.entries.begin(), notices.entries.end(), ends) == notices.entries.end())
        notices.entries.push_back(ends);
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

// Only shuts the socket down. Closing the descriptor here would let the system reuse its number
// while another thread is still blocked on it.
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

// The check runs with the mutex held and is tested before the first wait, so a condition that
// already holds returns at once. When the limit passes, the result is that of one last check.
bool TestSocketTransport::waitForThreadEnd(const std::function<bool()>& check, std::chrono::milliseconds limit)
{
    std::unique_lock lock(threadEnds_->mutex);
    return threadEnds_->ended.wait_for(lock, limit, check);
}

std::int32_t TestSocketTransport::read(void* buffer, std::uint32_t length)
{
    noticeAtThreadEnd(threadEnds_);
    const std::size_t call = readCalls++;
    // The index counts calls and not successful reads, so an injected EAGAIN uses one up as well.
    if (readFault && readFault->call == call) {
        errno = readFault->error;
        return readFault->result;
    }
    // The flag starts out true and flips, so reads alternate: the first fails, the second moves
    // bytes and arms the next failure.
    if (eagainBeforeEachRead && eagainDue_) {
        eagainDue_ = false;
        ++eagainsGiven;
        if (onEagain)
            onEagain();
        // Set after the callback, which could change errno itself.
        errno = EAGAIN;
        return -1;
    }
    eagainDue_ = true;
    return static_cast<std::int32_t>(::recv(fd_, buffer, std::min(length, maxReadChunk), 0));
}

std::int32_t TestSocketTransport::write(const void* buffer, std::uint32_t length, bool moreFollows, bool tls)
{
    noticeAtThreadEnd(threadEnds_);
    // Each call appends one record, so the number of records so far is this call's index.
    const std::size_t call = writes.size();
    WriteCall record { .asked = length, .moved = 0, .moreFollows = moreFollows, .tls = tls };
    if (writeFault && writeFault->call == call) {
        record.moved = writeFault->result;
        writes.push_back(record);
        errno = writeFault->error;
        return writeFault->result;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE result instead of a SIGPIPE that
    // would end the test process.
    const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
    record.moved = static_cast<std::int32_t>(::send(fd_, buffer, std::min(length, maxWriteChunk), flags));
    // Storing the record may allocate and disturb errno, which the caller reads to tell the cause
    // of a failure.
    const int error = errno;
    writes.push_back(record);
    errno = error;
    return record.moved;
}
