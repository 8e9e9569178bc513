// The server's hello reply and what the connection takes from it.

#include "Connection.h"
#include "LogFront.h"

#include <wx/log.h>

#include "Bus.h"
#include "ConnectionEvent.h"
#include "HelloAckPayload.h"
#include "MutexLock.h"

namespace {

// The dispatch thread's wait for the main thread to make the message handler
// looks again this often.
constexpr auto kHandlerWaitStep = std::chrono::seconds { 1 };

// Where a user whose client and server cannot agree on a protocol finds a
// client that can. A placeholder under the reserved example domain until
// the download page has its final address.
constexpr const char* kDownloadPageUrl = "https://quorvane.example/download";

} // namespace

void Connection::handleHelloReply(const Message& message)
{
    if (!lockStateUnlessClosing())
        return; // the close has begun and is waiting for this thread to end
    MutexLock stateLock(stateMutex_, std::adopt_lock);

    const HelloAckPayload reply = HelloAckPayload::read(message);
    if (reply.protocolVersion == HelloAckPayload::kProtocolVersion) {
        applyHelloReply(reply);
        // The handler is made on the main thread, which may be busy; the
        // wait also ends when a close begins, because the close then waits
        // for the state mutex that this thread holds. The request is posted
        // before the handler mutex is taken: the flag, tested under it,
        // tells whether the answer has come already.
        Bus::postInt(BUS_BIND_PROTOCOL_HANDLER, connectionId_);
        MutexLock handlerLock(handlerMutex_);
        while (!handlerSettled_ && !closing_)
            (void)handlerLock.waitFor(handlerChanged_, kHandlerWaitStep);
    } else {
        QV_LOG_ERROR(
            "Protocol version %d is not handled. You need to upgrade your client AND server. Please visit %s "
            "to download",
            reply.protocolVersion, kDownloadPageUrl);
    }
    state_ = state_ | ConnectionEvent::kStateHelloHandled;
    postConnectionEvent();
}

void Connection::applyHelloReply(const HelloAckPayload& reply)
{
    MutexLock lock(fieldsMutex_);
    if (reply.serverName)
        serverName_ = *reply.serverName;
    if (reply.serverSerial)
        serverSerial_ = *reply.serverSerial;
    if (reply.uuid)
        uuid_ = *reply.uuid;
    serverVersion_[0] = reply.serverMajor.value_or(serverVersion_[0]);
    serverVersion_[1] = reply.serverMinor.value_or(serverVersion_[1]);
    serverVersion_[2] = reply.serverRevision.value_or(serverVersion_[2]);
    remoteAdmin_ = reply.remoteAdmin.value_or(remoteAdmin_);
    if (reply.hostname)
        hostname_ = *reply.hostname;
    if (reply.interfaceName)
        interfaceName_ = *reply.interfaceName;
    skylaneAvailable_ = reply.skylaneAvailable.value_or(skylaneAvailable_);
    skylaneEnabled_ = reply.skylaneEnabled.value_or(skylaneEnabled_);
    skylaneId_ = reply.skylaneId.value_or(skylaneId_);
    skylanePin_ = reply.skylanePin.value_or(skylanePin_);
    skylaneAuthorized_ = reply.skylaneAuthorized.value_or(skylaneAuthorized_);
    uasp_ = reply.uasp.value_or(uasp_);
}
