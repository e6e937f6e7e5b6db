// ThunderScan's 4-bit grey coding (Compression 32809). Pixels are two to a
// byte, the first in the high nibble; each row's codes start afresh from a
// last pixel of 0. A code byte's top two bits say what it holds:
//   00 nnnnnn  a run: the last pixel n more times (0..63);
//   01 aabbcc  three 2-bit deltas, each added to the last pixel in turn:
//              0, +1, (2: no pixel), -1;
//   10 aaabbb  two 3-bit deltas: 0, +1, +2, +3, (4: no pixel), -3, -2, -1;
//   11 00vvvv  one pixel of value v.
// A row ends when it holds its pixels: deltas past the end are dropped, a
// run past it is damage, and so is a strip whose bytes end inside a row.
// The low nibble after an odd row's last pixel is 0.
#include "kit/codec/codec.hpp"
#include "kit/codec/small_codecs.hpp"

namespace {

constexpr uint8_t CODE_MASK = 0xC0;
constexpr uint8_t RUN = 0x00;
constexpr uint8_t DELTA2 = 0x40;
constexpr uint8_t DELTA3 = 0x80;
constexpr int NO_PIXEL = 99;
constexpr int DELTAS2[4] = {0, 1, NO_PIXEL, -1};
constexpr int DELTAS3[8] = {0, 1, 2, 3, NO_PIXEL, -3, -2, -1};

// Pixels of a row, packed two a byte.
struct NibblePacker {
    bool high_held = false;
    uint8_t byte = 0;

    void put(StripIo& io, uint32_t v) {
        if (!high_held) {
            byte = static_cast<uint8_t>(v << 4);
            high_held = true;
        } else {
            put_output_byte(io, static_cast<uint8_t>(byte | v));
            high_held = false;
        }
    }
    void put_run(StripIo& io, uint32_t v, uint32_t n) {
        if (n > 0 && high_held) {
            put(io, v);
            --n;
        }
        put_output_fill(io, static_cast<uint8_t>(v * 0x11u), n / 2);
        if (n % 2 != 0) put(io, v);
    }
    void flush(StripIo& io) {
        if (high_held) put_output_byte(io, byte);
        high_held = false;
    }
};

}  // namespace

int16_t decode_thunderscan_strip(StripIo& io, uint32_t byte_count) {
    const uint32_t width = io.shape.width;
    CodedInput in{io, byte_count};
    const uint32_t row_bytes = io.shape.row_bytes;
    const uint32_t packed = width / 2 + width % 2;
    if (packed > row_bytes) return report_damaged(io, "ThunderScan");
    auto damaged = [&]() { return report_damaged(io, "ThunderScan"); };

    for (uint32_t row = 0; row < io.strip_rows; ++row) {
        NibblePacker packer;
        uint32_t last = 0;
        uint32_t pixels = 0;
        uint8_t code = 0;
        auto delta = [&](int d) {
            if (d == NO_PIXEL || pixels == width) return;
            last = static_cast<uint32_t>(static_cast<int>(last) + d) & 0xFu;
            packer.put(io, last);
            ++pixels;
        };
        for (bool first = true; pixels < width; first = false) {
            // A strip's rows may end at the start of a row.
            if (!in.take(code)) return first ? 0 : damaged();
            switch (code & CODE_MASK) {
                case RUN: {
                    const uint32_t n = code & 0x3Fu;
                    if (n > width - pixels) return damaged();
                    packer.put_run(io, last, n);
                    pixels += n;
                    break;
                }
                case DELTA2:
                    delta(DELTAS2[(code >> 4) & 3]);
                    delta(DELTAS2[(code >> 2) & 3]);
                    delta(DELTAS2[code & 3]);
                    break;
                case DELTA3:
                    delta(DELTAS3[(code >> 3) & 7]);
                    delta(DELTAS3[code & 7]);
                    break;
                default:
                    last = code & 0xFu;
                    packer.put(io, last);
                    ++pixels;
                    break;
            }
        }
        packer.flush(io);
        put_output_fill(io, 0, row_bytes - packed);
    }
    return 0;
}
