/*
 * Shares one socket among payload copies through an atomic cell, in which -1 means taken.
 */
#include "SkylaneRendezvousConnectionAvailablePayload.h"

#include <unistd.h> // for close

void SkylaneRendezvousConnectionAvailablePayload::adoptSocket(std::int32_t socket)
{
    socket_ = std::shared_ptr<std::atomic<std::int32_t>>(
        new std::atomic<std::int32_t>(socket), [](std::atomic<std::int32_t>* left) {
            const std::int32_t untaken = left->exchange(-1);
            // 0 is a valid descriptor, so only negative values are skipped.
            if (untaken >= 0)
                close(untaken);
            delete left;
        });
}

std::int32_t SkylaneRendezvousConnectionAvailablePayload::takeSocket()
{
    // Reads and empties the cell in one step, so two handlers racing on copies cannot both get the
    // socket.
    return socket_ ? socket_->exchange(-1) : -1;
}

std::int32_t SkylaneRendezvousConnectionAvailablePayload::socket() const
{
    return socket_ ? socket_->load() : -1;
}
