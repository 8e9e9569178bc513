#pragma once

#include <cstdint>

// The identifiers of the frames exchanged with the KVM dongles. Application
// ids take the low six bits of a frame's id/control byte; the two transport
// control codes take the whole byte.
enum MinFrameId : std::uint8_t {
    MIN_ID_STATE_RESPONSE = 0, // to a dongle: the answer to a state whose low two bits are 01
    MIN_ID_FIRMWARE_VERSION = 1, // from a dongle: its three version bytes
    MIN_ID_HEARTBEAT = 2, // to a dongle, once a second
    MIN_ID_STATE_REPORT = 3, // from a dongle: its state byte
    MIN_ID_READY_NOTIFY = 4,
    MIN_ID_ABSOLUTE_MOUSE_REPORT = 5,
    MIN_ID_RELATIVE_MOUSE_REPORT = 6,
    MIN_ID_KEYBOARD_REPORT = 7,
    MIN_ID_WAKE_TARGET = 8,
    MIN_ID_STATE_UPDATE = 9, // from a dongle: its state byte, as a report
    MIN_ID_SYNC_REPLY = 13,
    MIN_ID_GET_DEVICE_DESCRIPTOR = 15,
    MIN_ID_DESCRIPTOR_DATA = 16,
    MIN_ID_GET_CONFIG_DESCRIPTOR = 17,
    MIN_ID_GET_REPORT_DESCRIPTOR = 18,
    MIN_ID_GET_STRING_DESCRIPTORS = 19,
    MIN_ID_MOUSE_MODE_CHANGED = 20,
    MIN_ID_DONGLE_REQUEST = 21,
    MIN_ID_GET_USER_SETTINGS_ACK = 23,
    MIN_ID_SET_USER_SETTINGS_ACK = 25,
    MIN_ID_USER_SETTINGS_REQUEST = 27,
    MIN_ID_HID_REPORT_ISSUE = 28,
    MIN_ID_GPIO_REQUEST = 29,
    MIN_ID_GPIO_READ_REPLY = 30,
    MIN_ID_GPIO_CHANGED = 31,

    MIN_ID_TRANSPORT_RESET = 0xFE,
    MIN_ID_TRANSPORT_ACK = 0xFF,
};
