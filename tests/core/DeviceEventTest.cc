#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Events.h"

namespace {

// first, first + 1, ... as a byte block of N.
template <std::size_t N> std::array<std::uint8_t, N> counting(std::uint8_t first)
{
    std::array<std::uint8_t, N> bytes {};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

struct UseRow {
    std::string name;
    std::uint8_t state;
    bool sameUuids;
    bool byThisClient;
    bool byAnotherClient;
};

TEST(DeviceEventTest, theBoundBitAndTheTwoUuidsTellWhoUsesTheDevice)
{
    const UseRow rows[] = {
        { .name = "attached, not bound",
            .state = 1,
            .sameUuids = true,
            .byThisClient = false,
            .byAnotherClient = false },
        { .name = "bound to us",
            .state = 3,
            .sameUuids = true,
            .byThisClient = true,
            .byAnotherClient = false },
        { .name = "bound elsewhere",
            .state = 3,
            .sameUuids = false,
            .byThisClient = false,
            .byAnotherClient = true },
        { .name = "bound bit alone",
            .state = 2,
            .sameUuids = true,
            .byThisClient = true,
            .byAnotherClient = false },
        { .name = "departed",
            .state = 0,
            .sameUuids = false,
            .byThisClient = false,
            .byAnotherClient = false },
    };
    for (const UseRow& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceEvent record;
        record.state = row.state;
        record.connectionUUID = counting<16>(0x40);
        record.boundConnectionUUID = row.sameUuids ? counting<16>(0x40) : counting<16>(0x41);
        EXPECT_EQ(record.isInUseByThisClient(), row.byThisClient);
        EXPECT_EQ(record.isInUseByAnotherClient(), row.byAnotherClient);
    }
}

} // namespace
