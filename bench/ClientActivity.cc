#include "ClientActivity.h"

#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring> // for std::strerror
#include <fstream>
#include <string>

namespace {

// The futex tracepoint's id, where tracefs shows it.
std::optional<std::uint64_t> futexTracepoint()
{
    for (const char* root : { "/sys/kernel/tracing", "/sys/kernel/debug/tracing" }) {
        std::ifstream file(std::string(root) + "/events/syscalls/sys_enter_futex/id");
        std::uint64_t id = 0;
        if (file >> id)
            return id;
    }
    return std::nullopt;
}

// Opened while the process has one thread, so every later thread inherits
// it; see the class comment.
[[maybe_unused]] const bool openedBeforeMain = (ClientActivity::instance(), true);

} // namespace

ClientActivity& ClientActivity::instance()
{
    static ClientActivity activity;
    return activity;
}

ClientActivity::ClientActivity()
{
    const auto tracepoint = futexTracepoint();
    if (!tracepoint) {
        std::fprintf(stderr, "NOTE: no futex tracepoint in tracefs; futex calls are not counted\n");
        return;
    }
    perf_event_attr attributes {};
    attributes.size = sizeof attributes;
    attributes.type = PERF_TYPE_TRACEPOINT;
    attributes.config = *tracepoint;
    attributes.inherit = 1;
    // Threads only: a peer started with posix_spawn is not this process.
    attributes.inherit_thread = 1;
    attributes.sample_period = 0;
    futexCounter_ = static_cast<int>(
        ::syscall(SYS_perf_event_open, &attributes, 0 /* this thread */, -1 /* any CPU */, -1, PERF_FLAG_FD_CLOEXEC));
    if (futexCounter_ < 0)
        std::fprintf(stderr, "NOTE: the futex counter cannot be opened (%s); futex calls are not counted\n",
            std::strerror(errno));
}

ClientActivity::~ClientActivity()
{
    if (futexCounter_ >= 0)
        ::close(futexCounter_);
}

ClientActivity::Sample ClientActivity::sample() const
{
    Sample sample;
    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        sample.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    std::uint64_t count = 0;
    if (futexCounter_ >= 0 && ::read(futexCounter_, &count, sizeof count) == sizeof count)
        sample.futexCalls = static_cast<std::int64_t>(count);
    return sample;
}
