#pragma once

#include <cstdint>

// The type byte at offset 0 of every message: one numbering for the messages
// exchanged with a server, the USB traffic between the client driver and the
// server, and the few messages that only pass through the client driver's
// own queue. The values are the wire protocol, so they never change; gaps
// are numbers the client does not use.
//
// Directions: "to server" messages are built here and sent; "from server"
// ones are handled by the connection or the protocol handler; "driver"
// ones travel between the client driver and the server in the same
// connection; "inside" ones never leave the process.
enum MessageType : std::uint8_t {
    MSG_HELLO = 0, // to server
    MSG_HELLO_ACK = 1, // from server
    MSG_HUB_LOGIN_ACK = 4, // inside
    MSG_DRIVER_DISCARD = 6, // inside, freed unread
    MSG_UNBIND_ACK = 7, // from server; also made by the driver for a closed connection
    MSG_CLIENT_READY = 9, // to server
    MSG_PING = 10, // to server
    MSG_PONG = 11, // from server
    MSG_SERVER_PING = 12, // from server
    MSG_CTRL_TRANSFER = 13, // driver to server
    MSG_CTRL_TRANSFER_ACK = 14, // server to driver; also the driver's local answer
    MSG_SERVER_PING_REPLY = 15, // to server
    MSG_DEVICE_EVENT = 16, // from server
    MSG_BULK_INT_TRANSFER = 18, // driver to server
    MSG_BULK_INT_TRANSFER_ACK = 19, // server to driver
    MSG_DRIVER_REQUEST_20 = 20, // driver to server, passed through unchanged
    MSG_DRIVER_REPLY_21 = 21, // server to driver
    MSG_PORT_RESET = 22, // driver to server
    MSG_PORT_RESET_ACK = 23, // server to driver
    MSG_DISPLAY_COALESCABLE_MESSAGE = 24, // from server
    MSG_USE_DEVICE = 25, // to server, answered by MSG_BIND_ACK
    MSG_ENDPOINT_RESET = 26, // driver to server
    MSG_ENDPOINT_RESET_ACK = 27, // server to driver
    MSG_DRIVER_REQUEST_28 = 28, // driver to server, passed through unchanged
    MSG_DRIVER_REPLY_29 = 29, // server to driver
    MSG_DRIVER_REQUEST_30 = 30, // driver to server, passed through unchanged
    MSG_DRIVER_REPLY_31 = 31, // server to driver
    MSG_DRIVER_REPLY_32 = 32, // server to driver
    MSG_DRIVER_REQUEST_33 = 33, // driver to server, passed through unchanged
    MSG_DRIVER_REPLY_34 = 34, // server to driver
    MSG_STOP_USING_DEVICE = 35, // to server, answered by MSG_UNBIND_ACK
    MSG_ISO_TRANSFER_V1 = 36, // driver to server; 77 for servers newer than 3.7
    MSG_ISO_TRANSFER_ACK_V1 = 37, // server to driver; also re-laid from MSG_ISO_TRANSFER_ACK
    MSG_DRIVER_CONNECTION_CLOSED = 38, // inside; deviceAddress holds the connection id
    MSG_BIND_ACK = 39, // from server, then the driver on success
    MSG_RENAME_SERVER = 40, // to server
    MSG_SERVER_CONFIG_CHANGED = 41, // from server
    MSG_SET_DEVICE_NICKNAME = 42, // to server
    MSG_DISPLAY_MESSAGE = 45, // from server
    MSG_SET_DEBUG_LEVEL = 46, // to server
    MSG_CUSTOM_COMMAND = 47, // to server
    MSG_PORT_POWER_CONTROL = 48, // to server, answered by MSG_PORT_POWER_CONTROL_ACK
    MSG_PORT_POWER_CONTROL_ACK = 49, // from server
    MSG_ENDPOINT_RESET_V2 = 50, // driver to server; 26 for old servers
    MSG_PORT_RESET_V2 = 51, // driver to server; 22 for old servers
    MSG_SET_DEVICE_ADDRESS = 53, // inside
    MSG_START_SERVER_ADMIN = 54, // to server, answered by MSG_START_SERVER_ADMIN_ACK
    MSG_START_SERVER_ADMIN_ACK = 55, // from server
    MSG_REMOTE_EXEC = 56, // to server, answered by MSG_REMOTE_EXEC_RESPONSE
    MSG_REMOTE_EXEC_RESPONSE = 57, // from server
    MSG_ASYNC_CTRL_TRANSFER = 59, // to server (hub manager), answered by MSG_ASYNC_CTRL_TRANSFER_ACK
    MSG_ASYNC_CTRL_TRANSFER_ACK = 60, // from server
    MSG_IGNORE_DEVICE = 61, // to server
    MSG_ADD_REVERSE_CLIENT = 62, // to server
    MSG_REMOVE_REVERSE_CLIENT = 63, // to server
    MSG_LIST_REVERSE_CLIENTS = 64, // to server, answered by MSG_LIST_REVERSE_CLIENTS_ACK
    MSG_LIST_REVERSE_CLIENTS_ACK = 65, // from server
    MSG_USE_DEVICE_WITH_PASSWORD = 66, // to server, answered by MSG_BIND_ACK
    MSG_REQUEST_USE_DEVICE = 67, // from server
    MSG_SET_ADMIN_PASSWORD = 69, // to server
    MSG_DRIVER_REQUEST_70 = 70, // driver to server, passed through unchanged
    MSG_DRIVER_REPLY_71 = 71, // server to driver
    MSG_DRIVER_REQUEST_72 = 72, // driver to server, passed through unchanged
    MSG_DRIVER_REPLY_73 = 73, // server to driver
    MSG_BULK_STREAM_TRANSFER = 74, // driver to server
    MSG_TOGGLE_SKYLANE = 75, // to server
    MSG_ISO_TRANSFER_ACK = 76, // from server, re-laid into 37 for the driver
    MSG_ISO_TRANSFER_V2 = 77, // driver to server
    MSG_LIST_IGNORED_DEVICES = 78, // to server, answered by MSG_LIST_IGNORED_DEVICES_ACK
    MSG_LIST_IGNORED_DEVICES_ACK = 79, // from server
    MSG_UNIGNORE_DEVICE = 80, // to server
    MSG_GET_DEVICE_IN_USE_TIME = 81, // to server, answered by MSG_DEVICE_IN_USE_TIME
    MSG_DEVICE_IN_USE_TIME = 82, // from server
    MSG_CLAIM_PORT = 83, // to server
    MSG_RELEASE_PORT = 84, // to server
    MSG_GET_DEVICE_LAST_ACCESSED = 85, // to server, answered by MSG_DEVICE_LAST_ACCESSED
    MSG_DEVICE_LAST_ACCESSED = 86, // from server
    MSG_AUTOPROBE_OFF = 87, // to server
    MSG_AUTOPROBE_ON = 88, // to server
    MSG_GET_AVAILABLE_GADGETS = 89, // to server, answered by MSG_AVAILABLE_GADGETS
    MSG_AVAILABLE_GADGETS = 90, // from server
    MSG_SEND_TO_GADGET = 91, // both ways: a 2-byte payload to the server, none from it
};

// The catalogue name of a type ("MSG_USE_DEVICE"), or nullptr for a number
// the client does not use. For log lines about what a server sent.
[[nodiscard]] const char* messageTypeName(int type);
