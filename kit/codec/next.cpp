// NeXT's 2-bit grey coding (Compression 32766). Each row of four-level
// pixels (four to a byte, the first in the highest bits) opens with a byte
// that says how the row is coded:
//   0x00          a literal row: the row's bytes as they stand;
//   0x40 o o n n  a literal span: n bytes (big-endian) of the row's bytes
//                 put at byte o (big-endian), every other pixel white (3);
//   other         runs: each byte, this one first, gives a grey value in
//                 its top two bits and a count of 0..63 pixels in the low
//                 six, until the row's pixels are all given.
// The bits after the last pixel of a row of runs are 0. A span or a run
// that reaches past the row is damage, and so is a strip whose bytes end
// inside a row; a strip that ends at a row's start gives fewer rows, which
// the strip layer reports.
#include "kit/codec/codec.hpp"
#include "kit/codec/small_codecs.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

constexpr uint8_t LITERAL_ROW = 0x00;
constexpr uint8_t LITERAL_SPAN = 0x40;
constexpr uint8_t WHITE_BYTE = 0xFF;  // four white pixels
constexpr uint32_t PIXELS_PER_BYTE = 4;

// Runs of one grey value, packed four pixels a byte.
struct PixelPacker {
    uint32_t held = 0;  // pixels in `byte`, 0..3
    uint8_t byte = 0;

    void put(StripIo& io, uint32_t grey, uint32_t n) {
        while (n > 0 && held != 0) {
            byte = static_cast<uint8_t>(byte | (grey << (6 - 2 * held)));
            --n;
            if (++held == PIXELS_PER_BYTE) flush(io);
        }
        put_output_fill(io, static_cast<uint8_t>(grey * 0x55u), n / PIXELS_PER_BYTE);
        for (n %= PIXELS_PER_BYTE; n > 0; --n) {
            byte = static_cast<uint8_t>(byte | (grey << (6 - 2 * held)));
            ++held;
        }
    }
    void flush(StripIo& io) {
        if (held == 0) return;
        put_output_byte(io, byte);
        held = 0;
        byte = 0;
    }
};

}  // namespace

int16_t decode_next_strip(StripIo& io, uint32_t byte_count) {
    const uint32_t width = io.shape.width;
    CodedInput in{io, byte_count};
    const uint32_t row_bytes = io.shape.row_bytes;
    // The bytes a row of `width` pixels fills; the rest of a longer row is 0.
    const uint32_t packed = width / PIXELS_PER_BYTE + (width % PIXELS_PER_BYTE != 0 ? 1 : 0);
    if (packed > row_bytes) return report_damaged(io, "NeXT");
    auto damaged = [&]() { return report_damaged(io, "NeXT"); };

    for (uint32_t row = 0; row < io.strip_rows; ++row) {
        uint8_t code = 0;
        if (!in.take(code)) return 0;  // the strip's rows end here
        if (code == LITERAL_ROW) {
            if (!in.copy(row_bytes)) return damaged();
            continue;
        }
        if (code == LITERAL_SPAN) {
            uint8_t b[4] = {};
            for (uint8_t& x : b)
                if (!in.take(x)) return damaged();
            const uint32_t offset = uint32_t{b[0]} << 8 | b[1];
            const uint32_t count = uint32_t{b[2]} << 8 | b[3];
            if (offset + count > row_bytes) return damaged();
            put_output_fill(io, WHITE_BYTE, offset);
            if (!in.copy(count)) return damaged();
            put_output_fill(io, WHITE_BYTE, row_bytes - offset - count);
            continue;
        }
        PixelPacker packer;
        uint32_t pixels = 0;
        for (;;) {
            const uint32_t n = code & 0x3Fu;
            if (n > width - pixels) return damaged();
            packer.put(io, code >> 6, n);
            pixels += n;
            if (pixels == width) break;
            if (!in.take(code)) return damaged();
        }
        packer.flush(io);
        put_output_fill(io, 0, row_bytes - packed);
    }
    return 0;
}
