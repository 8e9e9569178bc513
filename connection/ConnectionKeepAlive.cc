// The keep-alive: the pings, the latency they measure and the silence checks.

#include "Connection.h"
#include "LogFront.h"

#include <algorithm> // for std::max

#include <wx/log.h>

#include "Bus.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "MutexLock.h"
#include "Transport.h"

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool Connection::sendStalled() const
{
    const std::optional<Clock::time_point> busySince = sendQueue_.busySince();
    if (!busySince)
        return false;
    const Clock::time_point lastProgress
        = std::max(*busySince, Clock::time_point(Clock::duration(transport_->lastWriteProgress.load())));
    return (Clock::now() - lastProgress) / options_.keepAliveUnit >= pingTimeout_;
}

std::int32_t Connection::pingWaitSteps(std::int32_t pingInterval)
{
    // A ping without pause would flood the server; one unit is the least.
    return std::max<std::int32_t>(pingInterval, 1);
}

void Connection::postLatency()
{
    Clock::duration elapsed;
    {
        MutexLock lock(pingTimeMutex_);
        elapsed = Clock::now() - pingSent_;
    }
    ConnectionLatencyStatisticPayload latency;
    latency.connectionId = connectionId_;
    latency.latency = static_cast<float>(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1'000'000.0);
    latency.connectionName = serverName();
    // Dropped once the connection closes: the figure goes with it.
    static_cast<void>(Bus::postThrottled(BUS_CONNECTION_LATENCY, latency, busThrottle_));
}

void Connection::serverPingThreadRoutine()
{
    while (!pingStop) {
        {
            MutexLock lock(pingTimeMutex_);
            pingSent_ = Clock::now();
        }
        queueMessage(Message::create(MSG_PING, 0));
        if (waitBetweenPings())
            return;

        // Whole units, as the time-out is set.
        bool silent = false;
        {
            MutexLock lock(lastReceivedMutex_);
            silent = (Clock::now() - lastReceived_) / options_.keepAliveUnit >= pingTimeout_;
        }
        if (silent) {
            QV_LOG_INFO(
                "Server ping timeout, shutting down connection %u...", static_cast<unsigned>(connectionId_));
            Bus::postInt(BUS_DISCONNECT_CONNECTION, connectionId_);
            return;
        }
        // A server that sends but never reads keeps the silence check
        // content while nothing of ours gets through.
        if (sendStalled()) {
            QV_LOG_INFO("Server took nothing for the ping timeout, shutting down connection %u...",
                static_cast<unsigned>(connectionId_));
            requestClose();
            return;
        }
    }
}

bool Connection::waitBetweenPings()
{
    // The whole interval, one unit at a time, ended at once by a stop.
    MutexLock lock(pingWaitMutex_);
    const std::int32_t steps = pingWaitSteps(pingInterval_);
    for (std::int32_t step = 0; step < steps; ++step) {
        if (lock.waitFor(pingWaitChanged_, options_.keepAliveUnit, [this] { return pingStop.load(); }))
            return true;
    }
    return pingStop;
}
