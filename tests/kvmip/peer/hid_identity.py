"""The USB identity the HID emulator dongle expects to be given, built here
from what each descriptor means (fields and HID items), not copied from the
client's byte tables, and a HID report descriptor parser that tells how
large each report is.

Forms: "keyboard" (keyboard only), "absolute" and "relative" (keyboard and
mouse with that pointer).
"""

import struct

FORMS = ("keyboard", "absolute", "relative")

VENDOR = 0x366B
PRODUCT = 0x0002
MANUFACTURER = "Quorvane Devices Ltd."
PRODUCT_NAME = "KVM Peripheral Emulator"
SERIAL_UNITS = 16

# The size in bits of each report the target sees, by report id: what the
# report descriptor must add up to.
REPORT_BITS = {
    "keyboard": {
        1: {"input": 8 + 8 + 6 * 8, "output": 5 + 3},
        2: {"input": 16 + 112},
    },
    "absolute": {
        1: {"input": 64, "output": 8},
        2: {"input": 128},
        3: {"input": 5 + 3 + 2 * 16 + 8 + 8},
        4: {"input": 16 * 8, "output": 16 * 8},
    },
    "relative": {
        1: {"input": 64, "output": 8},
        2: {"input": 128},
        3: {"input": 5 + 3 + 2 * 8 + 8 + 8},
        4: {"input": 16 * 8, "output": 16 * 8},
    },
}


# --- HID items ----------------------------------------------------------------

MAIN, GLOBAL, LOCAL = 0, 1, 2


def item(kind, tag, value=None, size=None, signed=False):
    """A short item; size in bytes (0, 1, 2 or 4) is the smallest that holds
    the value unless given."""
    if value is None:
        data = b""
    else:
        if size is None:
            size = 1 if (-128 <= value <= 127 if signed else 0 <= value <= 255) else 2
        data = value.to_bytes(size, "little", signed=signed)
    code = {0: 0, 1: 1, 2: 2, 4: 3}[len(data)]
    return bytes([(tag << 4) | (kind << 2) | code]) + data


def usage_page(page, size=None):
    return item(GLOBAL, 0x0, page, size)


def logical_min(value):
    return item(GLOBAL, 0x1, value, signed=True)


def logical_max(value):
    # Logical values are signed: 255 needs two bytes.
    return item(GLOBAL, 0x2, value, signed=True)


def report_size(bits):
    return item(GLOBAL, 0x7, bits)


def report_id(ident):
    return item(GLOBAL, 0x8, ident)


def report_count(count):
    return item(GLOBAL, 0x9, count)


def usage(value, size=None):
    return item(LOCAL, 0x0, value, size)


def usage_min(value):
    return item(LOCAL, 0x1, value)


def usage_max(value, size=None):
    return item(LOCAL, 0x2, value, size)


DATA_ARRAY, CONSTANT, DATA_VARIABLE, DATA_VARIABLE_RELATIVE = 0x00, 0x01, 0x02, 0x06


def main_input(flags):
    return item(MAIN, 0x8, flags)


def main_output(flags):
    return item(MAIN, 0x9, flags)


def collection(kind):
    return item(MAIN, 0xA, kind)


def end_collection():
    return item(MAIN, 0xC)


APPLICATION, PHYSICAL = 0x01, 0x00
GENERIC_DESKTOP, KEYBOARD_PAGE, LED_PAGE, BUTTON_PAGE, CONSUMER_PAGE = 0x01, 0x07, 0x08, 0x09, 0x0C


def keyboard_collection():
    return b"".join([
        usage_page(GENERIC_DESKTOP), usage(0x06), collection(APPLICATION), report_id(1),
        # eight modifier bits
        usage_page(KEYBOARD_PAGE), usage_min(0xE0), usage_max(0xE7), logical_min(0), logical_max(1),
        report_count(8), report_size(1), main_input(DATA_VARIABLE),
        # one constant byte
        report_count(1), report_size(8), main_input(CONSTANT),
        # five LEDs out, three constant bits
        usage_page(LED_PAGE), usage_min(1), usage_max(5), report_count(5), report_size(1),
        main_output(DATA_VARIABLE),
        report_count(1), report_size(3), main_output(CONSTANT),
        # six key usages 0..255
        usage_page(KEYBOARD_PAGE), usage_min(0), usage_max(0xFF, size=2), logical_min(0), logical_max(0xFF),
        report_count(6), report_size(8), main_input(DATA_ARRAY),
        end_collection(),
    ])


def consumer_collection():
    return b"".join([
        usage_page(CONSUMER_PAGE), usage(0x01), collection(APPLICATION), report_id(2),
        logical_min(0), logical_max(0x3FF), usage_min(0), usage_max(0x3FF),
        report_count(1), report_size(16), main_input(DATA_ARRAY),
        report_count(1), report_size(112), main_input(CONSTANT),
        end_collection(),
    ])


