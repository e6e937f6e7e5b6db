// The byte-order family: every multi-byte value of a file passes through here.
// Little-endian puts the lowest byte first, big-endian the highest.
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// Orders above 0x80, compared signed, are refused; 1..0x80 mean big-endian.
bool order_defined(uint16_t order) {
    // As a signed number 0x8000 or more is negative, so it passes too and, unless it equals
    // ORDER_II, means big-endian.
    if (static_cast<int16_t>(order) > static_cast<int16_t>(ORDER_MM)) {
        kit_report(MSG_BAD_BYTE_ORDER);
        set_kit_status(-1);
        return false;
    }
    return true;
}

}  // namespace

// Bytes 34 12 give 0x1234 for ORDER_II and 0x3412 otherwise. A refused order gives 0xFFFF, which
// is also a valid value: only the kit status tells them apart.
uint16_t decode_u16(const uint8_t* b, uint16_t order) {
    if (!order_defined(order)) return 0xFFFF;
    if (order == ORDER_II) return static_cast<uint16_t>(b[0] | (b[1] << 8));
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t decode_u32(const uint8_t* b, uint16_t order) {
    if (!order_defined(order)) return 0xFFFFFFFFu;
    if (order == ORDER_II) {
        // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would
        // overflow into the sign bit.
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// A refused order leaves b untouched.
int16_t encode_u16(uint8_t* b, uint16_t value, uint16_t order) {
    if (!order_defined(order)) return -1;
    if (order == ORDER_II) {
        b[0] = static_cast<uint8_t>(value);
        b[1] = static_cast<uint8_t>(value >> 8);
    } else {
        b[0] = static_cast<uint8_t>(value >> 8);
        b[1] = static_cast<uint8_t>(value);
    }
    return 0;
}

int16_t encode_u32(uint8_t* b, uint32_t value, uint16_t order) {
    if (!order_defined(order)) return -1;
    for (int i = 0; i < 4; ++i) {
        // For 0x11223344 the first shift is 0 under ORDER_II, storing 44, and 24 otherwise,
        // storing 11.
        int shift = order == ORDER_II ? 8 * i : 8 * (3 - i);
        b[i] = static_cast<uint8_t>(value >> shift);
    }
    return 0;
}

uint16_t read_u16(int fd, uint16_t order) {
    // Checked before the read, so a refused order consumes no bytes of the file.
    if (!order_defined(order)) return 0xFFFF;
    uint8_t b[2];
    if (!file_io::read_exact(fd, b, 2)) {
        set_kit_status(-1);
        return 0xFFFF;
    }
    return decode_u16(b, order);
}

uint32_t read_u32(int fd, uint16_t order) {
    if (!order_defined(order)) return 0xFFFFFFFFu;
    uint8_t b[4];
    if (!file_io::read_exact(fd, b, 4)) {
        // A short read sets the status without a message here, whereas a failed write also reports
        // one.
        set_kit_status(-1);
        return 0xFFFFFFFFu;
    }
    return decode_u32(b, order);
}

int16_t write_u16(int fd, uint16_t value, uint16_t order) {
    if (!order_defined(order)) return -1;
    uint8_t b[2];
    encode_u16(b, value, order);
    if (!file_io::write_exact(fd, b, 2)) {
        kit_report(MSG_FILE_WRITE);
        set_kit_status(-1);
        return -1;
    }
    return 0;
}

int16_t write_u32(int fd, uint32_t value, uint16_t order) {
    if (!order_defined(order)) return -1;
    uint8_t b[4];
    // The result needs no check, since the order has already passed the same test.
    encode_u32(b, value, order);
    if (!file_io::write_exact(fd, b, 4)) {
        kit_report(MSG_FILE_WRITE);
        set_kit_status(-1);
        return -1;
    }
    return 0;
}
