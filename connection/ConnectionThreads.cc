// The connection's send, receive and dispatch threads and the direct write.

#include "Connection.h"
#include "LogFront.h"

#include <ctime>

#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "ConnectionEvent.h"
#include "LoggedThread.h"
#include "MessageLayout.h"
#include "MutexLock.h"
#include "Transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle thread waits on its queue before looking again; a lost
// wake-up costs no more than this.
constexpr auto kQueueIdleWait = std::chrono::seconds { 1 };

std::unique_ptr<Message> buildServerPingReply()
{
    namespace Reply = MessageLayout::ServerPingReply;
    auto reply = Message::create(MSG_SERVER_PING_REPLY, Reply::kPayloadLength);
    if (reply)
        (void)reply->write(Reply::kTime, static_cast<std::uint32_t>(std::time(nullptr)));
    return reply;
}

} // namespace


void Connection::queueMessage(std::unique_ptr<Message> message)
{
    if (!message)
        return;
    // Handing a message to the send thread costs a wake-up and a switch of
    // threads, about 10 us, on every message; a thread that has a message
    // while nothing else is being sent writes it itself instead. It never
    // waits for the stream: what the stream does not take at once goes to
    // the send thread. The main thread queues always, since the window must
    // never wait for the network, not even for a non-blocking write's worth.
    if (!wxIsMainThread() && transport_->writesWithoutWaiting() && sendQueue_.claimIdle()) {
        writeDirectly(std::move(message));
        return;
    }
    if (!sendQueue_.push(std::move(message)))
        handleSendQueueOverflow();
}

void Connection::beginSend() noexcept
{
    senders_.fetch_add(1, std::memory_order_relaxed);
}

void Connection::endSend() noexcept
{
    // Release: the sender's use of this connection happens before the
    // owner's wait sees the count fall and deletes it. The wake-up is a
    // system call only when someone waits, that is while the connection
    // is being deleted.
    if (senders_.fetch_sub(1, std::memory_order_release) == 1)
        senders_.notify_all();
}

void Connection::waitForSenders() const noexcept
{
    for (std::uint32_t left = senders_.load(std::memory_order_acquire); left != 0;
         left = senders_.load(std::memory_order_acquire))
        senders_.wait(left, std::memory_order_acquire);
}

void Connection::writeDirectly(std::unique_ptr<Message> message)
{
    Transport::OutgoingFrame frame;
    if (!transport_->beginFrame(*message, frame)) {
        sendFailed(); // too big; logged there
        return;
    }
    // Nothing is queued behind it: the queue was empty when the right to
    // write was taken, and whatever came since waits for this writer.
    switch (transport_->continueFrame(frame, /*moreQueued=*/false, /*wait=*/false)) {
    case Transport::WriteOutcome::Done:
        messageSent(*message);
        sendQueue_.releaseWriter();
        return;
    case Transport::WriteOutcome::WouldBlock:
        // The rest waits for the stream on the send thread, not here.
        sendQueue_.handOver(std::move(message), frame);
        return;
    case Transport::WriteOutcome::Failed:
        sendFailed();
        return;
    }
}

void Connection::messageSent(const Message& message)
{
    if (message.type() == MSG_SERVER_PING_REPLY)
        pingReplyPending_ = false;
}

void Connection::sendFailed()
{
    sendQueue_.fail();
    requestClose();
}

void Connection::handleSendQueueOverflow()
{
    // Only the first refusal says so; the close is on its way.
    if (closeRequested_ || closing_)
        return;
    QV_LOG_INFO("Send queue of connection %u is over its limit of %zu bytes, shutting down connection...",
        static_cast<unsigned>(connectionId_), options_.sendQueueLimit);
    requestClose();
}

void Connection::handleReceiveEnded()
{
    // A stop request ended it: the close is already under way.
    if (!receiveStop)
        requestClose();
}

void Connection::startTransferThreads()
{
    sendThread_ = startLoggedThread(&Connection::sendThreadRoutine, this);
    sendQueue_.open();
    receiveThread_ = startLoggedThread(&Connection::receiveThreadRoutine, this);
}

void Connection::stopReceiveThread()
{
    receiveStop = true;
    receiveQueue_.shut();
    if (receiveThread_.joinable())
        receiveThread_.join();
}

void Connection::stopSendThread()
{
    if (!sendThread_.joinable())
        return;
    sendQueue_.pushStopMarker();
    sendThread_.join();
}

void Connection::sendThreadRoutine()
{
    for (;;) {
        auto work = sendQueue_.takeFor(kQueueIdleWait);
        if (!work)
            continue;
        if (!work->message)
            break; // the stop marker, or another thread's write failed
        // With more entries queued, the transport may hold the body back to
        // fill its segments; the message is freed when work goes.
        const bool sent = work->frame
            ? transport_->continueFrame(*work->frame, work->left > 0, /*wait=*/true) == Transport::WriteOutcome::Done
            : transport_->sendMsg(*work->message, work->left > 0);
        if (!sent) {
            sendFailed(); // logged by the transport; what is still queued stays unsent
            break;
        }
        messageSent(*work->message);
        sendQueue_.releaseWriter();
    }
    sendEnded = true;
}

void Connection::receiveThreadRoutine()
{
    while (!receiveStop) {
        auto message = transport_->readMsg();
        if (!message)
            break; // logged by readMsg
        if (handOverOnReadingThread(message))
            continue;
        const std::uint32_t size = message->size();
        if (!receiveQueue_.push(std::move(message), size))
            break; // shut by the close: what the server sends now is not read
    }
    receiveEnded = true;
    handleReceiveEnded();
}

void Connection::bindToProtocolHandler()
{
    for (;;) {
        auto taken = receiveQueue_.popFor(kQueueIdleWait);
        if (!taken)
            continue;
        std::unique_ptr<Message> message = std::move(taken->item);
        if (!message)
            return; // the stop marker
        {
            // Any message shows the server is alive, not only a pong.
            MutexLock lock(lastReceivedMutex_);
            lastReceived_ = Clock::now();
        }

        switch (message->type()) {
        case MSG_PONG:
            postLatency();
            continue;
        case MSG_SERVER_PING:
            // One reply waiting is answer enough: a server that pings and
            // never reads must not fill the queue with replies.
            if (!pingReplyPending_.exchange(true))
                queueMessage(buildServerPingReply());
            continue;
        default:
            break;
        }
        if (ServerMessageHandler* handler = messageHandler()) {
            handler->queueMessage(std::move(message));
            continue;
        }
        // Only the first hello reply counts; until the handler exists,
        // anything else is dropped unread.
        if (message->type() == MSG_HELLO_ACK && (state_ & ConnectionEvent::kStateHelloHandled) == 0)
            handleHelloReply(*message);
    }
}

bool Connection::handOverOnReadingThread(std::unique_ptr<Message>& message)
{
    // A transfer's reply is what a blocked endpoint waits for. Through the
    // dispatch thread and the handler's worker it took two hand-overs more,
    // each a wake-up and a context switch, for nothing: it needs none of
    // what queues ahead of it. The handler finishes such messages here;
    // all others keep their queues and their order.
    ServerMessageHandler* handler = readingHandler_.load(std::memory_order_acquire);
    if (!handler || !handler->takeOnReadingThread(message))
        return false;
    // Taken here, it still shows the server is alive.
    MutexLock lock(lastReceivedMutex_);
    lastReceived_ = Clock::now();
    return true;
}
