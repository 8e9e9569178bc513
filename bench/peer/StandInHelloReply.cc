/*
 * Builds the fixed hello payload by writing each field at its layout offset into a zeroed buffer,
 * which payload() keeps for the life of the process and hands out as a view.
 */
#include "StandInHelloReply.h"

#include <algorithm> // for std::copy
#include <cstddef> // for std::size_t
#include <string_view>
#include <vector>

#include "MessageLayout.h"

namespace {

namespace H = MessageLayout::HelloAck;

constexpr std::uint8_t kProtocolVersion = 8;

std::vector<std::uint8_t> build()
{
    std::vector<std::uint8_t> payload(H::kUaspLength);
    // Layout offsets count from the start of the message, the vector from the start of the
    // payload, hence the subtraction.
    const auto at = [&payload](std::size_t offset) { return payload.begin() + static_cast<std::ptrdiff_t>(offset - MessageLayout::kPayload); };
    // Texts are NUL-padded within their fields, which are zero already.
    const auto text = [&at](std::size_t offset, std::string_view value) { std::copy(value.begin(), value.end(), at(offset)); };
    // Fills 16 bytes with consecutive values: 0x40 gives 0x40 to 0x4F.
    const auto counting = [&at](std::size_t offset, std::uint8_t first) {
        for (std::uint8_t i = 0; i < 16; ++i)
            *(at(offset) + i) = static_cast<std::uint8_t>(first + i);
    };
    *at(H::kProtocolVersion) = kProtocolVersion;
    text(H::kServerName, "Stand-in server");
    text(H::kServerSerial, "STANDIN-0001");
    counting(H::kUuid, 0x40);
    *at(H::kServerMajor) = 7;
    *at(H::kServerMinor) = 3;
    *at(H::kServerRevision) = 1;
    *at(H::kRemoteAdmin) = 1;
    text(H::kHostname, "standin-host");
    text(H::kInterfaceName, "lo");
    *at(H::kSkylaneAvailable) = 1;
    *at(H::kSkylaneEnabled) = 1;
    counting(H::kSkylaneId, 0x60);
    for (std::uint8_t i = 0; i < 4; ++i)
        *(at(H::kSkylanePin) + i) = static_cast<std::uint8_t>(i + 1);
    *at(H::kSkylaneAuthorized) = 1;
    *at(H::kUasp) = 1;
    return payload;
}

} // namespace

std::span<const std::uint8_t> StandInHelloReply::payload()
{
    // Initialization of a local static is thread-safe, so several sessions' readers may ask first
    // at the same time.
    static const std::vector<std::uint8_t> built = build();
    return built;
}
