// A peer started through ChildProcess ends with the process that started
// it, even when that process is killed and runs no destructor.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h> // for SYS_pidfd_open, SYS_pidfd_send_signal
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kEndLimit = 10s;
// A peer that would run until it is killed, and says who it is.
const char* const kEndlessPeer = "import os, signal; print('PEER', os.getpid(), flush=True); signal.pause()";

// True once the process behind the descriptor has ended, waiting up to the
// limit for it.
bool endsWithin(int pidfd, std::chrono::milliseconds limit)
{
    pollfd entry { .fd = pidfd, .events = POLLIN, .revents = 0 };
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
}

TEST(ChildProcessTest, aPeerEndsWhenTheProcessThatStartedItIsKilled)
{
    ChildProcess parent({ QV_TIED_PEER_PARENT, "/usr/bin/python3", "-c", kEndlessPeer });
    const std::string pid = parent.waitForLine("PEER ");
    ASSERT_FALSE(pid.empty()) << parent.output();
    // The descriptor names this very process, whoever reaps it, so a
    // recycled process id cannot pass for it.
    const int peer = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0));
    ASSERT_GE(peer, 0) << "the peer is gone before its parent";
    EXPECT_FALSE(endsWithin(peer, 0ms)) << "the peer runs while its parent does";

    parent.sendSignal(SIGKILL);
    EXPECT_EQ(parent.wait(), -1) << "killed, not ended by itself";
    const bool ended = endsWithin(peer, kEndLimit);
    if (!ended)
        (void)::syscall(SYS_pidfd_send_signal, peer, SIGKILL, nullptr, 0);
    ::close(peer);
    EXPECT_TRUE(ended) << "the peer outlived the process that started it";
}

} // namespace
