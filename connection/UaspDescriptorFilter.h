#pragma once

#include <cstdint>
#include <optional>

class Message;

// Keeps the local operating system from driving a mass-storage device with
// the UAS protocol when the server cannot carry it: in a successful reply
// to a GET_DESCRIPTOR request for a configuration descriptor, every
// mass-storage interface that announces UAS is made to announce Bulk-Only
// instead. No socket, thread or event here: it works on the message alone.
class UaspDescriptorFilter {
public:
    UaspDescriptorFilter() = delete;

    // Whether the message is a successful configuration-descriptor reply,
    // the only reply the filter changes.
    [[nodiscard]] static bool isConfigurationDescriptorReply(const Message& reply);

    // Rewrites the interfaces of the reply in place and logs one line per
    // interface changed; the number changed. Nothing, with an error line,
    // when the reply's actual length claims more bytes than arrived: the
    // caller drops such a reply. connectionId names the connection it came
    // by in those lines.
    [[nodiscard]] static std::optional<unsigned> apply(Message& reply, std::uint16_t connectionId);
};
