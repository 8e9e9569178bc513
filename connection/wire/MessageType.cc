/*
 * Turns a numeric message type into the spelling of its constant. A table built at compile time
 * pairs each listed constant's value with its name, a compile-time check holds the table to
 * ascending order, and the lookup does a binary search that relies on that order. The table is
 * constant and private to this source file, so lookups share no changing state and need no setup
 * call or lock.
 */
#include "MessageType.h"

#include <algorithm> // for std::lower_bound, std::is_sorted
#include <array>
#include <utility> // for std::pair

namespace {

// Uses the argument twice, as the number and, through #, as its text, so the two halves of an
// entry cannot drift apart when a constant is renamed. Spelling out the pair type gives every
// entry the same type, from which std::array deduces its element type and length; adding a line to
// the table needs no count changed.
#define QV_MSG_TYPE(name)                                                                                    \
    std::pair<int, const char*>                                                                              \
    {                                                                                                        \
        name, #name                                                                                          \
    }

// Sorted by value, so a lookup is a binary search.
constexpr std::array kMessageTypeNames = {
    QV_MSG_TYPE(MSG_HELLO),
    QV_MSG_TYPE(MSG_HELLO_ACK),
    QV_MSG_TYPE(MSG_HUB_LOGIN_ACK),
    QV_MSG_TYPE(MSG_DRIVER_DISCARD),
    QV_MSG_TYPE(MSG_UNBIND_ACK),
    QV_MSG_TYPE(MSG_CLIENT_READY),
    QV_MSG_TYPE(MSG_PING),
    QV_MSG_TYPE(MSG_PONG),
    QV_MSG_TYPE(MSG_SERVER_PING),
    QV_MSG_TYPE(MSG_CTRL_TRANSFER),
    QV_MSG_TYPE(MSG_CTRL_TRANSFER_ACK),
    QV_MSG_TYPE(MSG_SERVER_PING_REPLY),
    QV_MSG_TYPE(MSG_DEVICE_EVENT),
    QV_MSG_TYPE(MSG_BULK_INT_TRANSFER),
    QV_MSG_TYPE(MSG_BULK_INT_TRANSFER_ACK),
    QV_MSG_TYPE(MSG_DRIVER_REQUEST_20),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_21),
    QV_MSG_TYPE(MSG_PORT_RESET),
    QV_MSG_TYPE(MSG_PORT_RESET_ACK),
    QV_MSG_TYPE(MSG_DISPLAY_COALESCABLE_MESSAGE),
    QV_MSG_TYPE(MSG_USE_DEVICE),
    QV_MSG_TYPE(MSG_ENDPOINT_RESET),
    QV_MSG_TYPE(MSG_ENDPOINT_RESET_ACK),
    QV_MSG_TYPE(MSG_DRIVER_REQUEST_28),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_29),
    QV_MSG_TYPE(MSG_DRIVER_REQUEST_30),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_31),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_32),
    QV_MSG_TYPE(MSG_DRIVER_REQUEST_33),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_34),
    QV_MSG_TYPE(MSG_STOP_USING_DEVICE),
    QV_MSG_TYPE(MSG_ISO_TRANSFER_V1),
    QV_MSG_TYPE(MSG_ISO_TRANSFER_ACK_V1),
    QV_MSG_TYPE(MSG_DRIVER_CONNECTION_CLOSED),
    QV_MSG_TYPE(MSG_BIND_ACK),
    QV_MSG_TYPE(MSG_RENAME_SERVER),
    QV_MSG_TYPE(MSG_SERVER_CONFIG_CHANGED),
    QV_MSG_TYPE(MSG_SET_DEVICE_NICKNAME),
    QV_MSG_TYPE(MSG_DISPLAY_MESSAGE),
    QV_MSG_TYPE(MSG_SET_DEBUG_LEVEL),
    QV_MSG_TYPE(MSG_CUSTOM_COMMAND),
    QV_MSG_TYPE(MSG_PORT_POWER_CONTROL),
    QV_MSG_TYPE(MSG_PORT_POWER_CONTROL_ACK),
    QV_MSG_TYPE(MSG_ENDPOINT_RESET_V2),
    QV_MSG_TYPE(MSG_PORT_RESET_V2),
    QV_MSG_TYPE(MSG_SET_DEVICE_ADDRESS),
    QV_MSG_TYPE(MSG_START_SERVER_ADMIN),
    QV_MSG_TYPE(MSG_START_SERVER_ADMIN_ACK),
    QV_MSG_TYPE(MSG_REMOTE_EXEC),
    QV_MSG_TYPE(MSG_REMOTE_EXEC_RESPONSE),
    QV_MSG_TYPE(MSG_ASYNC_CTRL_TRANSFER),
    QV_MSG_TYPE(MSG_ASYNC_CTRL_TRANSFER_ACK),
    QV_MSG_TYPE(MSG_IGNORE_DEVICE),
    QV_MSG_TYPE(MSG_ADD_REVERSE_CLIENT),
    QV_MSG_TYPE(MSG_REMOVE_REVERSE_CLIENT),
    QV_MSG_TYPE(MSG_LIST_REVERSE_CLIENTS),
    QV_MSG_TYPE(MSG_LIST_REVERSE_CLIENTS_ACK),
    QV_MSG_TYPE(MSG_USE_DEVICE_WITH_PASSWORD),
    QV_MSG_TYPE(MSG_REQUEST_USE_DEVICE),
    QV_MSG_TYPE(MSG_SET_ADMIN_PASSWORD),
    QV_MSG_TYPE(MSG_DRIVER_REQUEST_70),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_71),
    QV_MSG_TYPE(MSG_DRIVER_REQUEST_72),
    QV_MSG_TYPE(MSG_DRIVER_REPLY_73),
    QV_MSG_TYPE(MSG_BULK_STREAM_TRANSFER),
    QV_MSG_TYPE(MSG_TOGGLE_SKYLANE),
    QV_MSG_TYPE(MSG_ISO_TRANSFER_ACK),
    QV_MSG_TYPE(MSG_ISO_TRANSFER_V2),
    QV_MSG_TYPE(MSG_LIST_IGNORED_DEVICES),
    QV_MSG_TYPE(MSG_LIST_IGNORED_DEVICES_ACK),
    QV_MSG_TYPE(MSG_UNIGNORE_DEVICE),
    QV_MSG_TYPE(MSG_GET_DEVICE_IN_USE_TIME),
    QV_MSG_TYPE(MSG_DEVICE_IN_USE_TIME),
    QV_MSG_TYPE(MSG_CLAIM_PORT),
    QV_MSG_TYPE(MSG_RELEASE_PORT),
    QV_MSG_TYPE(MSG_GET_DEVICE_LAST_ACCESSED),
    QV_MSG_TYPE(MSG_DEVICE_LAST_ACCESSED),
    QV_MSG_TYPE(MSG_AUTOPROBE_OFF),
    QV_MSG_TYPE(MSG_AUTOPROBE_ON),
    QV_MSG_TYPE(MSG_GET_AVAILABLE_GADGETS),
    QV_MSG_TYPE(MSG_AVAILABLE_GADGETS),
    QV_MSG_TYPE(MSG_SEND_TO_GADGET),
};

#undef QV_MSG_TYPE

// A new entry put in the wrong place stops the build here instead of making some lookups miss at
// run time. The comparison is strict, so two neighbours with equal values would still pass, and a
// lookup would then find the first of them.
static_assert(std::is_sorted(kMessageTypeNames.begin(), kMessageTypeNames.end(),
    [](const auto& a, const auto& b) { return a.first < b.first; }));

} // namespace

// Takes a plain int, so a number that matches no constant may be asked about; the answer is then
// null, which the caller must check before using it as text.
const char* messageTypeName(int type)
{
    // Finds the first entry whose value is not below type, which is not necessarily a match: were
    // two neighbours 5 and 9, a search for 7 would stop at 9.
    const auto it = std::lower_bound(kMessageTypeNames.begin(), kMessageTypeNames.end(), type,
        [](const auto& entry, int value) { return entry.first < value; });
    // The end test comes first because a type above the last entry leaves nothing to dereference;
    // the second test rejects a number that falls in a gap.
    if (it == kMessageTypeNames.end() || it->first != type)
        return nullptr;
    // Points to a string literal, which lives as long as the program, so the caller may keep it
    // and must not free it.
    return it->second;
}