def mouse_collection(absolute):
    if absolute:
        pointer = [logical_min(0), logical_max(0x7FFF), report_size(16), report_count(2), main_input(DATA_VARIABLE)]
    else:
        pointer = [logical_min(-127), logical_max(127), report_count(2), report_size(8),
                   main_input(DATA_VARIABLE_RELATIVE)]
    return b"".join([
        usage_page(GENERIC_DESKTOP), usage(0x02), collection(APPLICATION), report_id(3),
        usage(0x01), collection(PHYSICAL),
        # five buttons, three constant bits
        usage_page(BUTTON_PAGE), usage_min(1), usage_max(5), logical_min(0), logical_max(1),
        report_count(5), report_size(1), main_input(DATA_VARIABLE),
        report_count(1), report_size(3), main_input(CONSTANT),
        # X and Y
        usage_page(GENERIC_DESKTOP), usage(0x30), usage(0x31), *pointer,
        # wheel, then horizontal pan (AC Pan)
        usage(0x38), logical_min(-127), logical_max(127), report_count(1), report_size(8),
        main_input(DATA_VARIABLE_RELATIVE),
        usage_page(CONSUMER_PAGE), usage(0x238), logical_min(-127), logical_max(127), report_count(1),
        report_size(8), main_input(DATA_VARIABLE_RELATIVE),
        end_collection(), end_collection(),
    ])


def vendor_collection():
    return b"".join([
        usage_page(0xFF00), usage(0x01), collection(APPLICATION), report_id(4),
        usage(0x02), logical_min(0), logical_max(0xFF), report_size(8), report_count(16), main_input(DATA_VARIABLE),
        usage(0x03), logical_min(0), logical_max(0xFF), report_size(8), report_count(16),
        main_output(DATA_VARIABLE),
        end_collection(),
    ])


def report_descriptor(form):
    parts = [keyboard_collection(), consumer_collection()]
    if form != "keyboard":
        parts += [mouse_collection(form == "absolute"), vendor_collection()]
    return b"".join(parts)


# --- standard descriptors -----------------------------------------------------


def bcd_device(version):
    """major.minor.patch; minor and patch held to one nibble each."""
    major, minor, patch = version
    return (major << 8) | (min(minor, 15) << 4) | min(patch, 15)


def device_descriptor(version):
    return struct.pack(
        "<BBHBBBBHHHBBBB",
        18, 1,          # length, DEVICE
        0x0200,         # USB 2.0
        0, 0, 0,        # class, subclass, protocol: per interface
        64,             # control endpoint packet size
        VENDOR, PRODUCT, bcd_device(version),
        1, 2, 3,        # manufacturer, product, serial number strings
        1,              # configurations
    )


def configuration_descriptor(form):
    report_length = len(report_descriptor(form))
    keyboard_only = form == "keyboard"
    endpoints = (
        [(0x81, 10)] if keyboard_only else [(0x01, 1), (0x81, 1)]  # (address, interval)
    )
    interface = struct.pack(
        "<BBBBBBBBB", 9, 4, 0, 0, len(endpoints), 3,
        1 if keyboard_only else 0,  # boot subclass
        1 if keyboard_only else 0,  # keyboard protocol
        0)
    hid = struct.pack("<BBHBBBH", 9, 0x21, 0x0111, 0, 1, 0x22, report_length)
    body = interface + hid + b"".join(
        struct.pack("<BBBBHB", 7, 5, address, 3, 16, interval) for address, interval in endpoints)
    total = 9 + len(body)
    configuration = struct.pack(
        "<BBHBBBBB", 9, 2, total, 1, 1, 0,
        0x80 | 0x20,  # bus-powered, remote wake-up
        100 // 2)     # in 2 mA units
    return configuration + body


def string_descriptor(units):
    return bytes([2 + 2 * len(units), 3]) + b"".join(unit.to_bytes(2, "little") for unit in units)


def serial_units(serial):
    units = [ord(c) if ord(c) <= 0x7F else ord("?") for c in serial[:SERIAL_UNITS]]
    return units + [ord(" ")] * (SERIAL_UNITS - len(units))


def string_descriptors(serial):
    return b"".join([
        string_descriptor([0x0409]),
        string_descriptor([ord(c) for c in MANUFACTURER]),
        string_descriptor([ord(c) for c in PRODUCT_NAME]),
        string_descriptor(serial_units(serial)),
    ])


def expected(form, serial, version):
    """The answer to each descriptor request, by request id."""
    if form not in FORMS:
        raise ValueError("form is one of " + ", ".join(FORMS))
    return {
        15: device_descriptor(version),
        17: configuration_descriptor(form),
        18: report_descriptor(form),
        19: string_descriptors(serial),
    }


# --- parsing ------------------------------------------------------------------


def report_bits(descriptor):
    """{report id: {"input": bits, "output": bits}} of a report descriptor;
    raises ValueError when the items do not parse or the collections do not
    close."""
    sizes = {}
    size = count = 0
    ident = 0
    depth = 0
    at = 0
    while at < len(descriptor):
        prefix = descriptor[at]
        if prefix == 0xFE:
            raise ValueError("long items are not expected")
        length = (0, 1, 2, 4)[prefix & 3]
        if at + 1 + length > len(descriptor):
            raise ValueError("item at %d runs past the end" % at)
        value = int.from_bytes(descriptor[at + 1:at + 1 + length], "little")
        kind, tag = (prefix >> 2) & 3, prefix >> 4
        at += 1 + length
        if kind == GLOBAL:
            if tag == 0x7:
                size = value
            elif tag == 0x8:
                ident = value
            elif tag == 0x9:
                count = value
        elif kind == MAIN:
            if tag in (0x8, 0x9):
                direction = "input" if tag == 0x8 else "output"
                entry = sizes.setdefault(ident, {})
                entry[direction] = entry.get(direction, 0) + size * count
            elif tag == 0xA:
                depth += 1
            elif tag == 0xC:
                depth -= 1
                if depth < 0:
                    raise ValueError("end of a collection never opened")
    if depth != 0:
        raise ValueError("%d collections left open" % depth)
    return sizes
