#include "UaspDescriptorFilter.h"

#include <cstddef> // for std::size_t

#include <wx/log.h>

#include "Message.h"
#include "MessageLayout.h"

namespace {

namespace L = MessageLayout::CtrlTransferAck;

// The echoed setup packet of a standard device-to-host GET_DESCRIPTOR for a
// configuration descriptor.
constexpr std::uint8_t kDeviceToHostStandard = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kConfigurationDescriptor = 2; // high byte of wValue

constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::size_t kInterfaceClassAt = 5;
constexpr std::size_t kInterfaceProtocolAt = 7;
constexpr std::uint8_t kMassStorageClass = 8;
constexpr std::uint8_t kUasProtocol = 0x62;
constexpr std::uint8_t kBulkOnlyProtocol = 0x50;

} // namespace

bool UaspDescriptorFilter::isConfigurationDescriptorReply(const Message& reply)
{
    const auto status = reply.read<std::int32_t>(L::kStatus);
    return status && *status >= 0 && reply.read<std::uint8_t>(L::kSetup) == kDeviceToHostStandard
        && reply.read<std::uint8_t>(L::kSetup + 1) == kGetDescriptor
        && reply.read<std::uint8_t>(L::kSetup + 3) == kConfigurationDescriptor;
}

std::optional<unsigned> UaspDescriptorFilter::apply(Message& reply)
{
    const auto actual = reply.read<std::int32_t>(L::kActualLength);
    if (!actual)
        return 0;
    // The server's count of descriptor bytes must lie within what arrived,
    // or the walk below would run past the message.
    const std::size_t received = reply.size() > L::kData ? reply.size() - L::kData : 0;
    if (*actual > 0 && static_cast<std::size_t>(*actual) > received) {
        wxLogError("Dropped the configuration descriptor of device %u: %d bytes claimed, %zu received",
            static_cast<unsigned>(reply.deviceAddress()), static_cast<int>(*actual), received);
        return std::nullopt;
    }
    if (*actual < 2)
        return 0;
    const auto n = static_cast<std::size_t>(*actual);
    auto data = reply.bytes().subspan(L::kData, n);
    unsigned changed = 0;
    std::size_t index = 0;
    while (index + 1 < n) {
        if (data[index + 1] == kInterfaceDescriptor) {
            if (index + kInterfaceProtocolAt >= n)
                break;
            if (data[index + kInterfaceClassAt] == kMassStorageClass
                && data[index + kInterfaceProtocolAt] == kUasProtocol) {
                wxLogInfo("Skipping UASP for device %u because server doesnt support it",
                    static_cast<unsigned>(reply.deviceAddress()));
                data[index + kInterfaceProtocolAt] = kBulkOnlyProtocol;
                ++changed;
            }
        }
        const std::uint8_t length = data[index];
        if (length == 0)
            break; // a zero length would loop for ever
        index += length;
    }
    return changed;
}
