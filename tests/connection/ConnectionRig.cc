/*
 * Builds a real connection on one end of a socket pair and gives the test the other end, with
 * calls to stop the threads, await their end or take received messages.
 */
#include "ConnectionRig.h"

ConnectionRig::ConnectionRig()
    : ConnectionRig(Options {})
{
}

ConnectionRig::ConnectionRig(const Options& options)
{
    if (options.compressionLimit)
        application_.configWriteInt("/Transport/CompressionLimit", *options.compressionLimit, true);
    const auto [mine, theirs] = PeerSocket::socketPair();
    peer_ = std::make_unique<PeerSocket>(theirs);
    auto transport = std::make_unique<TestSocketTransport>(application_, mine, options.secure);
    // The raw pointer is kept before ownership moves into the connection, so it is valid only
    // while connection_ lives.
    transport_ = transport.get();
    connection_ = std::make_unique<Connection>(options.connectionId, "", std::move(transport), nullptr, application_);
}

void ConnectionRig::stopThreads()
{
    transport_->close();
    connection_->stopReceiveThread();
    connection_->stopSendThread();
}

bool ConnectionRig::waitForSendThreadEnd(std::chrono::milliseconds limit)
{
    return transport_->waitForThreadEnd([this] { return connection_->sendEnded.load(); }, limit);
}

bool ConnectionRig::waitForReceiveThreadEnd(std::chrono::milliseconds limit)
{
    return transport_->waitForThreadEnd([this] { return connection_->receiveEnded.load(); }, limit);
}

std::unique_ptr<Message> ConnectionRig::nextReceived(std::chrono::milliseconds limit)
{
    auto taken = connection_->receiveQueue().popFor(limit);
    // No entry means the limit passed; a stop marker does give an entry, whose null item is passed
    // on below.
    if (!taken)
        return nullptr;
    return std::move(taken->item);
}
