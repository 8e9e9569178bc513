#include "UaspDescriptorFilter.h"

#include <cstddef> // for std::size_t

#include <wx/log.h>

#include "LimitedLog.h"
#include "Message.h"
#include "MessageLayout.h"
#include "UsbDescriptorWalker.h"
#include "UsbDescriptors.h"

namespace {

namespace L = MessageLayout::CtrlTransferAck;
namespace D = UsbDescriptor;

// The echoed setup packet of a standard device-to-host GET_DESCRIPTOR for a
// configuration descriptor (its type is the high byte of wValue).
constexpr std::uint8_t kDeviceToHostStandard = D::kDirectionIn;

} // namespace

bool UaspDescriptorFilter::isConfigurationDescriptorReply(const Message& reply)
{
    const auto status = reply.read<std::int32_t>(L::kStatus);
    return status && *status >= 0 && reply.read<std::uint8_t>(L::kSetup) == kDeviceToHostStandard
        && reply.read<std::uint8_t>(L::kSetup + 1) == D::kGetDescriptor
        && reply.read<std::uint8_t>(L::kSetup + 3) == D::kConfiguration;
}

std::optional<unsigned> UaspDescriptorFilter::apply(Message& reply, std::uint16_t connectionId)
{
    const auto actual = reply.read<std::int32_t>(L::kActualLength);
    if (!actual)
        return 0;
    // The server's count of descriptor bytes must lie within what arrived,
    // or the walk below would run past the message.
    const std::size_t received = reply.size() > L::kData ? reply.size() - L::kData : 0;
    if (*actual > 0 && static_cast<std::size_t>(*actual) > received) {
        QV_LOG_LIMITED_ERROR_KIND("connection " + std::to_string(connectionId),
            std::to_string(reply.deviceAddress()),
            "Dropped the configuration descriptor of device %u: %d bytes claimed, %zu received",
            static_cast<unsigned>(reply.deviceAddress()), static_cast<int>(*actual), received);
        return std::nullopt;
    }
    if (*actual < 2)
        return 0;
    const auto n = static_cast<std::size_t>(*actual);
    const auto data = reply.bytes().subspan(L::kData, n);
    unsigned changed = 0;
    // The walk stops at the first descriptor that is cut short or has a
    // length that would not advance; what came before it is still served.
    UsbDescriptorWalker walker(data);
    for (auto interface = walker.nextOfType(D::kInterface); !interface.empty();
         interface = walker.nextOfType(D::kInterface)) {
        if (interface.size() <= D::Interface::kProtocol)
            continue;
        if (interface[D::Interface::kClass] == D::kMassStorageClass
            && interface[D::Interface::kProtocol] == D::kUasProtocol) {
            QV_LOG_LIMITED_INFO_KIND("connection " + std::to_string(connectionId),
                std::to_string(reply.deviceAddress()),
                "Skipping UASP for device %u because server doesnt support it",
                static_cast<unsigned>(reply.deviceAddress()));
            data[walker.offset() + D::Interface::kProtocol] = D::kBulkOnlyProtocol;
            ++changed;
        }
    }
    return changed;
}
